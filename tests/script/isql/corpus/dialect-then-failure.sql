-- A script that switches dialects and then fails leaves nothing of its own work behind.
CREATE TABLE T (A INTEGER, B VARCHAR(40));
COMMIT;
INSERT INTO T VALUES (1, 'pending');
SET SQL DIALECT 1;
INSERT INTO T VALUES (2, "pending too");
INSERT INTO MISSING VALUES (3);
INSERT INTO T VALUES (4, 'never');
