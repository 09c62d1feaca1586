-- The session settings and checks of a PostgreSQL history (see common/schema.sql).

-- name: postgres_schema_lock
-- Held to the end of the update's transaction: one station updates, the
-- others wait and then find the schema up to date.
SELECT pg_advisory_xact_lock(?)

-- name: postgres_schema_unbounded
-- An index over millions of rows takes minutes; only the holder of the
-- update's lock is let off the session's bound on a statement.
SET LOCAL statement_timeout = 0

-- name: postgres_schema_quiet
-- A step's "DROP ... IF EXISTS" of what an older version may have made
-- says NOTICE when it is not there: not for the user's terminal.
SET LOCAL client_min_messages = warning

-- name: postgres_reader_no_jit
-- A summary's few thousand counted rows can look costly enough to compile,
-- which costs more than the query.
SET jit = off

-- name: postgres_reader_work_mem
-- The rows of a station's month sorted by case (its yields) fit in memory.
SET work_mem = '32MB'

-- name: postgres_search_indexes_present
-- Step 6 made the folded trigram indexes (a server without pg_trgm or ICU has none).
SELECT 1 FROM pg_indexes WHERE tablename = 'burns' AND indexname = 'burns_serial_fold'
