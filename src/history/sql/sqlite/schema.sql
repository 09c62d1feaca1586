-- The session settings and checks of an SQLite history (see common/schema.sql).

-- name: sqlite_journal_mode
-- The journal mode the file has now.
PRAGMA journal_mode

-- name: sqlite_journal_wal
-- Readers (the window) never block the writers, and several processes may write.
PRAGMA journal_mode=WAL

-- name: sqlite_synchronous_normal
-- Synced at checkpoints, not at every row.
PRAGMA synchronous=NORMAL

-- name: sqlite_writer_cache
-- A writer (a station that runs for months) keeps a small page cache: the
-- default 2 MiB fills up slowly, a burn's row at a time, and reads as growth.
PRAGMA cache_size=-256

-- name: sqlite_write_begin
-- Takes the write lock at once, so two writers never deadlock upgrading a read.
BEGIN IMMEDIATE

-- name: sqlite_search_table_present
-- Step 6 made the trigram table (an SQLite without trigram has none).
SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'burns_fts'
