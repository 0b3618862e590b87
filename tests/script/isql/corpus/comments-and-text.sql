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
