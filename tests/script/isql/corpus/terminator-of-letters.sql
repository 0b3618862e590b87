-- Terminators of letters: found after a word, before one, and inside one (as isql does), never
-- inside quotes or comments; matched with their case.
CREATE TABLE PRODUTO (ID INTEGER, NOME VARCHAR(40));
CREATE TABLE CATEGORIA (ID INTEGER);
SET TERM GO ;
CREATE PROCEDURE P_ADD (X INTEGER) AS
BEGIN
  INSERT INTO PRODUTO (ID, NOME) VALUES (:X, 'GO; GO');
ENDGO
GRANT SELECT ON PRODUTO TO PUBLICGO
EXECUTE PROCEDURE P_ADD 1GOCOMMITGO
SET TERM FIM GO
INSERT INTO PRODUTO VALUES (2, 'FIM') /* FIM */ -- FIM
FIM
insert into "PRODUTO" values (3, q'{FIM}') FIM
INSERT INTO PRODUTO VALUES (4, 'fim')FIM
SET TERM ; FIM
-- @record #
-- Inside a word the terminator cuts it: this script fails at CATE.
SET TERM GO ;
INSERT INTO CATEGORIA VALUES (1)GO
SET TERM ; GO
-- @record
INSERT INTO CATEGORIA VALUES (2);
