-- Named fragments of the searches, for every database. A search joins the
-- fragments of the filters in use with AND; ? marks take bound values only.
-- Each fragment runs from its "-- name:" line to the next.

-- name: serial_contains
-- Any part of the serial number, any case the database's LOWER() folds;
-- the value is lower-cased, with '!' escaping the wildcards.
LOWER(serial) LIKE ? ESCAPE '!'

-- name: serial_exact
serial = ?

-- name: model_contains
LOWER(model) LIKE ? ESCAPE '!'

-- name: station_exact
station = ?

-- name: result_ok
result = 0

-- name: result_failed
-- A failure: a result, and none of success (0), current (1) or cancel (-11).
result NOT IN (0, 1, -11)

-- name: result_cancelled
result = -11

-- name: result_current
result = 1

-- name: result_interrupted
-- No result, and its writer has not said it is there for the bound's
-- milliseconds (or never did). {now_msec}: the database's clock, the
-- sqlite_now_msec or postgres_now_msec fragment.
result IS NULL AND (alive_at IS NULL OR alive_at < {now_msec} - ?)

-- name: result_running
-- No result yet, and its writer said it is there within the bound.
result IS NULL AND alive_at >= {now_msec} - ?

-- name: started_from
-- Start times are UTC text of one fixed form, so they compare as text.
started_at >= ?

-- name: started_before
started_at < ?

-- The writer's statements. The values are bound in the order of
-- burn_columns() (burnrecord.cpp), the order of the columns named here.

-- name: burn_insert
INSERT INTO burns (started_at, finished_at, station, port, model, serial, flash_version,
    unit_versions, mode, package, package_size, package_sha256, result, message, detail,
    seconds, unit_versions_after, reason)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- name: burn_update
UPDATE burns SET started_at = ?, finished_at = ?, station = ?, port = ?, model = ?,
    serial = ?, flash_version = ?, unit_versions = ?, mode = ?, package = ?,
    package_size = ?, package_sha256 = ?, result = ?, message = ?, detail = ?,
    seconds = ?, unit_versions_after = ?, reason = ?
WHERE id = ?

-- name: burn_find
-- A row is one burn: one station, one port, one start to the millisecond.
-- That is how rows from the journal find theirs, whoever wrote them.
SELECT id FROM burns WHERE started_at = ? AND station = ? AND port = ? ORDER BY id

-- The summary from the burns themselves (a filter the counts cannot answer).
-- {filter} is where the search's fragments go, joined with AND (1 = 1 when
-- there are none); their values are bound in that order. Outcomes as
-- everywhere: 0 success, 1 current, -11 cancel, no result interrupted, any
-- other result a failure.

-- name: summary_totals
SELECT COUNT(*),
    SUM(CASE WHEN result = 0 THEN 1 ELSE 0 END),
    SUM(CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN 1 ELSE 0 END),
    SUM(CASE WHEN result IS NULL THEN 1 ELSE 0 END),
    SUM(CASE WHEN result = -11 THEN 1 ELSE 0 END),
    SUM(CASE WHEN result = 1 THEN 1 ELSE 0 END)
FROM burns WHERE {filter}

-- name: summary_yields
-- One row per case burned (a serial number, not "current"): the result of
-- its first and last burn in the range (-1000: none).
SELECT COUNT(*),
    SUM(CASE WHEN first_result = 0 THEN 1 ELSE 0 END),
    SUM(CASE WHEN last_result = 0 THEN 1 ELSE 0 END)
FROM (SELECT DISTINCT serial,
        FIRST_VALUE(COALESCE(result, -1000)) OVER (PARTITION BY serial ORDER BY started_at, id
            ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS first_result,
        LAST_VALUE(COALESCE(result, -1000)) OVER (PARTITION BY serial ORDER BY started_at, id
            ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS last_result
    FROM burns WHERE {filter} AND serial <> '' AND (result IS NULL OR result <> 1)) AS cases

-- name: summary_minutes
-- Per minute of UTC start; the program puts each on the user's local day.
SELECT SUBSTR(started_at, 1, 16) AS minute,
    SUM(CASE WHEN result = 0 THEN 1 ELSE 0 END),
    SUM(CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN 1 ELSE 0 END)
FROM burns WHERE {filter} AND started_at <> '' GROUP BY 1 ORDER BY 1

-- name: summary_messages
SELECT message, COUNT(*) FROM burns
WHERE {filter} AND result IS NOT NULL AND result NOT IN (0, 1, -11)
GROUP BY message ORDER BY 2 DESC, 1

-- name: summary_reasons
-- Failures by reason ('' when not known), as burn_counts keeps them.
SELECT COALESCE(reason, ''), COUNT(*) FROM burns
WHERE {filter} AND result IS NOT NULL AND result NOT IN (0, 1, -11)
GROUP BY 1 ORDER BY 2 DESC, 1

-- name: summary_stations
SELECT station, COUNT(*),
    SUM(CASE WHEN result = 0 THEN 1 ELSE 0 END),
    SUM(CASE WHEN result IS NULL OR result <> 1 THEN 1 ELSE 0 END)
FROM burns WHERE {filter} GROUP BY station ORDER BY station

-- The history's list, newest first, a page at a time. The select list is
-- in the order of HistoryModel::Column (historymodel.h), then the age of
-- the row's liveness by the database's clock; a page has 500
-- rows, the model's page_rows. The next page starts below the last row
-- held, in the same order: an index range, whatever the offset.

-- name: rows_count
SELECT COUNT(*) FROM burns WHERE {filter}

-- name: rows_first_page
SELECT started_at, station, port, model, serial, flash_version, mode, package, result,
    message, seconds, detail, package_size, package_sha256, unit_versions,
    unit_versions_after, finished_at, id, reason, {now_msec} - alive_at
FROM burns WHERE {filter}
ORDER BY started_at DESC, id DESC LIMIT 500

-- name: rows_next_page
SELECT started_at, station, port, model, serial, flash_version, mode, package, result,
    message, seconds, detail, package_size, package_sha256, unit_versions,
    unit_versions_after, finished_at, id, reason, {now_msec} - alive_at
FROM burns WHERE {filter} AND (started_at, id) < (?, ?)
ORDER BY started_at DESC, id DESC LIMIT 500

-- The summary from the counts of steps 5 and 8 (a range of whole local
-- days, no other filter): slots [?, ?) of 15 minutes, UTC days [?, ?).

-- name: rollup_totals
SELECT slot, result, message, reason, SUM(n) FROM burn_counts
WHERE slot >= ? AND slot < ? GROUP BY 1, 2, 3, 4

-- name: rollup_yields
-- A burn is its case's first in the range when the case's burn before it
-- lies before the range (none: a value below every slot), its last when the
-- one after it lies after the range (none: a value above every slot, schema
-- step 11). Values: first slot, end slot, first slot, end slot.
SELECT side, good, SUM(n) FROM burn_case_links
WHERE slot >= ? AND slot < ?
    AND ((side = 0 AND other < ?) OR (side = 1 AND other >= ?))
GROUP BY side, good

-- name: rollup_station_days
SELECT station, outcome, tenths, SUM(n) FROM burn_station_days
WHERE day >= ? AND day < ? GROUP BY 1, 2, 3

-- name: rollup_station_months
-- Whole UTC months [?, ?) of a long range, in months since 1970-01.
SELECT station, outcome, tenths, SUM(n) FROM burn_station_months
WHERE month >= ? AND month < ? GROUP BY 1, 2, 3
