-- Version 5: the summary's counts, so that it never reads every burn.
--   burn_counts        burns per 15-minute UTC slot (start / 900), result
--                      (-1000: none yet) and, for failures, message
--   burn_station_days  per UTC day (start / 86400) and station: outcome
--                      (0 success, 1 current, 2 other) and, for successes,
--                      the time in tenths of a second (-1 otherwise)
--   burn_case_links    per slot and outcome of each burn of a case (side 0:
--                      with the slot of the case's burn before it, side 1:
--                      after it; -1 when there is none). A burn whose
--                      neighbour lies outside a range is the case's first
--                      (last) burn in it.
-- A slot of 15 minutes starts a local day on every clock (offsets of 30 and
-- 45 minutes too). Here the rows already there are counted once; the
-- triggers that keep the counts for every writer are step 9.
CREATE TABLE burn_counts (
    slot INTEGER NOT NULL, result INTEGER NOT NULL, message TEXT NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (slot, result, message)) WITHOUT ROWID;

CREATE TABLE burn_station_days (
    day INTEGER NOT NULL, station TEXT NOT NULL, outcome INTEGER NOT NULL,
    tenths INTEGER NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (day, station, outcome, tenths)) WITHOUT ROWID;

CREATE TABLE burn_case_links (
    slot INTEGER NOT NULL, good INTEGER NOT NULL, side INTEGER NOT NULL,
    other INTEGER NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (slot, good, side, other)) WITHOUT ROWID;

INSERT INTO burn_counts (slot, result, message, n)
SELECT CAST(strftime('%s', started_at) AS INTEGER) / 900,
    COALESCE(result, -1000),
    CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN message ELSE '' END,
    COUNT(*)
FROM burns WHERE started_at <> '' GROUP BY 1, 2, 3;

INSERT INTO burn_station_days (day, station, outcome, tenths, n)
SELECT CAST(strftime('%s', started_at) AS INTEGER) / 86400,
    station,
    CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END,
    CASE WHEN result = 0 THEN CAST(seconds * 10 + 0.5 AS INTEGER) ELSE -1 END,
    COUNT(*)
FROM burns WHERE started_at <> '' GROUP BY 1, 2, 3, 4;

-- Each case's burns in order of their start, with the slots of the one
-- before and the one after; every burn gives two links.
INSERT INTO burn_case_links (slot, good, side, other, n)
SELECT slot, good, sides.side, CASE WHEN sides.side = 0 THEN before ELSE after END, COUNT(*)
FROM (SELECT CAST(strftime('%s', started_at) AS INTEGER) / 900 AS slot,
        CASE WHEN result = 0 THEN 1 ELSE 0 END AS good,
        LAG(CAST(strftime('%s', started_at) AS INTEGER) / 900, 1, -1) OVER chain AS before,
        LEAD(CAST(strftime('%s', started_at) AS INTEGER) / 900, 1, -1) OVER chain AS after
    FROM burns
    WHERE serial <> '' AND started_at <> '' AND (result IS NULL OR result <> 1)
    WINDOW chain AS (PARTITION BY serial ORDER BY started_at, id)) AS linked
CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides
GROUP BY 1, 2, 3, 4;
