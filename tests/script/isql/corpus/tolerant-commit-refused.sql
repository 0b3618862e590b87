-- A tolerant script whose work before its failure cannot be committed: the view recreated under
-- AUTODDL OFF conflicts with the view committed at once before it. Both sides roll that work back
-- (V_A57 stays, committed under AUTODDL on) and the next script runs.
CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60));
-- @record #
INSERT INTO CLIENTE (ID, NOME) VALUES (570, 'abre a transação');
CREATE VIEW V_A57 (ID, NOME) AS SELECT ID, NOME FROM CLIENTE;
SET AUTODDL OFF;
RECREATE VIEW V_B57 (ID, NOME) AS SELECT ID, NOME FROM CLIENTE;
GRANT SELECT ON V_B57 TO PUBLIC;
UPDATE CLIENTE SET COLUNA_INEXISTENTE = 1;
SET AUTODDL ON;
-- @record
INSERT INTO CLIENTE (ID, NOME) VALUES (571, 'seguinte');
