// The script runner against the local Firebird server: each script is judged by what it left
// in the database, seen from a second attachment.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "testkit/FirebirdTestEnv.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/DBScript.h"

namespace zul {
namespace {

using Checks = std::vector<std::pair<std::string, std::string>>; // query, first value

// One case of the table that ScriptsLeaveTheDatabaseAsExpected runs. Its two lists of queries
// split a script's work in two: whileOpen shows what is already committed when the script stops,
// atEnd what DBTransacao adds or loses when it ends. An INSERT INTO T followed by a CREATE TABLE
// thus counts 0 rows of T in the first and, after a commit, 1 in the second. The cases are written
// as plain brace lists, so the order of the fields must match the order of the values in
// scriptCases().
struct ScriptCase {
    // Goes to SCOPED_TRACE, so a check that fails inside the loop tells which case it belongs to.
    const char* name;
    // Each string is a separate ExecuteScript call, so what one sets is in force for the next: in
    // the last case the first string sets ^, and the other two are cut only at ^.
    std::vector<std::string> scripts; // run in order by one runner, like the records of one run
    // Compared in full with Error::what(), line breaks included, so a server message must be
    // written here with its carriage returns and line feeds.
    std::string error; // the failure of the last script; empty: none
    // Firebird never shows one transaction another's uncommitted work, so a row counts here only
    // if the script committed it: COMMIT RETAINING between two inserts gives 1, not 2. An empty
    // list skips this look.
    Checks whileOpen; // seen by another attachment before DBTransacao ends
    // For a script that fails midway this holds the work done before the failure, because the test
    // commits even then unless rollbackAtEnd is set.
    Checks atEnd; // after DBTransacao is committed (or rolled back)
    // With a rollback, whatever atEnd still finds must have been committed by the script itself.
    // That is how the COMMIT cases tell their two inserts apart: the first stays, the second goes.
    // A case that leaves the flag out is committed.
    bool rollbackAtEnd = false;
};

// B takes NULL and has no default, so an insert that names only A leaves NULL there. The trigger
// case, which fills B when it is NULL, and the nulo answer of bOf() depend on that.
const char* kTable = "CREATE TABLE T (A INTEGER, B VARCHAR(40))";

// The argument is put after FROM as it stands, so it can carry a condition: count("T WHERE A = 2")
// asks about that value alone. If the table does not exist the query is an error and not a 0, so
// relation() is the one to ask whether a table is there.
std::string count(const std::string& where)
{
    return "SELECT COUNT(*) FROM " + where;
}
// Looks the name up in Firebird's system table, which makes a missing table a plain 0. The name
// must be in upper case, as Firebird stores names written without quotes. Views are listed there
// too, which the V_T case uses.
std::string relation(const std::string& name)
{
    return "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + name + "'";
}
// A NULL in B comes back as the word nulo, so a check can tell it from an empty string. COALESCE
// works on the value of a row that was found, so a missing row does not read as nulo.
std::string bOf(int a)
{
    return "SELECT COALESCE(B, 'nulo') FROM T WHERE A = " + std::to_string(a);
}

// The cases do not depend on each other or on their order, because each gets a database of its
// own. Those with an error text show where work stops: in the case that fails in the middle, the
// insert of 1 is pending at the failure (T counts 0, then 1 after the commit) and the insert of 3
// is never run.
const std::vector<ScriptCase>& scriptCases()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. The AUTODDL case shows how to read a pair of lists: T2 is created with AUTODDL off
    // and is undone by the ROLLBACK together with the row in T, while T3, created once AUTODDL is
    // on again, is already visible before the test ends DBTransacao.
    static const std::vector<ScriptCase> cases = {
        { "SET TERM with a procedure and a trigger",
            { "SET TERM ^ ;\n"
              "CREATE PROCEDURE P_ADD (X INTEGER) AS\n"
              "BEGIN\n"
              "  INSERT INTO T (A, B) VALUES (:X, 'proc;');\n"
              "END^\n"
              "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS\n"
              "BEGIN\n"
              "  IF (NEW.B IS NULL) THEN NEW.B = 'trg';\n"
              "END^\n"
              "SET TERM ; ^\n"
              "EXECUTE PROCEDURE P_ADD(7);\n"
              "INSERT INTO T (A) VALUES (8);\n" },
            "",
            { { "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'P_ADD'", "1" },
                { "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'T_BI'", "1" }, { count("T"), "0" } },
            { { bOf(7), "proc;" }, { bOf(8), "trg" } } },
        { "DML, then DDL, then DML using what the DDL made, as isql runs it",
            { "INSERT INTO T (A) VALUES (1);\n"
              "ALTER TABLE T ADD D INTEGER;\n"
              "UPDATE T SET D = 3;\n"
              "CREATE TABLE NOVA (X INTEGER);\n"
              "INSERT INTO NOVA VALUES (5);\n"
              "SET TERM ^ ;\n"
              "CREATE PROCEDURE P_NOVA AS BEGIN INSERT INTO NOVA VALUES (6); END^\n"
              "SET TERM ; ^\n"
              "EXECUTE PROCEDURE P_NOVA;\n" },
            "", { { count("T"), "0" }, { count("NOVA"), "0" } },
            { { "SELECT D FROM T WHERE A = 1", "3" }, { count("NOVA"), "2" } } },
        { "; inside bodies, strings and comments",
            { "CREATE PROCEDURE P2 AS\n"
              "BEGIN\n"
              "  /* one; two */\n"
              "  INSERT INTO T (A, B) VALUES (1, 'a;b');\n"
              "  INSERT INTO T (A, B) VALUES (2, 'END;');\n"
              "END;\n"
              "EXECUTE PROCEDURE P2;\n"
              "INSERT INTO T (A, B) VALUES (3, 'x;y'); /* c; d */ INSERT INTO T (A, B) VALUES (4, 'it''s');\n"
              "-- five; six\n"
              "INSERT INTO T (A, B) VALUES (5, 'z') -- trailing; note\n"
              ";\n" },
            "", {},
            { { count("T"), "5" }, { bOf(1), "a;b" }, { bOf(2), "END;" }, { bOf(3), "x;y" }, { bOf(4), "it's" },
                { bOf(5), "z" } } },
        { "terminator inside quoted text",
            { "SET TERM ^ ;\nINSERT INTO T (A, B) VALUES (1, 'x^y')^ INSERT INTO T (A, B) VALUES (2, 'a;b')^\nSET TERM "
              "; ^\n" },
            "", {}, { { bOf(1), "x^y" }, { bOf(2), "a;b" } } },
        { "DDL commits at once and survives a rollback",
            { "CREATE TABLE T4 (A INTEGER);\nINSERT INTO T (A) VALUES (1);\nROLLBACK;\nINSERT INTO T4 (A) VALUES "
              "(2);" },
            "", { { relation("T4"), "1" }, { count("T4"), "0" } }, { { count("T"), "0" }, { count("T4"), "1" } } },
        { "AUTODDL off then a rollback",
            { "SET AUTODDL OFF;\n"
              "CREATE TABLE T2 (A INTEGER);\n"
              "INSERT INTO T (A) VALUES (1);\n"
              "ROLLBACK;\n"
              "SET AUTODDL ON;\n"
              "CREATE TABLE T3 (A INTEGER);\n" },
            "", { { relation("T2"), "0" }, { relation("T3"), "1" } },
            { { relation("T2"), "0" }, { count("T"), "0" } } },
        { "COMMIT RETAINING keeps the transaction going",
            { "INSERT INTO T (A) VALUES (1);\nCOMMIT RETAINING;\nINSERT INTO T (A) VALUES (2);" }, "",
            { { count("T"), "1" } }, { { count("T"), "1" }, { count("T WHERE A = 2"), "0" } }, true },
        { "COMMIT in the script, then more work pending",
            { "INSERT INTO T (A) VALUES (1);\nCOMMIT WORK;\nINSERT INTO T (A) VALUES (2);" }, "",
            { { count("T"), "1" } }, { { count("T"), "1" } }, true },
        { "SET SQL DIALECT 1 keeps the pending work pending",
            { "INSERT INTO T (A) VALUES (1);\nSET SQL DIALECT 1;\nINSERT INTO T (A, B) VALUES (2, \"aspas duplas\");" },
            "", { { count("T"), "0" } }, { { bOf(1), "nulo" }, { bOf(2), "aspas duplas" } } },
        { "SET SQL DIALECT then a failure: nothing of the script is committed",
            { "INSERT INTO T (A) VALUES (1);\nSET SQL DIALECT 1;\nINSERT INTO NAO_EXISTE VALUES (2);" },
            "Dynamic SQL Error\r\nSQL error code = -204\r\nTable unknown\r\nNAO_EXISTE\r\nAt line 1, column 13",
            { { count("T"), "0" } }, { { count("T"), "0" } }, true },
        { "AUTODDL off: a procedure is run before its creation is committed",
            { "SET AUTODDL OFF;\nSET TERM ^;\nCREATE PROCEDURE PX AS BEGIN INSERT INTO T (A) VALUES (9); END^\n"
              "SET TERM ;^\nEXECUTE PROCEDURE PX;\n" },
            "", { { "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'PX'", "0" } },
            { { count("T WHERE A = 9"), "1" } } },
        { "savepoints run in DBTransacao",
            { "INSERT INTO T (A) VALUES (1);\nSAVEPOINT S1;\nINSERT INTO T (A) VALUES (2);\n"
              "ROLLBACK TO SAVEPOINT S1;\nINSERT INTO T (A) VALUES (3);\nRELEASE SAVEPOINT S1;" },
            "", { { count("T"), "0" } }, { { count("T"), "2" }, { count("T WHERE A = 2"), "0" } } },
        { "COMMENT ON is DDL: a later DDL on the same table does not conflict",
            { "COMMENT ON TABLE T IS 'tabela';\nALTER TABLE T ADD C INTEGER;\nINSERT INTO T (A, C) VALUES (1, 2);" },
            "",
            { { "SELECT CAST(RDB$DESCRIPTION AS VARCHAR(20)) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T'",
                "tabela" } },
            { { "SELECT C FROM T", "2" } } },
        { "isql's display settings and SET TERM to the same terminator change nothing",
            { "SET ECHO ON;\nSET LIST ON;\nSET COUNT ON;\nSET HEADING OFF;\nSET PLAN ON;\nSET STATS ON;\n"
              "SET WARNINGS OFF;\nSET BAIL ON;\nSET BLOB ALL;\nSET WIDTH B 10;\nSET TIME ON;\nSET ROWCOUNT 1;\n"
              "SET SQLDA_DISPLAY ON;\nSET TERM ;\nINSERT INTO T (A) VALUES (1);\nSHOW TABLES;\n" },
            "", {}, { { count("T"), "1" } } },
        { "EXIT leaves out the rest of the text",
            { "INSERT INTO T (A) VALUES (1);\nEXIT;\nINSERT INTO T (A) VALUES (2);" }, "", { { count("T"), "1" } },
            { { count("T"), "1" } } },
        { "QUIT rolls back and leaves out the rest",
            { "INSERT INTO T (A) VALUES (1);\nQUIT;\nINSERT INTO T (A) VALUES (2);" }, "", { { count("T"), "0" } },
            { { count("T"), "0" } } },
        { "a SELECT is opened and its first row fetched",
            { "SET TERM ^;\n"
              "CREATE PROCEDURE P_SEL RETURNS (R INTEGER) AS\n"
              "BEGIN\n"
              "  INSERT INTO T (A) VALUES (1);\n"
              "  R = 1;\n"
              "  SUSPEND;\n"
              "END^\n"
              "SET TERM ;^\n"
              "SELECT R FROM P_SEL;\n"
              "select * from T where A = :A;\n" },
            "", { { count("T"), "0" } }, { { count("T WHERE A = 1"), "1" } } },
        { "named marker is bound to NULL",
            { "INSERT INTO T (A, B) VALUES (1, :NOME);\nUPDATE T SET B = 'x' WHERE B = :B OR A = 1;" }, "", {},
            { { bOf(1), "x" } } },
        { "question mark fails, what ran before stays pending",
            { "INSERT INTO T (A) VALUES (1);\nINSERT INTO T (A) VALUES (?);\nINSERT INTO T (A) VALUES (3);" },
            "SQL Parse Error:\r\n\r\nParameter name expected", { { count("T"), "0" } },
            { { count("T"), "1" }, { count("T WHERE A = 1"), "1" } } },
        { "bare colon fails", { "UPDATE T SET A = : A;" }, "SQL Parse Error:\r\n\r\nParameter name expected", {}, {} },
        { "failing statement in the middle",
            { "CREATE TABLE T5 (A INTEGER);\n"
              "INSERT INTO T (A) VALUES (1);\n"
              "INSERT INTO NAO_EXISTE (A) VALUES (2);\n"
              "INSERT INTO T (A) VALUES (3);\n" },
            "Dynamic SQL Error\r\nSQL error code = -204\r\nTable unknown\r\nNAO_EXISTE\r\nAt line 1, column 13",
            { { relation("T5"), "1" }, { count("T"), "0" } },
            { { count("T"), "1" }, { count("T WHERE A = 1"), "1" } } },
        { "failing DDL is rolled back and reported",
            { "INSERT INTO T (A) VALUES (1);\nCREATE TABLE T (X INTEGER);\nINSERT INTO T (A) VALUES (2);" },
            "unsuccessful metadata update\r\nCREATE TABLE T failed\r\nTable T already exists", { { count("T"), "0" } },
            { { count("T"), "1" } } },
        { "unclosed comment", { "INSERT INTO T (A) VALUES (1);\n/* sem fim\nINSERT INTO T (A) VALUES (2);\n" },
            "Invalid Comment", {}, { { count("T"), "1" } } },
        { "text with accents reaches the column intact",
            { "/* atualização: preço */\nINSERT INTO T (A, B) VALUES (1, 'Atualização çãõé ÀÉ ü €');" }, "", {},
            { { bOf(1), "Atualização çãõé ÀÉ ü €" } } },
        { "client-side statement is refused",
            { "INSERT INTO T (A) VALUES (1);\nCONNECT 'outro.fdb';\nINSERT INTO T (A) VALUES (2);" },
            "Comando não suportado em scripts de atualização: CONNECT", {}, { { count("T"), "1" } } },
        // Firebird 3's exception with parameters fills the client's status vector: its position line
        // is lost, never garbled.
        { "exception with parameters",
            { "CREATE EXCEPTION E_LIMITE 'Limite @1 excedido no cliente @2';\nINSERT INTO T (A) VALUES (1);\n"
              "SET TERM ^ ;\nEXECUTE BLOCK AS\nBEGIN\n  EXCEPTION E_LIMITE USING (100, 550);\nEND^" },
            "exception 1\r\nE_LIMITE\r\nLimite 100 excedido no cliente 550", {}, { { count("T"), "1" } } },
        { "plain exception keeps its position",
            { "CREATE EXCEPTION E_PLANA 'Sem parâmetros';\nSET TERM ^ ;\nEXECUTE BLOCK AS\nBEGIN\n"
              "  EXCEPTION E_PLANA;\nEND^" },
            "exception 1\r\nE_PLANA\r\nSem parâmetros\r\nAt block line: 3, col: 3", {}, {} },
        // Only the first row is fetched: a failure on a later row is never seen (isql fails there).
        { "a query failing after its first row",
            { "INSERT INTO T (A) VALUES (1);\nINSERT INTO T (A) VALUES (2);\nINSERT INTO T (A) VALUES (3);\n"
              "SELECT A, 10 / (A - 2) FROM T ORDER BY A;\nINSERT INTO T (A) VALUES (4);" },
            "", {}, { { count("T"), "4" } } },
        // SHOW only prints, but SHOW TABLE / VIEW of an object that is not there stops the script,
        // as it stops isql -bail; it looks at what is committed, as isql's own transaction does.
        { "SHOW TABLE of a missing table fails",
            { "INSERT INTO T (A) VALUES (1);\nSHOW TABLE T;\nSHOW TABLES;\nSHOW PROCEDURE NAO_EXISTE;\n"
              "SHOW TABLE NAO_EXISTE;\nINSERT INTO T (A) VALUES (2);" },
            "SHOW TABLE: a tabela NAO_EXISTE não existe neste banco de dados", {}, { { count("T"), "1" } } },
        { "SHOW VIEW of a table fails", { "CREATE VIEW V_T AS SELECT A FROM T;\nSHOW VIEW V_T;\nSHOW VIEW T;" },
            "SHOW VIEW: a visão T não existe neste banco de dados", {}, { { relation("V_T"), "1" } } },
        { "SHOW TABLE of a table not yet committed fails",
            { "SET AUTODDL OFF;\nCREATE TABLE T9 (A INTEGER);\nSHOW TABLE T9;" },
            "SHOW TABLE: a tabela T9 não existe neste banco de dados", {}, {} },
        // isql goes on past the failure and commits the rest; the runner refuses to be asked.
        { "SET BAIL OFF is refused",
            { "INSERT INTO T (A) VALUES (1);\nSET BAIL OFF;\nINSERT INTO NAO_EXISTE VALUES (1);\n"
              "INSERT INTO T (A) VALUES (2);" },
            "Comando não suportado em scripts de atualização: SET BAIL OFF", {}, { { count("T"), "1" } } },
        { "terminator and AUTODDL carry over to the next script",
            { "SET TERM ^ ;", "INSERT INTO T (A) VALUES (1)^ INSERT INTO T (A) VALUES (2)^ SET AUTODDL OFF^",
                "CREATE TABLE T6 (A INTEGER)^ ROLLBACK^" },
            "", { { relation("T6"), "0" } }, { { count("T"), "0" }, { relation("T6"), "0" } } },
    };
    return cases;
}

// Takes each case through the same steps: new database, connection and runner, the scripts in
// order, then the two lists of checks on either side of the end of DBTransacao. The checks use
// database, whose attachment is not the runner's, so pending work stays out of their sight. They
// are EXPECT and not ASSERT, so one case that goes wrong does not keep the later ones from
// running.
TEST(DBScript, ScriptsLeaveTheDatabaseAsExpected)
{
    for (const ScriptCase& c : scriptCases()) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because nearly the same tables and rows come back in many of
        // them and would collide. It is declared before db and so destroyed after it: the runner's
        // connection is gone before the database it points to.
        test::TestDatabase database;
        database.exec(kTable);
        ScriptConnection db(test::fbClient(), "DGJXSDT9", "wudo");
        // Opens a second attachment to the database that database already holds: db does the work
        // and database looks at what was committed.
        db.connect(database.locator());
        // One runner serves the whole case, since the terminator, AUTODDL and dialect live in it
        // between calls; a new runner per script would start again from ; and AUTODDL on.
        DBScript runner(db);

        // Stays empty when nothing throws, which is what an empty c.error stands for.
        std::string error;
        for (const std::string& script : c.scripts) {
            try {
                // Work in DBTransacao is still pending after this call, whether it returns or
                // throws, unless the script ended it with its own COMMIT, ROLLBACK, EXIT or QUIT.
                // The whileOpen checks count on that.
                runner.ExecuteScript(script);
            } catch (const Error& e) {
                error = e.what();
                // Later strings of the case are not run after a failure. Scripts that go on after
                // one are tested in AFailedScriptHandsTheNextTheSettingsItBeganWith.
                break;
            }
        }
        // One comparison covers three mistakes: a failure nobody expected, an expected one that
        // did not come, and the right failure with another text.
        EXPECT_EQ(error, c.error);
        // Must come before DBTransacao is ended. In the SET SQL DIALECT 1 case T counts 0 here and
        // both rows are readable afterwards; after a commit the 0 could no longer be seen.
        for (const auto& [query, expected] : c.whileOpen)
            EXPECT_EQ(database.queryValue(query), expected) << query;

        // Held by reference, so the state asked for and the commit or rollback below concern the
        // runner's own transaction.
        fb::Transaction& transaction = db.DBTransacao();
        // A script may leave nothing open, as one whose last statement is COMMIT does, so there is
        // not always a transaction to end. In that case rollbackAtEnd has no effect.
        if (transaction.active())
            c.rollbackAtEnd ? transaction.rollback() : transaction.commit();
        // The same query can stand in both lists with different answers. In the savepoint case T
        // counts 0 before the commit and 2 after it: of three inserts, the one of 2 was undone by
        // ROLLBACK TO SAVEPOINT.
        for (const auto& [query, expected] : c.atEnd)
            EXPECT_EQ(database.queryValue(query), expected) << query;
    }
}

