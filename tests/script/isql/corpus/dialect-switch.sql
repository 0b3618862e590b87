-- SET SQL DIALECT changes how statements are read, nothing else: the work before it stays pending
-- and is committed with the script.
CREATE TABLE T (A INTEGER, B VARCHAR(40));
INSERT INTO T VALUES (1, 'before');
SET SQL DIALECT 1;
INSERT INTO T VALUES (2, "double quotes are text in dialect 1");
SET SQL DIALECT 3;
INSERT INTO T VALUES (3, 'after');
-- @record
INSERT INTO T VALUES (4, 'second record');
SET SQL DIALECT 1;
SET SQL DIALECT 3;
INSERT INTO T VALUES (5, 'x');
