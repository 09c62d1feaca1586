-- Version 8: burn_station_days by UTC month (months since 1970-01), so that
-- a summary of a long range, the whole history among them, reads a few
-- rows per station and month instead of one per day: whole months from
-- here, the days around them from burn_station_days. Counted once for the
-- rows already there; the triggers of step 9 keep it.
CREATE TABLE burn_station_months (
    month INTEGER NOT NULL, station TEXT NOT NULL, outcome INTEGER NOT NULL,
    tenths INTEGER NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (month, station, outcome, tenths)) WITHOUT ROWID;

INSERT INTO burn_station_months (month, station, outcome, tenths, n)
SELECT (CAST(SUBSTR(started_at, 1, 4) AS INTEGER) - 1970) * 12 + CAST(SUBSTR(started_at, 6, 2) AS INTEGER) - 1,
    station,
    CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END,
    CASE WHEN result = 0 THEN CAST(seconds * 10 + 0.5 AS INTEGER) ELSE -1 END,
    COUNT(*)
FROM burns WHERE started_at <> '' GROUP BY 1, 2, 3, 4;
