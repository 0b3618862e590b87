-- SHOW TABLE and SHOW VIEW of an object that is not there stop the script, as at isql -bail; a SHOW
-- of one that is there, or of a table made but not yet committed under AUTODDL OFF, as isql sees it.
CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60));
CREATE VIEW V_CLIENTE AS SELECT ID FROM CLIENTE;
SHOW TABLE CLIENTE;
SHOW VIEW V_CLIENTE;
SHOW TABLES;
-- @record #
INSERT INTO CLIENTE (ID, NOME) VALUES (1, 'um');
SHOW VIEW CLIENTE;
INSERT INTO CLIENTE (ID, NOME) VALUES (2, 'dois');
-- @record #
SET AUTODDL OFF;
CREATE TABLE PENDENTE (A INTEGER);
SHOW TABLE PENDENTE;
SET AUTODDL ON;
-- @record
INSERT INTO CLIENTE (ID, NOME) VALUES (3, 'três');
show table nao_existe;
INSERT INTO CLIENTE (ID, NOME) VALUES (4, 'quatro');
