-- Version 1: one row per burn. AUTOINCREMENT: an id is never handed out twice.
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
    seconds DOUBLE PRECISION NOT NULL DEFAULT 0);
