-- With AUTODDL off, statements are prepared in the script's transaction, whose snapshot began
-- before the table was committed: isql cannot see the table here, and neither can the runner.
CREATE TABLE T (A INTEGER, B VARCHAR(40));
SET AUTODDL OFF;
SET TERM ^ ;
CREATE PROCEDURE PX AS
BEGIN
  INSERT INTO T (A, B) VALUES (1, 'from PX');
END^
SET TERM ; ^
EXECUTE PROCEDURE PX;
