-- Version 9: the triggers that keep the counts of steps 5 and 8, for every
-- writer of whatever version. SQLite runs a row's triggers right as that
-- row changes, so each burn is counted out of the four tables before it
-- goes or changes, and counted in after it is written or changed, each time
-- from the row as it is then. Three views say once where a burn counts, and
-- one trigger (burn_count_change) counts it.
-- (Version 5 kept the counts by triggers of its own; they go.)
DROP TRIGGER IF EXISTS burns_rollup_insert;
DROP TRIGGER IF EXISTS burns_rollup_delete;
DROP TRIGGER IF EXISTS burns_rollup_update;

-- Where a burn counts: its keys in burn_counts, burn_station_days and
-- burn_station_months, and whether it belongs to a case's chain (a serial
-- number, and not "already current"). A burn without a start counts nowhere.
CREATE VIEW burn_keys AS
SELECT id, started_at, serial, station,
    CAST(strftime('%s', started_at) AS INTEGER) / 900 AS slot,
    CAST(strftime('%s', started_at) AS INTEGER) / 86400 AS day,
    (CAST(SUBSTR(started_at, 1, 4) AS INTEGER) - 1970) * 12 + CAST(SUBSTR(started_at, 6, 2) AS INTEGER) - 1 AS month,
    COALESCE(result, -1000) AS result_key,
    CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN message ELSE '' END AS message_key,
    CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END AS outcome,
    CASE WHEN result = 0 THEN CAST(seconds * 10 + 0.5 AS INTEGER) ELSE -1 END AS tenths,
    CASE WHEN result = 0 THEN 1 ELSE 0 END AS good,
    serial <> '' AND (result IS NULL OR result <> 1) AS in_chain
FROM burns WHERE started_at <> '';

-- Each burn of a case's chain with the slot and outcome of the case's burn
-- just before it and just after it (NULL: none), in order of start.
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

-- What one burn adds to burn_case_links: its own two links, and the links
-- of its neighbours to it in place of their links to each other. Counting
-- a burn out takes the same rows away.
CREATE VIEW burn_link_changes AS
SELECT id, slot, good, 0 AS side, COALESCE(before_slot, -1) AS other, 1 AS n FROM burn_neighbours
UNION ALL
SELECT id, slot, good, 1, COALESCE(after_slot, -1), 1 FROM burn_neighbours
UNION ALL
SELECT id, before_slot, before_good, 1, slot, 1 FROM burn_neighbours WHERE before_slot IS NOT NULL
UNION ALL
SELECT id, before_slot, before_good, 1, COALESCE(after_slot, -1), -1 FROM burn_neighbours WHERE before_slot IS NOT NULL
UNION ALL
SELECT id, after_slot, after_good, 0, slot, 1 FROM burn_neighbours WHERE after_slot IS NOT NULL
UNION ALL
SELECT id, after_slot, after_good, 0, COALESCE(before_slot, -1), -1 FROM burn_neighbours WHERE after_slot IS NOT NULL;

-- Counting one burn in (sign 1) or out (sign -1) of the four tables, called
-- as "INSERT INTO burn_count_change": a view whose trigger does the counting,
-- SQLite's way to write a procedure once.
CREATE VIEW burn_count_change AS SELECT 0 AS id, 0 AS sign WHERE 0;

CREATE TRIGGER burn_count_change_apply INSTEAD OF INSERT ON burn_count_change
BEGIN
    INSERT INTO burn_counts (slot, result, message, n)
    SELECT slot, result_key, message_key, new.sign FROM burn_keys WHERE id = new.id
    ON CONFLICT (slot, result, message) DO UPDATE SET n = n + excluded.n;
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

-- An update that moves a burn (its start, case, station, result, message or
-- time) counts it out as it was and in as it is; a liveness mark does not.
CREATE TRIGGER burns_count_update_out BEFORE UPDATE ON burns
WHEN old.started_at IS NOT new.started_at OR old.serial IS NOT new.serial
    OR old.station IS NOT new.station OR old.result IS NOT new.result
    OR old.message IS NOT new.message OR old.seconds IS NOT new.seconds
BEGIN
    INSERT INTO burn_count_change (id, sign) VALUES (old.id, -1);
END;

CREATE TRIGGER burns_count_update_in AFTER UPDATE ON burns
WHEN old.started_at IS NOT new.started_at OR old.serial IS NOT new.serial
    OR old.station IS NOT new.station OR old.result IS NOT new.result
    OR old.message IS NOT new.message OR old.seconds IS NOT new.seconds
BEGIN
    INSERT INTO burn_count_change (id, sign) VALUES (new.id, 1);
END;
