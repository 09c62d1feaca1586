-- The history's whole schema on SQLite, as the numbered steps beside this
-- file leave it: read this to know the tables; change the schema with a new
-- step, then bring this file up to date (tst_history_schema compares the two
-- on a new database and on migrated ones, and says what differs).

-- The burns, one row each, written at the start and completed at the end (steps 1, 2, 4, 7, 11)
CREATE TABLE burns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TEXT NOT NULL DEFAULT '',
    finished_at TEXT NOT NULL DEFAULT '',
    port TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    serial TEXT NOT NULL DEFAULT '',
    flash_version TEXT NOT NULL DEFAULT '',
    mode TEXT NOT NULL DEFAULT '',
    package TEXT NOT NULL DEFAULT '',
    package_size BIGINT NOT NULL DEFAULT 0,
    package_sha256 TEXT NOT NULL DEFAULT '',
    result INTEGER,
    message TEXT NOT NULL DEFAULT '',
    seconds DOUBLE PRECISION NOT NULL DEFAULT 0,
    station TEXT NOT NULL DEFAULT '',                 -- step 2
    unit_versions TEXT NOT NULL DEFAULT '',           -- step 2
    detail TEXT NOT NULL DEFAULT '',                  -- step 2
    unit_versions_after TEXT NOT NULL DEFAULT '',     -- step 4
    alive_at BIGINT,                                  -- step 7
    reason TEXT                                       -- step 11
);

CREATE INDEX burns_started_at ON burns (started_at, id);

CREATE INDEX burns_serial ON burns (serial, started_at);

CREATE INDEX burns_station_figures ON burns (station, started_at, result, serial, seconds);

CREATE INDEX burns_station_failures ON burns (station, started_at, message)
    WHERE result IS NOT NULL AND result NOT IN (0, 1, -11);

-- The steps done (bookkeeping: schema.sql)
CREATE TABLE schema_version (version INTEGER NOT NULL);

-- Any-part search of serial number and model: FTS5 trigram, kept by triggers (step 6, optional)
CREATE VIRTUAL TABLE burns_fts USING fts5(serial, model, content='burns', content_rowid='id', tokenize='trigram');

CREATE TRIGGER burns_fts_insert AFTER INSERT ON burns
BEGIN
    INSERT INTO burns_fts (rowid, serial, model) VALUES (new.id, new.serial, new.model);
END;

CREATE TRIGGER burns_fts_delete AFTER DELETE ON burns
BEGIN
    INSERT INTO burns_fts (burns_fts, rowid, serial, model) VALUES ('delete', old.id, old.serial, old.model);
END;

CREATE TRIGGER burns_fts_update AFTER UPDATE OF serial, model ON burns
BEGIN
    INSERT INTO burns_fts (burns_fts, rowid, serial, model) VALUES ('delete', old.id, old.serial, old.model);
    INSERT INTO burns_fts (rowid, serial, model) VALUES (new.id, new.serial, new.model);
END;

-- Counts the summaries read, kept by triggers (steps 5, 8, 9, 11)
CREATE TABLE burn_counts (
    slot INTEGER NOT NULL, result INTEGER NOT NULL, message TEXT NOT NULL,
    reason TEXT NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (slot, result, message, reason)) WITHOUT ROWID;

CREATE TABLE burn_station_days (
    day INTEGER NOT NULL, station TEXT NOT NULL, outcome INTEGER NOT NULL,
    tenths INTEGER NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (day, station, outcome, tenths)) WITHOUT ROWID;

CREATE TABLE burn_station_months (
    month INTEGER NOT NULL, station TEXT NOT NULL, outcome INTEGER NOT NULL,
    tenths INTEGER NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (month, station, outcome, tenths)) WITHOUT ROWID;

CREATE TABLE burn_case_links (
    slot INTEGER NOT NULL, good INTEGER NOT NULL, side INTEGER NOT NULL,
    other INTEGER NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (slot, good, side, other)) WITHOUT ROWID;

CREATE VIEW burn_keys AS
SELECT id, started_at, serial, station,
    (epoch - ((epoch % 900) + 900) % 900) / 900 AS slot,
    (epoch - ((epoch % 86400) + 86400) % 86400) / 86400 AS day,
    (CAST(SUBSTR(started_at, 1, 4) AS INTEGER) - 1970) * 12 + CAST(SUBSTR(started_at, 6, 2) AS INTEGER) - 1 AS month,
    COALESCE(result, -1000) AS result_key,
    CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN message ELSE '' END AS message_key,
    CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN COALESCE(reason, '') ELSE '' END AS reason_key,
    CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END AS outcome,
    CASE WHEN result = 0 THEN CAST(seconds * 10 + 0.5 AS INTEGER) ELSE -1 END AS tenths,
    CASE WHEN result = 0 THEN 1 ELSE 0 END AS good,
    serial <> '' AND (result IS NULL OR result <> 1) AS in_chain
