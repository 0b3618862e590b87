-- A failed tolerant script hands the next the settings it began with, carried ones included; one
-- that runs to its end hands on what it leaves.
CREATE TABLE T (A INTEGER);
SET TERM ^ ;
SET AUTODDL OFF^
-- @record #
SET TERM ! ^
SET AUTODDL ON!
CREATE TABLE U (A INTEGER)!
INSERT INTO NAO_EXISTE VALUES (1)!
-- @record
CREATE TABLE V (A INTEGER)^
INSERT INTO T VALUES (1)^
COMMIT^
SET AUTODDL ON^
SET TERM ; ^
-- @record #
SET TERM $$ ;
-- @record
INSERT INTO T VALUES (2)$$
SET TERM ;$$
INSERT INTO T VALUES (3);
