-- Version 3: a whole or leading serial number (a case's own burns) and a
-- station's burns by plain indexes. Searches for any part: step 6.
CREATE INDEX burns_serial ON burns (serial, started_at);
CREATE INDEX burns_station ON burns (station, started_at);
