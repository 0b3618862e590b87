-- A table created with AUTODDL off cannot take rows before it is committed, in isql as here.
SET AUTODDL OFF;
CREATE TABLE U (A INTEGER);
INSERT INTO U VALUES (2);
