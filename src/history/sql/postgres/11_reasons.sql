-- Version 11: each burn's reason, and failures counted by it; a case's burn
-- with no neighbour links to a value no slot reaches (see
-- sqlite/11_reasons.sql). The counts by slot and the links are made again
-- from the burns.
ALTER TABLE burns ADD COLUMN reason TEXT;

-- The counts are made again below: the update trigger, which would compare
-- every row with itself as it was, stays out of it.
ALTER TABLE burns DISABLE TRIGGER burns_count_update;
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
ALTER TABLE burns ENABLE TRIGGER burns_count_update;

ALTER TABLE burn_counts ADD COLUMN reason TEXT NOT NULL DEFAULT '';
ALTER TABLE burn_counts DROP CONSTRAINT burn_counts_pkey;
TRUNCATE burn_counts;
ALTER TABLE burn_counts ADD PRIMARY KEY (slot, result, message, reason) INCLUDE (n);

-- Counts the burns of one statement: added as they are now, removed as they were.
CREATE OR REPLACE FUNCTION burns_count(added burns[], removed burns[]) RETURNS void LANGUAGE plpgsql AS $body$
BEGIN
    -- Stations writing burns of one case at once count one after the
    -- other; every statement takes its cases' locks in one order.
    PERFORM pg_advisory_xact_lock(3623731, key)
    FROM (SELECT DISTINCT hashtext(serial) AS key
          FROM (SELECT serial FROM unnest(added) UNION SELECT serial FROM unnest(removed)) AS cases
          WHERE serial <> '' ORDER BY 1) AS keys;

    INSERT INTO burn_counts (slot, result, message, reason, n)
    SELECT burn_slot(started_at),
        COALESCE(result, -1000),
        CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN message ELSE '' END,
        CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN COALESCE(reason, '') ELSE '' END,
        SUM(sign)
    FROM (SELECT *, 1 AS sign FROM unnest(added) UNION ALL SELECT *, -1 FROM unnest(removed)) AS changed
    WHERE started_at <> ''
    GROUP BY 1, 2, 3, 4 HAVING SUM(sign) <> 0 ORDER BY 1, 2, 3, 4
    ON CONFLICT (slot, result, message, reason) DO UPDATE SET n = burn_counts.n + excluded.n;

    INSERT INTO burn_station_days (day, station, outcome, tenths, n)
    SELECT burn_day(started_at),
        station,
        CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END,
        CASE WHEN result = 0 THEN CAST(FLOOR(seconds * 10 + 0.5) AS bigint) ELSE -1 END,
        SUM(sign)
    FROM (SELECT *, 1 AS sign FROM unnest(added) UNION ALL SELECT *, -1 FROM unnest(removed)) AS changed
    WHERE started_at <> ''
    GROUP BY 1, 2, 3, 4 HAVING SUM(sign) <> 0 ORDER BY 1, 2, 3, 4
    ON CONFLICT (day, station, outcome, tenths) DO UPDATE SET n = burn_station_days.n + excluded.n;

    INSERT INTO burn_station_months (month, station, outcome, tenths, n)
    SELECT (CAST(SUBSTR(started_at, 1, 4) AS INTEGER) - 1970) * 12 + CAST(SUBSTR(started_at, 6, 2) AS INTEGER) - 1,
        station,
        CASE WHEN result = 0 THEN 0 WHEN result = 1 THEN 1 ELSE 2 END,
        CASE WHEN result = 0 THEN CAST(FLOOR(seconds * 10 + 0.5) AS bigint) ELSE -1 END,
        SUM(sign)
    FROM (SELECT *, 1 AS sign FROM unnest(added) UNION ALL SELECT *, -1 FROM unnest(removed)) AS changed
    WHERE started_at <> ''
    GROUP BY 1, 2, 3, 4 HAVING SUM(sign) <> 0 ORDER BY 1, 2, 3, 4
    ON CONFLICT (month, station, outcome, tenths) DO UPDATE SET n = burn_station_months.n + excluded.n;

    -- A case's chain now is its burns in the table; as it was, the same
    -- without the added burns and with the removed ones.
    WITH cases AS (
        SELECT serial FROM unnest(added) WHERE serial <> ''
        UNION SELECT serial FROM unnest(removed) WHERE serial <> ''),
    chain_now AS (
        SELECT id, serial, started_at, result FROM burns WHERE serial IN (SELECT serial FROM cases)),
    chain_was AS (
        SELECT * FROM chain_now WHERE id NOT IN (SELECT id FROM unnest(added))
        UNION ALL SELECT id, serial, started_at, result FROM unnest(removed)),
    chains AS (
        SELECT *, 1 AS sign FROM chain_now UNION ALL SELECT *, -1 FROM chain_was)
    INSERT INTO burn_case_links (slot, good, side, other, n)
    SELECT slot, good, sides.side, CASE WHEN sides.side = 0 THEN before ELSE after END, SUM(sign)
    FROM (SELECT burn_slot(started_at) AS slot,
            CASE WHEN result = 0 THEN 1 ELSE 0 END AS good,
            LAG(burn_slot(started_at), 1, -9000000000000000000::bigint) OVER chain AS before,
            LEAD(burn_slot(started_at), 1, 9000000000000000000::bigint) OVER chain AS after,
            sign
        FROM chains
        WHERE serial <> '' AND started_at <> '' AND (result IS NULL OR result <> 1)
        WINDOW chain AS (PARTITION BY sign, serial ORDER BY started_at, id)) AS linked
    CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides
    GROUP BY 1, 2, 3, 4 HAVING SUM(sign) <> 0 ORDER BY 1, 2, 3, 4
    ON CONFLICT (slot, good, side, other) DO UPDATE SET n = burn_case_links.n + excluded.n;
END
$body$;

CREATE OR REPLACE FUNCTION burns_count_updated() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    IF EXISTS (SELECT 1 FROM new_rows AS a JOIN old_rows AS r USING (id)
               WHERE (a.started_at, a.serial, a.station, a.result, a.message, a.seconds, a.reason)
                     IS DISTINCT FROM (r.started_at, r.serial, r.station, r.result, r.message, r.seconds, r.reason)) THEN
        PERFORM burns_count(ARRAY(SELECT CAST(a AS burns) FROM new_rows AS a), ARRAY(SELECT CAST(r AS burns) FROM old_rows AS r));
    END IF;
    RETURN NULL;
END
$body$;


INSERT INTO burn_counts (slot, result, message, reason, n)
SELECT burn_slot(started_at),
    COALESCE(result, -1000),
    CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN message ELSE '' END,
    CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN COALESCE(reason, '') ELSE '' END,
    COUNT(*)
FROM burns WHERE started_at <> '' GROUP BY 1, 2, 3, 4;

TRUNCATE burn_case_links;
INSERT INTO burn_case_links (slot, good, side, other, n)
SELECT slot, good, sides.side, CASE WHEN sides.side = 0 THEN before ELSE after END, COUNT(*)
FROM (SELECT burn_slot(started_at) AS slot,
        CASE WHEN result = 0 THEN 1 ELSE 0 END AS good,
        LAG(burn_slot(started_at), 1, -9000000000000000000::bigint) OVER chain AS before,
        LEAD(burn_slot(started_at), 1, 9000000000000000000::bigint) OVER chain AS after
    FROM burns
    WHERE serial <> '' AND started_at <> '' AND (result IS NULL OR result <> 1)
    WINDOW chain AS (PARTITION BY serial ORDER BY started_at, id)) AS linked
CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides
GROUP BY 1, 2, 3, 4;
