-- Version 6: "any part, any case" searches of serial numbers and models by
-- pg_trgm GIN indexes on the text lower-cased under the ICU root collation,
-- which folds every script whatever the database's own locale (LOWER() in a
-- database made without one folds ASCII only). They replace the indexes on
-- LOWER() alone that earlier versions made. Optional: where pg_trgm or ICU
-- is missing the filters scan, and the log says so.
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE INDEX IF NOT EXISTS burns_serial_fold ON burns USING gin (LOWER(serial COLLATE "und-x-icu") gin_trgm_ops);
CREATE INDEX IF NOT EXISTS burns_model_fold ON burns USING gin (LOWER(model COLLATE "und-x-icu") gin_trgm_ops);
DROP INDEX IF EXISTS burns_serial_trgm;
DROP INDEX IF EXISTS burns_model_trgm;
