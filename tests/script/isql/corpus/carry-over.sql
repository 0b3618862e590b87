-- The terminator and AUTODDL carry over from one record to the next.
CREATE TABLE T (A INTEGER);
SET TERM ^ ;
-- @record
INSERT INTO T VALUES (1)^
SET AUTODDL OFF^
CREATE TABLE U (A INTEGER)^
-- @record
INSERT INTO U VALUES (2)^
ROLLBACK^
SET TERM ; ^
-- @record
CREATE TABLE U (A INTEGER);
INSERT INTO U VALUES (3);
