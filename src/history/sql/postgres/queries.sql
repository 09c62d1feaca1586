-- Named search fragments for PostgreSQL only (see common/queries.sql).

-- name: postgres_serial_fold
-- Any part, any case of any script: lower-cased under the ICU root
-- collation, as the trigram index of step 6 is.
LOWER(serial COLLATE "und-x-icu") LIKE ? ESCAPE '!'

-- name: postgres_model_fold
LOWER(model COLLATE "und-x-icu") LIKE ? ESCAPE '!'

-- name: postgres_burn_insert_many
-- The rows of a journal's batch that are not there yet, in one statement,
-- so that the counts' trigger runs once for all of them: a JSON array of
-- objects keyed by the columns, inserted in its order.
INSERT INTO burns (started_at, finished_at, station, port, model, serial, flash_version,
    unit_versions, mode, package, package_size, package_sha256, result, message, detail,
    seconds, unit_versions_after, reason)
SELECT started_at, finished_at, station, port, model, serial, flash_version,
    unit_versions, mode, package, package_size, package_sha256, result, message, detail,
    seconds, unit_versions_after, reason
FROM json_populate_recordset(NULL::burns, CAST(? AS json)) WITH ORDINALITY AS r
ORDER BY r.ordinality

-- name: postgres_burn_insert
-- QPSQL has no lastInsertId() for tables without OIDs: the id comes back.
INSERT INTO burns (started_at, finished_at, station, port, model, serial, flash_version,
    unit_versions, mode, package, package_size, package_sha256, result, message, detail,
    seconds, unit_versions_after, reason)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
RETURNING id

-- name: postgres_summary_tenths
-- Each station's successes by their time in tenths of a second; the program
-- takes the median from these, as it does from burn_station_days.
SELECT station, CAST(FLOOR(seconds * 10 + 0.5) AS bigint), COUNT(*)
FROM burns WHERE {filter} AND result = 0 GROUP BY 1, 2

-- name: postgres_rollup_station_edges
-- The range's partial UTC days at either end, from the burns: two ranges
-- of start times, as burn_station_days counts them.
SELECT b.station, CASE WHEN b.result = 0 THEN 0 WHEN b.result = 1 THEN 1 ELSE 2 END,
    CASE WHEN b.result = 0 THEN CAST(FLOOR(b.seconds * 10 + 0.5) AS bigint) ELSE -1 END, COUNT(*)
FROM burns b
WHERE (b.started_at >= ? AND b.started_at < ?) OR (b.started_at >= ? AND b.started_at < ?)
GROUP BY 1, 2, 3

-- Liveness of a burn that has not ended (schema step 7).

-- name: postgres_now_msec
-- The server's clock, milliseconds since 1970.
CAST(FLOOR(EXTRACT(EPOCH FROM clock_timestamp()) * 1000) AS bigint)

-- name: postgres_burn_alive
-- The writer of the row is still there.
UPDATE burns SET alive_at = CAST(FLOOR(EXTRACT(EPOCH FROM clock_timestamp()) * 1000) AS bigint)
WHERE id = ? AND result IS NULL
