-- Named search fragments for PostgreSQL only (see common/queries.sql).

-- name: postgres_serial_fold
-- Any part, any case of any script: lower-cased under the ICU root
-- collation, as the trigram index of step 6 is.
LOWER(serial COLLATE "und-x-icu") LIKE ? ESCAPE '!'

-- name: postgres_model_fold
LOWER(model COLLATE "und-x-icu") LIKE ? ESCAPE '!'
