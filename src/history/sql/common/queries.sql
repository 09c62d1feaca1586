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
result IS NULL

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
    seconds, unit_versions_after)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- name: burn_update
UPDATE burns SET started_at = ?, finished_at = ?, station = ?, port = ?, model = ?,
    serial = ?, flash_version = ?, unit_versions = ?, mode = ?, package = ?,
    package_size = ?, package_sha256 = ?, result = ?, message = ?, detail = ?,
    seconds = ?, unit_versions_after = ?
WHERE id = ?

-- name: burn_find
-- A row is one burn: one station, one port, one start to the millisecond.
-- That is how rows from the journal find theirs, whoever wrote them.
SELECT id FROM burns WHERE started_at = ? AND station = ? AND port = ? ORDER BY id
