-- Version 4: the versions a verified burn read back from the case.
ALTER TABLE burns ADD COLUMN unit_versions_after TEXT NOT NULL DEFAULT '';
