CREATE TABLE T (A INTEGER, B VARCHAR(60));
INSERT INTO T VALUES (1, q'{it's; here}');
INSERT INTO T VALUES (2, Q'(a;b)');
INSERT INTO T VALUES (3, q'[x;']');
INSERT INTO T VALUES (4, q'<;>');
INSERT INTO T VALUES (5, q'!a';b!');
INSERT INTO T VALUES (6, q'{}'||';');
INSERT INTO T VALUES (7, q'{
two; lines}');
SET TERM ^ ;
INSERT INTO T VALUES (8, q'#^#')^
SET TERM ; ^
INSERT INTO T VALUES (9, 'plain '' and ;');
