-- The history's whole schema on PostgreSQL, as the numbered steps beside
-- this file leave it (written out by pg_dump --schema-only): read this to
-- know the tables; change the schema with a new step, then bring this file up
-- to date (tst_history_schema compares the two on a new database and on
-- migrated ones, and says what differs). The search indexes (step 6) are
-- optional: a server without pg_trgm or ICU has the rest.

CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public;

CREATE FUNCTION burn_day(started_at text) RETURNS bigint
    LANGUAGE sql STABLE
    AS $body$ SELECT CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 86400) AS bigint) $body$;

CREATE FUNCTION burn_slot(started_at text) RETURNS bigint
    LANGUAGE sql STABLE
    AS $body$ SELECT CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(started_at, 23) AS timestamp)) / 900) AS bigint) $body$;

CREATE TABLE burns (
    id bigint NOT NULL,
    started_at text DEFAULT ''::text NOT NULL,
    finished_at text DEFAULT ''::text NOT NULL,
    port text DEFAULT ''::text NOT NULL,
    model text DEFAULT ''::text NOT NULL,
    serial text DEFAULT ''::text NOT NULL,
    flash_version text DEFAULT ''::text NOT NULL,
    mode text DEFAULT ''::text NOT NULL,
    package text DEFAULT ''::text NOT NULL,
    package_size bigint DEFAULT 0 NOT NULL,
    package_sha256 text DEFAULT ''::text NOT NULL,
    result integer,
    message text DEFAULT ''::text NOT NULL,
    seconds double precision DEFAULT 0 NOT NULL,
    station text DEFAULT ''::text NOT NULL,
    unit_versions text DEFAULT ''::text NOT NULL,
    detail text DEFAULT ''::text NOT NULL,
    unit_versions_after text DEFAULT ''::text NOT NULL,
    alive_at bigint,
    reason text
);

CREATE FUNCTION burns_count(added burns[], removed burns[]) RETURNS void
    LANGUAGE plpgsql
    AS $body$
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

CREATE FUNCTION burns_count_deleted() RETURNS trigger
    LANGUAGE plpgsql
    AS $body$
BEGIN
    PERFORM burns_count('{}'::burns[], ARRAY(SELECT CAST(r AS burns) FROM old_rows AS r));
    RETURN NULL;
END
$body$;

CREATE FUNCTION burns_count_inserted() RETURNS trigger
    LANGUAGE plpgsql
    AS $body$
BEGIN
    PERFORM burns_count(ARRAY(SELECT CAST(a AS burns) FROM new_rows AS a), '{}'::burns[]);
    RETURN NULL;
END
$body$;

CREATE FUNCTION burns_count_updated() RETURNS trigger
    LANGUAGE plpgsql
    AS $body$
BEGIN
    IF EXISTS (SELECT 1 FROM new_rows AS a JOIN old_rows AS r USING (id)
               WHERE (a.started_at, a.serial, a.station, a.result, a.message, a.seconds, a.reason)
                     IS DISTINCT FROM (r.started_at, r.serial, r.station, r.result, r.message, r.seconds, r.reason)) THEN
        PERFORM burns_count(ARRAY(SELECT CAST(a AS burns) FROM new_rows AS a), ARRAY(SELECT CAST(r AS burns) FROM old_rows AS r));
    END IF;
    RETURN NULL;
END
$body$;

CREATE TABLE burn_case_links (
    slot bigint NOT NULL,
    good integer NOT NULL,
    side integer NOT NULL,
    other bigint NOT NULL,
    n bigint NOT NULL
);

CREATE TABLE burn_counts (
    slot bigint NOT NULL,
    result integer NOT NULL,
    message text NOT NULL,
    n bigint NOT NULL,
    reason text DEFAULT ''::text NOT NULL
);

CREATE TABLE burn_station_days (
    day bigint NOT NULL,
    station text NOT NULL,
    outcome integer NOT NULL,
    tenths bigint NOT NULL,
    n bigint NOT NULL
);

CREATE TABLE burn_station_months (
    month bigint NOT NULL,
    station text NOT NULL,
    outcome integer NOT NULL,
    tenths bigint NOT NULL,
    n bigint NOT NULL
);

CREATE SEQUENCE burns_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE burns_id_seq OWNED BY burns.id;

CREATE TABLE schema_version (
    version integer NOT NULL
);

ALTER TABLE ONLY burns ALTER COLUMN id SET DEFAULT nextval('burns_id_seq'::regclass);

ALTER TABLE ONLY burn_case_links
    ADD CONSTRAINT burn_case_links_pkey PRIMARY KEY (slot, good, side, other) INCLUDE (n);

ALTER TABLE ONLY burn_counts
    ADD CONSTRAINT burn_counts_pkey PRIMARY KEY (slot, result, message, reason) INCLUDE (n);

ALTER TABLE ONLY burn_station_days
    ADD CONSTRAINT burn_station_days_pkey PRIMARY KEY (day, station, outcome, tenths) INCLUDE (n);

ALTER TABLE ONLY burn_station_months
    ADD CONSTRAINT burn_station_months_pkey PRIMARY KEY (month, station, outcome, tenths) INCLUDE (n);

ALTER TABLE ONLY burns
    ADD CONSTRAINT burns_pkey PRIMARY KEY (id);

CREATE INDEX burns_model_fold ON burns USING gin (lower((model COLLATE "und-x-icu")) gin_trgm_ops);

CREATE INDEX burns_serial ON burns USING btree (serial text_pattern_ops, started_at);

CREATE INDEX burns_serial_fold ON burns USING gin (lower((serial COLLATE "und-x-icu")) gin_trgm_ops);

CREATE INDEX burns_started_at ON burns USING btree (started_at, id);

CREATE INDEX burns_station_failures ON burns USING btree (station, started_at) INCLUDE (message) WHERE ((result IS NOT NULL) AND (result <> ALL (ARRAY[0, 1, '-11'::integer])));

CREATE INDEX burns_station_figures ON burns USING btree (station, started_at) INCLUDE (id, result, serial, seconds);

CREATE TRIGGER burns_count_delete AFTER DELETE ON burns REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION burns_count_deleted();

CREATE TRIGGER burns_count_insert AFTER INSERT ON burns REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION burns_count_inserted();

CREATE TRIGGER burns_count_update AFTER UPDATE ON burns REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION burns_count_updated();
