-- Version 7: when the writer of a row without a result last said it is still
-- there, in milliseconds since 1970 by the database's own clock (every
-- station's clock may differ, the database's is one). NULL: never said (a
-- row of an older version, or one replayed from a journal).
ALTER TABLE burns ADD COLUMN alive_at BIGINT;
