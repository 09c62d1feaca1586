-- Named search fragments for SQLite only (see common/queries.sql).

-- name: sqlite_serial_trigram
-- Any part of three characters or more, any case of any script: the
-- trigram table finds the text itself. The value is an FTS5 phrase.
id IN (SELECT rowid FROM burns_fts WHERE burns_fts MATCH ?)

-- name: sqlite_serial_glob
-- Shorter texts: a GLOB pattern of each letter in every case, as SQLite's
-- LOWER() and LIKE fold ASCII only.
serial GLOB ?

-- name: sqlite_model_trigram
id IN (SELECT rowid FROM burns_fts WHERE burns_fts MATCH ?)

-- name: sqlite_model_glob
model GLOB ?
