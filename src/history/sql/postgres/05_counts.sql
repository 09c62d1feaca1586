-- Version 5: the summary's counts, so that it never reads every burn. The
-- tables are those of the SQLite step (see sqlite/05_counts.sql). Here the
-- rows already there are counted once; the trigger that keeps the counts
-- for every writer is step 9.
CREATE TABLE burn_counts (
    slot BIGINT NOT NULL, result INTEGER NOT NULL, message TEXT NOT NULL, n BIGINT NOT NULL,
    PRIMARY KEY (slot, result, message) INCLUDE (n));

CREATE TABLE burn_station_days (
    day BIGINT NOT NULL, station TEXT NOT NULL, outcome INTEGER NOT NULL,
    tenths BIGINT NOT NULL, n BIGINT NOT NULL,
    PRIMARY KEY (day, station, outcome, tenths) INCLUDE (n));

CREATE TABLE burn_case_links (
    slot BIGINT NOT NULL, good INTEGER NOT NULL, side INTEGER NOT NULL,
    other BIGINT NOT NULL, n BIGINT NOT NULL,
    PRIMARY KEY (slot, good, side, other) INCLUDE (n));

INSERT INTO burn_counts (slot, result, message, n)
SELECT CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 900) AS bigint),
    COALESCE(result, -1000),
    CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN message ELSE '' END,
    COUNT(*)
FROM burns WHERE started_at <> '' GROUP BY 1, 2, 3;

INSERT INTO burn_station_days (day, station, outcome, tenths, n)
SELECT CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 86400) AS bigint),
    station,
    CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END,
    CASE WHEN result = 0 THEN CAST(FLOOR(seconds * 10 + 0.5) AS bigint) ELSE -1 END,
    COUNT(*)
FROM burns WHERE started_at <> '' GROUP BY 1, 2, 3, 4;

-- Each case's burns in order of their start, with the slots of the one
-- before and the one after; every burn gives two links.
INSERT INTO burn_case_links (slot, good, side, other, n)
SELECT slot, good, sides.side, CASE WHEN sides.side = 0 THEN before ELSE after END, COUNT(*)
FROM (SELECT CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 900) AS bigint) AS slot,
        CASE WHEN result = 0 THEN 1 ELSE 0 END AS good,
        LAG(CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 900) AS bigint), 1, -1::bigint) OVER chain AS before,
        LEAD(CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 900) AS bigint), 1, -1::bigint) OVER chain AS after
    FROM burns
    WHERE serial <> '' AND started_at <> '' AND (result IS NULL OR result <> 1)
    WINDOW chain AS (PARTITION BY serial ORDER BY started_at, id)) AS linked
CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides
GROUP BY 1, 2, 3, 4;
