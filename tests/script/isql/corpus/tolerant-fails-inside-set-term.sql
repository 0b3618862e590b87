-- "Create it; it may already exist": a tolerant script that fails inside its own SET TERM. The
-- next script is cut by ";" again, as a new isql reads it.
CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), CIDADE VARCHAR(40));
CREATE TABLE PEDIDO (ID INTEGER, TOTAL NUMERIC(12,2));
INSERT INTO PEDIDO VALUES (1, 0);
-- @record #
-- 0006 Cria procedimento se não existir #
SET TERM ^ ;
CREATE PROCEDURE SP_LIMPA_LOG AS
BEGIN
  DELETE FROM PEDIDO WHERE TOTAL = 0;
END^
SET TERM ; ^
-- @record #
-- 0007 Cria procedimento de novo #
SET TERM ^ ;
CREATE PROCEDURE SP_LIMPA_LOG AS
BEGIN
  DELETE FROM PEDIDO WHERE TOTAL = 0;
END^
SET TERM ; ^
-- @record
-- 0008 Novos clientes
INSERT INTO CLIENTE (ID, NOME, CIDADE) VALUES (80, 'Mercado União', 'Cascavel');
INSERT INTO CLIENTE (ID, NOME, CIDADE) VALUES (81, 'Farmácia Central', 'Toledo');
COMMIT;