FROM (SELECT *, CAST(strftime('%s', started_at) AS INTEGER) AS epoch FROM burns WHERE started_at <> '');

CREATE VIEW burn_neighbours AS
SELECT b.id, b.slot, b.good,
    earlier.slot AS before_slot, earlier.good AS before_good,
    later.slot AS after_slot, later.good AS after_good
FROM burn_keys b
LEFT JOIN burn_keys earlier ON earlier.id = (
    SELECT c.id FROM burn_keys c
    WHERE c.serial = b.serial AND c.in_chain AND (c.started_at, c.id) < (b.started_at, b.id)
    ORDER BY c.started_at DESC, c.id DESC LIMIT 1)
LEFT JOIN burn_keys later ON later.id = (
    SELECT c.id FROM burn_keys c
    WHERE c.serial = b.serial AND c.in_chain AND (c.started_at, c.id) > (b.started_at, b.id)
    ORDER BY c.started_at, c.id LIMIT 1)
WHERE b.in_chain;

CREATE VIEW burn_link_changes AS
SELECT id, slot, good, 0 AS side, COALESCE(before_slot, -9000000000000000000) AS other, 1 AS n FROM burn_neighbours
UNION ALL
SELECT id, slot, good, 1, COALESCE(after_slot, 9000000000000000000), 1 FROM burn_neighbours
UNION ALL
SELECT id, before_slot, before_good, 1, slot, 1 FROM burn_neighbours WHERE before_slot IS NOT NULL
UNION ALL
SELECT id, before_slot, before_good, 1, COALESCE(after_slot, 9000000000000000000), -1 FROM burn_neighbours WHERE before_slot IS NOT NULL
UNION ALL
SELECT id, after_slot, after_good, 0, slot, 1 FROM burn_neighbours WHERE after_slot IS NOT NULL
UNION ALL
SELECT id, after_slot, after_good, 0, COALESCE(before_slot, -9000000000000000000), -1 FROM burn_neighbours WHERE after_slot IS NOT NULL;

CREATE VIEW burn_count_change AS SELECT 0 AS id, 0 AS sign WHERE 0;

CREATE TRIGGER burn_count_change_apply INSTEAD OF INSERT ON burn_count_change
BEGIN
    INSERT INTO burn_counts (slot, result, message, reason, n)
    SELECT slot, result_key, message_key, reason_key, new.sign FROM burn_keys WHERE id = new.id
    ON CONFLICT (slot, result, message, reason) DO UPDATE SET n = n + excluded.n;
    INSERT INTO burn_station_days (day, station, outcome, tenths, n)
    SELECT day, station, outcome, tenths, new.sign FROM burn_keys WHERE id = new.id
    ON CONFLICT (day, station, outcome, tenths) DO UPDATE SET n = n + excluded.n;
    INSERT INTO burn_station_months (month, station, outcome, tenths, n)
    SELECT month, station, outcome, tenths, new.sign FROM burn_keys WHERE id = new.id
    ON CONFLICT (month, station, outcome, tenths) DO UPDATE SET n = n + excluded.n;
    INSERT INTO burn_case_links (slot, good, side, other, n)
    SELECT slot, good, side, other, n * new.sign FROM burn_link_changes WHERE id = new.id
    ON CONFLICT (slot, good, side, other) DO UPDATE SET n = n + excluded.n;
END;

CREATE TRIGGER burns_count_insert AFTER INSERT ON burns
BEGIN
    INSERT INTO burn_count_change (id, sign) VALUES (new.id, 1);
END;

CREATE TRIGGER burns_count_delete BEFORE DELETE ON burns
BEGIN
    INSERT INTO burn_count_change (id, sign) VALUES (old.id, -1);
END;

CREATE TRIGGER burns_count_update_out BEFORE UPDATE ON burns
WHEN old.started_at IS NOT new.started_at OR old.serial IS NOT new.serial
    OR old.station IS NOT new.station OR old.result IS NOT new.result
    OR old.message IS NOT new.message OR old.seconds IS NOT new.seconds
    OR old.reason IS NOT new.reason
BEGIN
    INSERT INTO burn_count_change (id, sign) VALUES (old.id, -1);
END;

CREATE TRIGGER burns_count_update_in AFTER UPDATE ON burns
WHEN old.started_at IS NOT new.started_at OR old.serial IS NOT new.serial
    OR old.station IS NOT new.station OR old.result IS NOT new.result
    OR old.message IS NOT new.message OR old.seconds IS NOT new.seconds
    OR old.reason IS NOT new.reason
BEGIN
    INSERT INTO burn_count_change (id, sign) VALUES (new.id, 1);
END;
