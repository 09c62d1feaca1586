-- Named search fragments for SQLite only (see common/queries.sql).

-- name: sqlite_serial_trigram
-- Any part of three characters or more, any case of any script: the
-- trigram table finds the text itself. The value is an FTS5 phrase.
id IN (SELECT rowid FROM burns_fts WHERE burns_fts MATCH ?)

-- name: sqlite_serial_glob
-- Shorter texts: a GLOB pattern of each letter in every case, as SQLite's
-- LOWER() and LIKE fold ASCII only.
serial GLOB ?

-- name: sqlite_model_trigram
id IN (SELECT rowid FROM burns_fts WHERE burns_fts MATCH ?)

-- name: sqlite_model_glob
model GLOB ?

-- name: sqlite_summary_tenths
-- Each station's successes by their time in tenths of a second; the program
-- takes the median from these, as it does from burn_station_days.
SELECT station, CAST(seconds * 10 + 0.5 AS INTEGER), COUNT(*)
FROM burns WHERE {filter} AND result = 0 GROUP BY 1, 2

-- name: sqlite_rollup_station_edges
-- The range's partial UTC days at either end, from the burns: two ranges
-- of start times, as burn_station_days counts them.
SELECT b.station, CASE WHEN b.result = 0 THEN 0 WHEN b.result = 1 THEN 1 ELSE 2 END,
    CASE WHEN b.result = 0 THEN CAST(b.seconds * 10 + 0.5 AS INTEGER) ELSE -1 END, COUNT(*)
FROM burns b
WHERE (b.started_at >= ? AND b.started_at < ?) OR (b.started_at >= ? AND b.started_at < ?)
GROUP BY 1, 2, 3

-- Liveness of a burn that has not ended (schema step 7).

-- name: sqlite_now_msec
-- The database's clock, milliseconds since 1970.
CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)

-- name: sqlite_burn_alive
-- The writer of the row is still there.
UPDATE burns SET alive_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
WHERE id = ? AND result IS NULL
