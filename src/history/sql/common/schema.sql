-- How the schema steps are kept track of, for both databases. The steps
-- themselves are the numbered files beside this one; a database's version
-- is the number of the last step it has taken.

-- name: schema_version_create
CREATE TABLE schema_version (version INTEGER NOT NULL)

-- name: schema_version_read
SELECT MAX(version) FROM schema_version

-- name: schema_version_clear
DELETE FROM schema_version

-- name: schema_version_write
INSERT INTO schema_version (version) VALUES (?)

-- An optional step (NN_*.optional.sql) runs inside a savepoint: where the
-- database cannot take it, it is undone and the update goes on without it.

-- name: optional_step_begin
SAVEPOINT optional_step

-- name: optional_step_undo
ROLLBACK TO SAVEPOINT optional_step

-- name: optional_step_end
RELEASE SAVEPOINT optional_step
