-- Version 9: the trigger that keeps the counts of steps 5 and 8, for every
-- writer of whatever version. PostgreSQL runs it once per statement, after it,
-- with the rows the statement wrote (new_rows) and the rows as they were
-- before it (old_rows): each count gets +1 for a burn as it is now and -1
-- for a burn as it was, and the links of every case touched are counted
-- again from its chain as it is now (+1) and as it was (-1). A statement may
-- change several burns of one case, so a burn's neighbours are only known
-- once all of them are written.
-- (Version 5 kept the counts by a trigger of its own; it goes.)
DROP TRIGGER IF EXISTS burns_rollup_insert ON burns;
DROP TRIGGER IF EXISTS burns_rollup_delete ON burns;
DROP TRIGGER IF EXISTS burns_rollup_update ON burns;
DROP FUNCTION IF EXISTS burns_rollup();

-- A start's 15-minute UTC slot and its UTC day; starts are UTC text to the
-- millisecond.
CREATE FUNCTION burn_slot(started_at text) RETURNS bigint LANGUAGE sql STABLE AS
$body$ SELECT CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 900) AS bigint) $body$;

CREATE FUNCTION burn_day(started_at text) RETURNS bigint LANGUAGE sql STABLE AS
$body$ SELECT CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 86400) AS bigint) $body$;

-- Counts the burns of one statement: added as they are now, removed as they were.
CREATE FUNCTION burns_count(added burns[], removed burns[]) RETURNS void LANGUAGE plpgsql AS $body$
BEGIN
    -- Stations writing burns of one case at once count one after the
    -- other; every statement takes its cases' locks in one order.
    PERFORM pg_advisory_xact_lock(3623731, key)
    FROM (SELECT DISTINCT hashtext(serial) AS key
          FROM (SELECT serial FROM unnest(added) UNION SELECT serial FROM unnest(removed)) AS cases
          WHERE serial <> '' ORDER BY 1) AS keys;

    INSERT INTO burn_counts (slot, result, message, n)
    SELECT burn_slot(started_at),
        COALESCE(result, -1000),
        CASE WHEN result IS NOT NULL AND result NOT IN (0, 1, -11) THEN message ELSE '' END,
        SUM(sign)
    FROM (SELECT *, 1 AS sign FROM unnest(added) UNION ALL SELECT *, -1 FROM unnest(removed)) AS changed
    WHERE started_at <> ''
    GROUP BY 1, 2, 3 HAVING SUM(sign) <> 0 ORDER BY 1, 2, 3
    ON CONFLICT (slot, result, message) DO UPDATE SET n = burn_counts.n + excluded.n;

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
            LAG(burn_slot(started_at), 1, -1::bigint) OVER chain AS before,
            LEAD(burn_slot(started_at), 1, -1::bigint) OVER chain AS after,
            sign
        FROM chains
        WHERE serial <> '' AND started_at <> '' AND (result IS NULL OR result <> 1)
        WINDOW chain AS (PARTITION BY sign, serial ORDER BY started_at, id)) AS linked
    CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides
    GROUP BY 1, 2, 3, 4 HAVING SUM(sign) <> 0 ORDER BY 1, 2, 3, 4
    ON CONFLICT (slot, good, side, other) DO UPDATE SET n = burn_case_links.n + excluded.n;
END
$body$;

CREATE FUNCTION burns_count_inserted() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    PERFORM burns_count(ARRAY(SELECT CAST(a AS burns) FROM new_rows AS a), '{}'::burns[]);
    RETURN NULL;
END
$body$;

CREATE FUNCTION burns_count_deleted() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    PERFORM burns_count('{}'::burns[], ARRAY(SELECT CAST(r AS burns) FROM old_rows AS r));
    RETURN NULL;
END
$body$;

-- A liveness mark moves no count: only a statement that changed a start,
-- case, station, result, message or time counts again.
CREATE FUNCTION burns_count_updated() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    IF EXISTS (SELECT 1 FROM new_rows AS a JOIN old_rows AS r USING (id)
               WHERE (a.started_at, a.serial, a.station, a.result, a.message, a.seconds)
                     IS DISTINCT FROM (r.started_at, r.serial, r.station, r.result, r.message, r.seconds)) THEN
        PERFORM burns_count(ARRAY(SELECT CAST(a AS burns) FROM new_rows AS a), ARRAY(SELECT CAST(r AS burns) FROM old_rows AS r));
    END IF;
    RETURN NULL;
END
$body$;

CREATE TRIGGER burns_count_insert AFTER INSERT ON burns
REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION burns_count_inserted();

CREATE TRIGGER burns_count_delete AFTER DELETE ON burns
REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION burns_count_deleted();

CREATE TRIGGER burns_count_update AFTER UPDATE ON burns
REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION burns_count_updated();
