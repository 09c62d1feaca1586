-- Version 10: a summary of one station's days, which the counts do not
-- answer, reads its burns from indexes alone: every figure but a failure's
-- message from the first (it replaces the plain index of step 3, whose
-- columns it begins with), the messages from the second, which holds the
-- failures only.
CREATE INDEX burns_station_figures ON burns (station, started_at, result, serial, seconds);
CREATE INDEX burns_station_failures ON burns (station, started_at, message)
    WHERE result IS NOT NULL AND result NOT IN (0, 1, -11);
DROP INDEX IF EXISTS burns_station;
