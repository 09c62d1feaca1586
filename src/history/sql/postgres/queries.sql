-- Named search fragments for PostgreSQL only (see common/queries.sql).

-- name: postgres_serial_fold
-- Any part, any case of any script: lower-cased under the ICU root
-- collation, as the trigram index of step 6 is.
LOWER(serial COLLATE "und-x-icu") LIKE ? ESCAPE '!'

-- name: postgres_model_fold
LOWER(model COLLATE "und-x-icu") LIKE ? ESCAPE '!'

-- name: postgres_burn_insert
-- QPSQL has no lastInsertId() for tables without OIDs: the id comes back.
INSERT INTO burns (started_at, finished_at, station, port, model, serial, flash_version,
    unit_versions, mode, package, package_size, package_sha256, result, message, detail,
    seconds, unit_versions_after)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
RETURNING id
