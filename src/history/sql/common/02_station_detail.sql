-- Version 2: stations sharing one server; the unit versions and the failure
-- detail; the window's newest-first order and the journal's look-ups by start.
ALTER TABLE burns ADD COLUMN station TEXT NOT NULL DEFAULT '';
ALTER TABLE burns ADD COLUMN unit_versions TEXT NOT NULL DEFAULT '';
ALTER TABLE burns ADD COLUMN detail TEXT NOT NULL DEFAULT '';
CREATE INDEX burns_started_at ON burns (started_at, id);
