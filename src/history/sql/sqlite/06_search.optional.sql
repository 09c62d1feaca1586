-- Version 6: "any part, any case" searches of serial numbers and models by
-- FTS5's trigram table (SQLite 3.34 and newer), which folds letter case for
-- every script, kept by triggers; built for the rows already there. Optional:
-- where it cannot be made the filters scan, and the log says so.
CREATE VIRTUAL TABLE IF NOT EXISTS burns_fts USING fts5(serial, model, content='burns', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS burns_fts_insert AFTER INSERT ON burns
BEGIN
    INSERT INTO burns_fts (rowid, serial, model) VALUES (new.id, new.serial, new.model);
END;
CREATE TRIGGER IF NOT EXISTS burns_fts_delete AFTER DELETE ON burns
BEGIN
    INSERT INTO burns_fts (burns_fts, rowid, serial, model) VALUES ('delete', old.id, old.serial, old.model);
END;
CREATE TRIGGER IF NOT EXISTS burns_fts_update AFTER UPDATE OF serial, model ON burns
BEGIN
    INSERT INTO burns_fts (burns_fts, rowid, serial, model) VALUES ('delete', old.id, old.serial, old.model);
    INSERT INTO burns_fts (rowid, serial, model) VALUES (new.id, new.serial, new.model);
END;
INSERT INTO burns_fts (burns_fts) VALUES ('rebuild');