// Scripts run one after the other whatever the one before did, DBTransacao committed after each,
// as a run of tolerant scripts does: a script that fails hands the next the terminator, AUTODDL and
// dialect it began with; one that reaches its end, EXIT included, hands on what it leaves.
TEST(DBScript, AFailedScriptHandsTheNextTheSettingsItBeganWith)
{
    // Differs from ScriptCase in that the run goes on past a failure, so a case names the scripts
    // that fail and the settings left at the end. The last script of each case is written for the
    // settings it should be handed and does not give the expected result with others: after a
    // script that failed under ^, the next ends its statements with ; again.
    struct Case {
        const char* name;
        std::vector<std::string> scripts;
        // Empty when no script may fail, as in the EXIT case.
        std::vector<int> failing; // which scripts fail, 1 for the first
        // In the case with three scripts the first leaves ^, the second changes it to ! and then
        // fails, so ^ is expected: the value from before the failed script, not the ; of a new
        // runner.
        std::string terminator; // the settings after the last script
        // A new runner starts with true, which is what the cases whose first script fails come
        // back to. Where false is expected, a script that reached its end had turned it off.
        bool autoDdl;
        // Compared with the runner's setting and with the connection's dialect. A new connection
        // starts at 3, so 1 is expected only where a script that did not fail set it.
        int dialect;
        // Read after the last commit, so a 0 comes from a ROLLBACK in the script: table U is kept
        // because AUTODDL was on again, its one row is not.
        Checks atEnd;
    };
    // The dialect case rests on quoting: in dialect 1 double quotes enclose a string, so INSERT
    // INTO "T" ("A") is accepted only if the connection is back at 3. The cases of V and W go the
    // other way: their tables must vanish at the ROLLBACK, which proves that AUTODDL OFF was
    // carried over.
    const std::vector<Case> cases = {
        { "fails inside its own SET TERM",
            { "SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN INSERT INTO T (A) VALUES (1); END^\n"
              "CREATE PROCEDURE P AS BEGIN END^\nSET TERM ; ^\n",
                "INSERT INTO T (A) VALUES (80);\nINSERT INTO T (A) VALUES (81);\nCOMMIT;" },
            { 1 }, ";", true, 3, { { count("T WHERE A IN (80, 81)"), "2" } } },
        { "fails after its own SET AUTODDL OFF",
            { "SET AUTODDL OFF;\nALTER TABLE T ADD C INTEGER;\nINSERT INTO NAO_EXISTE VALUES (1);\nSET AUTODDL ON;",
                "CREATE TABLE U (A INTEGER);\nINSERT INTO U (A) VALUES (1);\nROLLBACK;" },
            { 1 }, ";", true, 3, { { relation("U"), "1" }, { count("U"), "0" } } },
        { "fails after SET SQL DIALECT 1",
            { "SET SQL DIALECT 1;\nINSERT INTO NAO_EXISTE VALUES (1);", "INSERT INTO \"T\" (\"A\") VALUES (5);" },
            { 1 }, ";", true, 3, { { count("T WHERE A = 5"), "1" } } },
        { "the settings it began with are those the script before left",
            { "SET TERM ^ ;\nSET AUTODDL OFF^",
                "SET TERM ! ^\nSET AUTODDL ON!\nSET SQL DIALECT 1!\nINSERT INTO NAO_EXISTE VALUES (1)!",
                "CREATE TABLE V (A INTEGER)^ ROLLBACK^" },
            { 2 }, "^", false, 3, { { relation("V"), "0" } } },
        { "an unclosed comment fails the script too",
            { "SET TERM ^ ;\nSELECT 1 FROM RDB$DATABASE^\n/* sem fim", "INSERT INTO T (A) VALUES (6);" }, { 1 }, ";",
            true, 3, { { count("T WHERE A = 6"), "1" } } },
        { "EXIT reaches the end: what the script left carries over",
            { "SET TERM ^ ;\nSET AUTODDL OFF^\nSET SQL DIALECT 1^\nEXIT^\nSET TERM ; ^",
                "CREATE TABLE W (A INTEGER)^ ROLLBACK^" },
            {}, "^", false, 1, { { relation("W"), "0" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestDatabase database;
        database.exec(kTable);
        ScriptConnection db(test::fbClient(), "DGJXSDT9", "wudo");
        db.connect(database.locator());
        // A new runner for each case, or the terminator and AUTODDL left by one would be the
        // starting point of the next.
        DBScript runner(db);

        // Holds the numbers of the scripts that threw, in order, so a single comparison with
        // c.failing finds both a missing failure and an extra one.
        std::vector<int> failing;
        // Printed only when the list of failures is not the expected one; the texts themselves are
        // not compared.
        std::string messages;
        // Has no break, unlike the loop of the test above: the script after a failure is the one
        // that shows which settings were handed on.
        for (std::size_t i = 0; i < c.scripts.size(); ++i) {
            try {
                runner.ExecuteScript(c.scripts[i]);
            } catch (const Error& e) {
                // The index starts at 0 and c.failing at 1, so a failure of the second script, i =
                // 1, is recorded as 2.
                failing.push_back(static_cast<int>(i) + 1);
                messages += e.what() + std::string("\n");
            }
            // Done after a failure as well, so what a script did before its error is kept and the
            // next one begins without an open transaction. The test of active() covers scripts
            // that end with their own COMMIT or ROLLBACK.
            if (db.DBTransacao().active())
                db.DBTransacao().commit();
        }
        EXPECT_EQ(failing, c.failing) << messages;
        // In the EXIT case the settings must be ^, false and 1, because the SET TERM ; written
        // after EXIT is never reached.
        EXPECT_EQ(runner.settings().terminator, c.terminator);
        EXPECT_EQ(runner.settings().autoDdl, c.autoDdl);
        EXPECT_EQ(runner.settings().dialect, c.dialect);
        // The dialect is known to the runner and to the connection. Putting back only one of them
        // after a failure would leave the runner reporting 3 while statements are still read as
        // dialect 1.
        EXPECT_EQ(db.dialect(), c.dialect);
        for (const auto& [query, expected] : c.atEnd)
            EXPECT_EQ(database.queryValue(query), expected) << query;
    }
}

// Follows DBTransacao through three scripts on one runner: client commands leave it closed, DDL
// opens it although the DDL itself is committed apart, and a COMMIT in the text closes it again.
TEST(DBScript, StartsDBTransacaoAtTheFirstServerStatementLikeIsql)
{
    test::TestDatabase database;
    database.exec(kTable);
    ScriptConnection db(test::fbClient(), "DGJXSDT9", "wudo");
    db.connect(database.locator());
    DBScript runner(db);

    // None of this reaches the server: the three SET commands are classified as NoEffect and the
    // last line is a comment. SET STATISTICS INDEX, by contrast, is DDL and would start the
    // transaction.
    runner.ExecuteScript("SET NAMES WIN1252;\nSET STATISTICS ON;\nSET ECHO ON;\n-- só comandos do cliente\n");
    EXPECT_FALSE(db.DBTransacao().active());

    // A DDL statement starts it too (its snapshot begins where isql's would) and is committed at once.
    runner.ExecuteScript("CREATE TABLE T7 (A INTEGER);");
    EXPECT_TRUE(db.DBTransacao().active());
    // Asked from the other attachment while DBTransacao is still open, so a 1 can only come from a
    // commit made apart from it.
    EXPECT_EQ(database.queryValue(relation("T7")), "1");

    // The insert goes into the DBTransacao that the CREATE TABLE script left open, and the COMMIT
    // in the text ends it; the test itself never calls commit() here.
    runner.ExecuteScript("INSERT INTO T7 (A) VALUES (1);\nCOMMIT;");
    EXPECT_FALSE(db.DBTransacao().active());
    EXPECT_EQ(database.queryValue("SELECT COUNT(*) FROM T7"), "1");
    // Between scripts nothing but DBTransacao may be open: the DDL transaction is ended.
    EXPECT_EQ(database.queryValue("SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A "
                                  "ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID WHERE A.MON$SYSTEM_FLAG = 0 "
                                  "AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
        "0");
}

// A row locked by another attachment makes the script wait at most the lock wait limit, then
// fail with the server's message, leaving nothing open.
TEST(DBScript, ARowLockedElsewhereEndsTheScriptAfterTheWaitLimit)
{
    test::TestDatabase database;
    // The row with A = 1 must exist before holder updates it: an UPDATE that finds no row locks
    // nothing, and the script would have nothing to wait for.
    database.exec(std::vector<std::string> { kTable, "INSERT INTO T (A, B) VALUES (1, 'livre')" });

    fb::Attachment::Options options;
    options.user = "DGJXSDT9";
    options.password = "wudo";
    // A third attachment beside those of database and db, so the lock belongs to a transaction
    // that neither the runner nor the checks control.
    fb::Attachment other(test::fbClient(), database.locator(), options);
    fb::Transaction holder(other);
    holder.start();
    // The uncommitted update is the lock. Until holder ends, another transaction that updates this
    // row has to wait, so holder must stay open across the ExecuteScript call.
    fb::Statement(holder, "UPDATE T SET B = 'preso' WHERE A = 1").execute();

    // The fourth argument, left out in the other tests, is the lock wait limit. With no limit the
    // UPDATE would wait for holder, which is ended only after the script returns, and the test
    // would hang.
    ScriptConnection db(test::fbClient(), "DGJXSDT9", "wudo", 1);
    db.connect(database.locator());
    DBScript runner(db);
    try {
        // The INSERT has succeeded and is pending when the UPDATE starts to wait, so the test also
        // covers what a failure halfway leaves behind.
        runner.ExecuteScript("INSERT INTO T (A) VALUES (2);\nUPDATE T SET B = 'novo' WHERE A = 1;");
        // Reached only if no exception came. FAIL() returns from the test at once, so the checks
        // after the catch are not run then.
        FAIL() << "the script waited for the lock and went on";
    } catch (const Error& e) {
        const std::string message = e.what();
        // The server's own words for a wait that ran out on a row another transaction changed.
        EXPECT_NE(message.find("update conflicts with concurrent update"), std::string::npos) << message;
    }
    // The failed script leaves its insert of 2 pending, and ending it falls to the caller. After
    // this rollback T counts 1, the row made at the start; a commit would make it 2.
    db.DBTransacao().rollback();
    // Must come before the count of transactions below, which would include this one as long as it
    // is open.
    holder.rollback();
    EXPECT_EQ(database.queryValue("SELECT COUNT(*) FROM T"), "1");
    // Counts open transactions of user attachments other than the one asking. With DBTransacao and
    // holder both ended, a number above 0 would be a further transaction the runner forgot to
    // close after the failure.
    EXPECT_EQ(database.queryValue("SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A "
                                  "ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID WHERE A.MON$SYSTEM_FLAG = 0 "
                                  "AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
        "0");
}

// Goes from dialect 3 to 1 and back and checks that db does this without reconnecting. A
// reconnection would roll back pending work, which the SET SQL DIALECT cases of scriptCases() need
// to keep.
TEST(DBScript, DialectChangeKeepsTheAttachment)
{
    test::TestDatabase database;
    ScriptConnection db(test::fbClient(), "DGJXSDT9", "wudo");
    db.connect(database.locator());
    DBScript runner(db);
    // An ASSERT, because the change to 1 and the return to 3 prove nothing if the connection did
    // not begin at 3.
    ASSERT_EQ(db.dialect(), 3);
    // Kept to see at the end that db still hands out the same object; the count in MON$ATTACHMENTS
    // then shows that no second attachment was opened beside it.
    const fb::Attachment* before = &db.attachment();

    runner.ExecuteScript("SET SQL DIALECT 1;");
    EXPECT_EQ(runner.settings().dialect, 1);
    EXPECT_EQ(db.dialect(), 1);
    // T8 is created under dialect 1 and T9 under 3 in one text, so DDL has to work on both sides
    // of the change.
    runner.ExecuteScript("CREATE TABLE T8 (A INTEGER); SET SQL DIALECT 3; CREATE TABLE T9 (A INTEGER);");
    EXPECT_EQ(db.dialect(), 3);
    EXPECT_EQ(&db.attachment(), before);
    EXPECT_EQ(database.queryValue(relation("T8")), "1");
    EXPECT_EQ(database.queryValue(relation("T9")), "1");
    // Leaves out the attachment that runs the query. The 1 is db's own; a 2 would mean that a
    // dialect change had opened another.
    EXPECT_EQ(database.queryValue("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$USER = 'DGJXSDT9' "
                                  "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
        "1");
}

// The runner follows its connection to another database: the work left open on the first is
// rolled back with it, and the next script prepares and commits its DDL on the second.
TEST(DBScript, ReconnectingEndsTheOldTransactionsAndTheRunnerGoesOnInTheNewDatabase)
{
    // Both databases are declared before db and outlive it. The first must still answer queries
    // after db has left it, since the test asks it what remained.
    test::TestDatabase first;
    test::TestDatabase second;
    ScriptConnection db(test::fbClient(), "DGJXSDT9", "wudo");
    db.connect(first.locator());
    DBScript runner(db);
    // Leaves two things in the first database: table X, committed at once as DDL, and its row,
    // still pending. The reconnection may lose only the row.
    runner.ExecuteScript("CREATE TABLE X (A INTEGER);\nINSERT INTO X (A) VALUES (1);");
    // With nothing open the reconnection would have nothing to end, and the checks after it would
    // pass without proving anything.
    ASSERT_TRUE(db.DBTransacao().active());

    // Called with work pending and without a rollback or disconnect before it, so connect() has to
    // end the old transaction and attachment by itself.
    db.connect(second.locator());
    EXPECT_FALSE(db.DBTransacao().active());
    // The query works because X was committed with its DDL, and 0 shows that the pending row was
    // rolled back and not committed on the way out.
    EXPECT_EQ(first.queryValue("SELECT COUNT(*) FROM X"), "0");
    // The old attachment must be closed, not just put aside: one still open would count as 1.
    EXPECT_EQ(first.queryValue("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$USER = 'DGJXSDT9' "
                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
        "0");

    // Uses the same runner on purpose: anything it still held from the first database would make
    // it fail here. The DDL goes through the transaction for DDL and the rest through DBTransacao,
    // so both must now belong to the second database.
    runner.ExecuteScript("CREATE TABLE Y (A INTEGER);\nINSERT INTO Y (A) VALUES (2);\nUPDATE Y SET A = 3;\nCOMMIT;");
    // The insert wrote 2 and the update made it 3, so a 3 seen from outside shows that both ran
    // and were committed.
    EXPECT_EQ(second.queryValue("SELECT A FROM Y"), "3");
    // Shows that the CREATE TABLE did not go to the database the runner started with.
    EXPECT_EQ(first.queryValue(relation("Y")), "0");
}

} // namespace
} // namespace zul
