-- Version 11: each burn's reason, a key such as "ack_timeout" that the
-- program renders in the reader's language (NULL: not known, a burn not
-- ended or one written before this step whose code names several reasons);
-- failures counted by reason; and counts right on any date.
--   Slots and days are floored (SQLite's division truncates towards zero,
--   which put a start before 1970 in the slot after its own).
--   A case's burn with no neighbour before (after) it links to
--   -9000000000000000000 (9000000000000000000), which no slot reaches; -1
--   was the slot of 1969-12-31 23:45 UTC.
-- The counts are made again from the burns.
ALTER TABLE burns ADD COLUMN reason TEXT;

-- The codes that name one reason; a success says whether it was verified in
-- its message.
UPDATE burns SET reason = CASE
    WHEN result = 0 AND message = '烧录成功，已验证' THEN 'verified'
    WHEN result = 0 THEN 'ok'
    WHEN result = 1 THEN 'current'
    WHEN result = -11 THEN 'cancelled'
    WHEN result = -1 THEN 'config_unreadable'
    WHEN result = -2 THEN 'pack_failed'
    WHEN result = -7 THEN 'file_unusable'
    WHEN result = -12 THEN 'versions_unchanged'
    WHEN result = -13 THEN 'not_back'
    END
WHERE result IS NOT NULL;

DROP TRIGGER burns_count_insert;
DROP TRIGGER burns_count_delete;
DROP TRIGGER burns_count_update_out;
DROP TRIGGER burns_count_update_in;
DROP TRIGGER burn_count_change_apply;
DROP VIEW burn_count_change;
DROP VIEW burn_link_changes;
DROP VIEW burn_neighbours;
DROP VIEW burn_keys;
DROP TABLE burn_counts;

CREATE TABLE burn_counts (
    slot INTEGER NOT NULL, result INTEGER NOT NULL, message TEXT NOT NULL,
    reason TEXT NOT NULL, n INTEGER NOT NULL,
    PRIMARY KEY (slot, result, message, reason)) WITHOUT ROWID;

-- Where a burn counts (as in step 9), with floored slots and days, and a
-- failure's reason ('' when not known).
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

-- The counts once more, from the burns as they are.
INSERT INTO burn_counts (slot, result, message, reason, n)
SELECT slot, result_key, message_key, reason_key, COUNT(*) FROM burn_keys GROUP BY 1, 2, 3, 4;

DELETE FROM burn_station_days;
INSERT INTO burn_station_days (day, station, outcome, tenths, n)
SELECT day, station, outcome, tenths, COUNT(*) FROM burn_keys GROUP BY 1, 2, 3, 4;

DELETE FROM burn_case_links;
INSERT INTO burn_case_links (slot, good, side, other, n)
SELECT slot, good, sides.side,
    CASE WHEN sides.side = 0 THEN COALESCE(before, -9000000000000000000)
         ELSE COALESCE(after, 9000000000000000000) END,
    COUNT(*)
FROM (SELECT slot, good,
        LAG(slot) OVER chain AS before,
        LEAD(slot) OVER chain AS after
    FROM burn_keys WHERE in_chain
    WINDOW chain AS (PARTITION BY serial ORDER BY started_at, id)) AS linked
CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides
GROUP BY 1, 2, 3, 4;
