-- Version 8: burn_station_days by UTC month (see sqlite/08_station_months.sql).
CREATE TABLE burn_station_months (
    month BIGINT NOT NULL, station TEXT NOT NULL, outcome INTEGER NOT NULL,
    tenths BIGINT NOT NULL, n BIGINT NOT NULL,
    PRIMARY KEY (month, station, outcome, tenths) INCLUDE (n));

INSERT INTO burn_station_months (month, station, outcome, tenths, n)
SELECT (CAST(SUBSTR(started_at, 1, 4) AS INTEGER) - 1970) * 12 + CAST(SUBSTR(started_at, 6, 2) AS INTEGER) - 1,
    station,
    CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END,
    CASE WHEN result = 0 THEN CAST(FLOOR(seconds * 10 + 0.5) AS bigint) ELSE -1 END,
    COUNT(*)
FROM burns WHERE started_at <> '' GROUP BY 1, 2, 3, 4;
