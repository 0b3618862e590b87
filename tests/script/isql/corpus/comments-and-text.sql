/* atualização: preço; ação */
CREATE TABLE T (A INTEGER, B VARCHAR(80));
-- linha; de comentário
INSERT INTO T VALUES (1, 'Atualização çãõé ÀÉ ü €'); /* depois; */ INSERT INTO T VALUES (2, 'it''s');
INSERT INTO T /* no meio; */ VALUES (3, 'a -- b');
INSERT INTO T VALUES (4, '/* não é comentário */') -- fim; aqui
;
INSERT INTO T VALUES (5, "aspas"
);


INSERT
INTO T
VALUES (6, 'várias

linhas');
INSERT INTO T VALUES (7, 'x') /* don't stop here */;
UPDATE T SET B = 'y' WHERE A = 7 -- it's the last one
;
DELETE FROM T WHERE B = q'{it's}';
