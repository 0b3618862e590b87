// The text rules of the script runner, without a server: cutting, classes and markers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "updater/script/ScriptSplitter.h"
#include "updater/script/StatementClass.h"

namespace zul {
namespace {

// Cuts a whole text as the runner does; the splitter follows SET TERM itself.
std::vector<std::string> split(const std::string& text, const std::string& terminator = ";")
{
    // The argument is only the terminator in force at the start. A SET TERM in the text changes it
    // for what follows and is also returned as a statement, without the old terminator that closed
    // it: from "SET TERM ^ ;" and "A^" come "SET TERM ^" and "A".
    ScriptSplitter splitter(text, terminator);
    std::vector<std::string> statements;
    // The loop ends when next() returns an empty optional, which means the text is used up. Empty
    // statements do not show up as empty strings: ";;A;; ;" gives A alone. The Error thrown for an
    // unclosed comment ahead of a statement passes through to the caller.
    while (const auto statement = splitter.next())
        statements.push_back(*statement);
    return statements;
}

// A text and the exact statements split() must cut from it, starting with ; as terminator. The
// expected strings also fix what is dropped and what is kept: the terminator and the blanks and
// comments ahead of a statement go, CR and CR LF become LF, comments and blank lines inside the
// statement stay.
struct SplitCase {
    const char* name;
    std::string text;
    // An empty list is a valid result: a text of nothing but comments and blanks has no statement.
    std::vector<std::string> expected;
};

// The hardest rule here is that of procedure and trigger bodies. While the terminator is ;, a
// CREATE, ALTER or RECREATE with a body is not cut at its first ; but at the one that follows END,
// even with a comment or line end between them. END in a string, in a comment or in X_END does not
// count. Under another terminator the rule is off: in the case that sets ^, the text "END;" stays
// in the statement and the cut comes at END^.
const std::vector<SplitCase>& splitCases()
{
    // A terminator made of letters is looked for at each character outside quotes and comments,
    // and in its own case only. With GO, the name CATEGORIA is cut into CATE and RIA; with FIM,
    // the lower-case fim is left alone. In q-quoted text the closing bracket counts only when a
    // quote follows it, so q'{';'}' is one piece of text and its ; does not cut.
    static const std::vector<SplitCase> cases = {
        { "one per line", "INSERT INTO T VALUES (1);\nINSERT INTO T VALUES (2);",
            { "INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)" } },
        { "CR, LF, CR LF and blank lines", "A;\r\n\r\n  \t\r\nB;\rC;\n\n", { "A", "B", "C" } },
        { "text after the terminator starts the next", "A; B;C", { "A", "B", "C" } },
        { "last statement without terminator", "A;\nB  \n", { "A", "B" } },
        { "empty statements", ";;A;; ;", { "A" } },
        { "only comments and blanks", "\n  /* a; b */ \n-- c; d\n\n", {} },
        { "line ends inside a statement become LF, in quoted text too",
            "INSERT INTO T\r\nVALUES ('a\r\nb\rc', q'{d\r\ne}', \"f\r\ng\");",
            { "INSERT INTO T\nVALUES ('a\nb\nc', q'{d\ne}', \"f\ng\")" } },
        { "blank lines inside a statement stay", "INSERT INTO T\n\n   \nVALUES (1);",
            { "INSERT INTO T\n\n   \nVALUES (1)" } },
        { "blank lines inside quoted text stay", "INSERT INTO T VALUES ('a\n\n  \nb');",
            { "INSERT INTO T VALUES ('a\n\n  \nb')" } },
        { "terminator inside single quotes", "INSERT INTO T VALUES ('a;b');X",
            { "INSERT INTO T VALUES ('a;b')", "X" } },
        { "doubled quote stays text", "INSERT INTO T VALUES ('it''s; ok');X",
            { "INSERT INTO T VALUES ('it''s; ok')", "X" } },
        { "terminator inside double quotes", "SELECT \"A;B\" FROM T;X", { "SELECT \"A;B\" FROM T", "X" } },
        { "leading block comment dropped", "/* lead; in */ INSERT INTO T VALUES (1);", { "INSERT INTO T VALUES (1)" } },
        { "multi-line leading comment dropped", "/* one;\n\ntwo; */\n  A;", { "A" } },
        { "comment inside a statement is sent unchanged", "INSERT /* x; y */ INTO T VALUES (1);",
            { "INSERT /* x; y */ INTO T VALUES (1)" } },
        { "double hyphen line is a comment", "-- first; line\nA; -- trailing; note\nB;", { "A", "B" } },
        { "double hyphen comment inside a statement", "UPDATE T SET A = 1 -- why; it's so\nWHERE B = 2;",
            { "UPDATE T SET A = 1 -- why; it's so\nWHERE B = 2" } },
        { "procedure body runs to END;",
            "CREATE PROCEDURE P AS\nBEGIN\n  INSERT INTO T VALUES (1);\n  SUSPEND;\nEND;\nINSERT INTO T VALUES (2);",
            { "CREATE PROCEDURE P AS\nBEGIN\n  INSERT INTO T VALUES (1);\n  SUSPEND;\nEND",
                "INSERT INTO T VALUES (2)" } },
        { "END then ; on the next line", "CREATE TRIGGER TR FOR T BEFORE INSERT AS\nBEGIN\n X = 1;\nEND\n;\nB;",
            { "CREATE TRIGGER TR FOR T BEFORE INSERT AS\nBEGIN\n X = 1;\nEND", "B" } },
        { "lower case body and text after END; on the line", "create or alter trigger tr for t as begin x = 1; end; B;",
            { "create or alter trigger tr for t as begin x = 1; end", "B" } },
        { "recreate and alter procedure", "RECREATE PROCEDURE P AS BEGIN X; END;ALTER PROCEDURE P AS BEGIN Y; END;",
            { "RECREATE PROCEDURE P AS BEGIN X; END", "ALTER PROCEDURE P AS BEGIN Y; END" } },
        { "END; in a string or comment does not end the body",
            "CREATE PROCEDURE P AS BEGIN /* END; */ X = 'END;'; END;Z",
            { "CREATE PROCEDURE P AS BEGIN /* END; */ X = 'END;'; END", "Z" } },
        { "END inside a longer word does not end the body", "CREATE PROCEDURE P AS BEGIN SUSPEND; X_END; END;Z",
            { "CREATE PROCEDURE P AS BEGIN SUSPEND; X_END; END", "Z" } },
        { "trigger change without a body ends at ;", "ALTER TRIGGER TR INACTIVE;\nINSERT INTO T VALUES (1);",
            { "ALTER TRIGGER TR INACTIVE", "INSERT INTO T VALUES (1)" } },
        { "other statements end at the first ;", "CREATE TABLE T (A INTEGER);ALTER TABLE T ADD B INTEGER;",
            { "CREATE TABLE T (A INTEGER)", "ALTER TABLE T ADD B INTEGER" } },
        { "SET TERM around a body",
            "SET TERM ^ ;\nCREATE PROCEDURE P AS\nBEGIN\n  X;\nEND;\nEND^\nSET TERM ; ^\nINSERT INTO T VALUES (1);",
            { "SET TERM ^", "CREATE PROCEDURE P AS\nBEGIN\n  X;\nEND;\nEND", "SET TERM ;",
                "INSERT INTO T VALUES (1)" } },
        { "two-character terminator", "SET TERM !! ;\nA; B!!C!!", { "SET TERM !!", "A; B", "C" } },
        { "terminator written against the word", "SET TERM ^;\nA;B^", { "SET TERM ^", "A;B" } },
        { "changed terminator inside quotes", "SET TERM ^;\nINSERT INTO T VALUES ('a^b')^",
            { "SET TERM ^", "INSERT INTO T VALUES ('a^b')" } },
        // A terminator isql refuses is not taken: the maker's check goes on cutting with the old one.
        { "refused terminator keeps the one before", "SET TERM x* ;\nA x*B;\nset\nterm !! ;C!!D!!",
            { "SET TERM x*", "A x*B", "set\nterm !!", "C", "D" } },
        // isql looks for the terminator at every character outside quotes and comments, so one
        // that begins with a name character ends a statement right after a word, or inside one.
        { "terminator glued to the word before it",
            "SET TERM $$ ;\nCREATE TRIGGER TR FOR T AS\nBEGIN\n  X = 1;\nEND$$\nSET TERM ; $$\nB;",
            { "SET TERM $$", "CREATE TRIGGER TR FOR T AS\nBEGIN\n  X = 1;\nEND", "SET TERM ;", "B" } },
        { "terminator of letters after a word and before the next",
            "SET TERM GO ;\nGRANT SELECT ON T TO PUBLICGO COMMITGOEXITGO\nSET TERM ;GO",
            { "SET TERM GO", "GRANT SELECT ON T TO PUBLIC", "COMMIT", "EXIT", "SET TERM ;" } },
        { "terminator inside a word cuts it", "SET TERM GO ;\nINSERT INTO CATEGORIA VALUES (1)GO",
            { "SET TERM GO", "INSERT INTO CATE", "RIA VALUES (1)" } },
        { "$ in names and a $$ terminator", "SET TERM $$ ;\nSELECT A$B FROM RDB$DATABASE$$SELECT 1 FROM X$$Y$$",
            { "SET TERM $$", "SELECT A$B FROM RDB$DATABASE", "SELECT 1 FROM X", "Y" } },
        { "terminator of letters inside quotes and comments, and in another case",
            "SET TERM FIM ;\nSELECT \"FIMX\", 'FIM', q'{FIM}', fim /* FIM */ -- FIM\nFROM T FIM",
            { "SET TERM FIM", "SELECT \"FIMX\", 'FIM', q'{FIM}', fim /* FIM */ -- FIM\nFROM T" } },
        { "unclosed comment inside a statement goes to the server", "A /* open; ever", { "A /* open; ever" } },
        { "END, a comment, then ; on the next line", "CREATE PROCEDURE P AS\nBEGIN\n X = 1;\nEND -- fim; aqui\n;\nB;",
            { "CREATE PROCEDURE P AS\nBEGIN\n X = 1;\nEND", "B" } },
        { "END, a block comment, then ;", "CREATE PROCEDURE P AS BEGIN X; END /* a; b */ ;B;",
            { "CREATE PROCEDURE P AS BEGIN X; END", "B" } },
        { "q-quoted text in every delimiter pair",
            "INSERT INTO T VALUES (q'{it's; here}', Q'(a;b)', q'[x;']', q'<;>', q'!a;'b!');Z",
            { "INSERT INTO T VALUES (q'{it's; here}', Q'(a;b)', q'[x;']', q'<;>', q'!a;'b!')", "Z" } },
        { "q-quoted text ends at its closing pair and a quote", "SELECT q'{';'}' || ';' FROM T;Z",
            { "SELECT q'{';'}' || ';' FROM T", "Z" } },
        { "q-quoted text under a changed terminator", "SET TERM ^;\nSELECT q'#^#' FROM T^Z",
            { "SET TERM ^", "SELECT q'#^#' FROM T", "Z" } },
    };
    return cases;
}

// Compares whole lists, so a statement too many, one missing and one cut in the wrong place are
// all caught by one check, which prints both lists.
TEST(ScriptSplitter, CutsStatementsByTheTable)
{
    for (const SplitCase& c : splitCases()) {
        // Names the case in the output, as the lists alone often look alike; the loop goes on to
        // the next case after a mismatch.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.text), c.expected);
    }
}

TEST(ScriptSplitter, UnclosedLeadingCommentFailsAfterTheStatementsBefore)
{
    ScriptSplitter splitter("A;\n/* never closed\nB;", ";");
    EXPECT_EQ(splitter.next(), std::optional<std::string>("A"));
    try {
        // Looks for the start of the next statement, passes into the comment and reaches the end
        // of the text there. B belongs to the comment and must not be returned.
        splitter.next();
        FAIL() << "no failure";
    } catch (const Error& e) {
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e.what(), "Invalid Comment");
    }
}

// Covers both ends of what scripts run one after the other need: the constructor takes the
// terminator left by the script before, and terminator() gives the one to hand on.
TEST(ScriptSplitter, TerminatorCarriesInAndOut)
{
    // With ^ in force the ; is ordinary text, so A^B;C^ holds two statements, A and B;C.
    ScriptSplitter splitter("A^B;C^", "^");
    EXPECT_EQ(splitter.next(), std::optional<std::string>("A"));
    EXPECT_EQ(splitter.next(), std::optional<std::string>("B;C"));
    // The text stops right after its last ^, and that gives the end and not a third, empty
    // statement.
    EXPECT_EQ(splitter.next(), std::nullopt);
    // Asked once the text is used up. There was no SET TERM in it, so the terminator that came in
    // must come out.
    EXPECT_EQ(splitter.terminator(), "^");
}

// A statement as the splitter returns it, without its terminator, and three of the values that
// classifyStatement() must find in it. The flags keepMarkers and rollback matter to few statements
// and are checked after the table.
struct ClassCase {
    std::string statement;
    // The kind decides how the runner treats the statement, as DBScriptTest.cpp shows:
    // Transactional work stays pending, Ddl is committed at once while AUTODDL is on, EndScript
    // leaves out the rest of the text and Unsupported stops the script with an error.
    StatementKind kind;
    // Its meaning depends on the kind: the new terminator, ON or OFF in upper case, the dialect
    // number, or the refused command as the error message names it. For SHOW TABLE and SHOW VIEW
    // it is the object whose existence must be checked, although the kind is NoEffect. Elsewhere
    // it is empty.
    std::string argument;
    // True for a COMMIT or ROLLBACK that keeps the transaction going, written RETAINING or RETAIN,
    // with or without WORK.
    bool retaining;
};

// The first word often does not settle the class. ROLLBACK ends the transaction, but ROLLBACK TO
// SAVEPOINT S1 is Transactional because it leaves it open. SET STATISTICS INDEX is Ddl, SET
// STATISTICS ON has no effect. CREATE TABLE is Ddl, CREATE DATABASE is refused. A new rule for one
// form must not take over its neighbours.
TEST(StatementClass, ByFirstWords)
{
    using K = StatementKind;
    // A few cases fix how words are read. In "select*from t" the word ends at the *, without a
    // blank. SET TERM alone goes back to ;. Names after SHOW follow Firebird's own rule:
    // nao_existe becomes NAO_EXISTE, while a quoted name keeps its case and its doubled quote
    // becomes one, so "v""x" gives v"x.
    const std::vector<ClassCase> cases = {
        { "insert into t values (1)", K::Transactional, "", false },
        { "UPDATE T SET A = 1", K::Transactional, "", false },
        { "Delete From T", K::Transactional, "", false },
        { "SELECT * FROM T", K::Transactional, "", false },
        { "select*from t", K::Transactional, "", false },
        { "EXECUTE PROCEDURE P", K::Transactional, "", false },
        { "WITH X AS (SELECT 1 A FROM RDB$DATABASE) SELECT A FROM X", K::Transactional, "", false },
        { "TRUNCATE TABLE T", K::Transactional, "", false },
        { "MERGE INTO T USING S ON T.A = S.A WHEN MATCHED THEN DELETE", K::Transactional, "", false },
        { "SAVEPOINT S1", K::Transactional, "", false },
        { "RELEASE SAVEPOINT S1 ONLY", K::Transactional, "", false },
        { "ROLLBACK TO SAVEPOINT S1", K::Transactional, "", false },
        { "rollback work to s1", K::Transactional, "", false },
        { "SET ROLE R", K::Transactional, "", false },
        { "COMMENT ON TABLE T IS 'x'", K::Ddl, "", false },
        { "CREATE OR ALTER PROCEDURE P AS BEGIN END", K::Ddl, "", false },
        { "CREATE SEQUENCE S", K::Ddl, "", false },
        { "ALTER SEQUENCE S RESTART WITH 5", K::Ddl, "", false },
        { "CREATE EXCEPTION E 'x'", K::Ddl, "", false },
        { "CREATE DOMAIN D AS INTEGER", K::Ddl, "", false },
        { "CREATE TABLE T (A INTEGER)", K::Ddl, "", false },
        { "alter table t add b integer", K::Ddl, "", false },
        { "RECREATE TABLE T (A INTEGER)", K::Ddl, "", false },
        { "DROP TABLE T", K::Ddl, "", false },
        { "DECLARE EXTERNAL FUNCTION F", K::Ddl, "", false },
        { "GRANT ALL ON T TO PUBLIC", K::Ddl, "", false },
        { "REVOKE ALL ON T FROM PUBLIC", K::Ddl, "", false },
        { "SET GENERATOR G TO 5", K::Ddl, "", false },
        { "SET STATISTICS INDEX IX", K::Ddl, "", false },
        { "COMMIT", K::Commit, "", false },
        { "commit work", K::Commit, "", false },
        { "COMMIT RETAINING", K::Commit, "", true },
        { "COMMIT WORK RETAINING", K::Commit, "", true },
        { "COMMIT RETAIN", K::Commit, "", true },
        { "commit work retain snapshot", K::Commit, "", true },
        { "ROLLBACK RETAIN", K::Rollback, "", true },
        { "ROLLBACK", K::Rollback, "", false },
        { "ROLLBACK WORK", K::Rollback, "", false },
        { "ROLLBACK RETAINING", K::Rollback, "", true },
        { "SET TERM ^", K::SetTerm, "^", false },
        { "set term !!", K::SetTerm, "!!", false },
        { "SET TERM", K::SetTerm, ";", false },
        { "SET TERMINATOR ^", K::SetTerm, "^", false },
        { "SET AUTODDL OFF", K::SetAutoDdl, "OFF", false },
        { "set autoddl on", K::SetAutoDdl, "ON", false },
        { "SET AUTO OFF", K::SetAutoDdl, "OFF", false },
        { "SET AUTODDL", K::SetAutoDdl, "", false },
        { "SET SQL DIALECT 1", K::SetDialect, "1", false },
        { "SET NAMES WIN1252", K::NoEffect, "", false },
        { "SET STATISTICS ON", K::NoEffect, "", false },
        { "SET STATISTICS OFF", K::NoEffect, "", false },
        { "SET TRANSACTION READ COMMITTED", K::NoEffect, "", false },
        { "SET ECHO ON", K::NoEffect, "", false },
        { "set list on", K::NoEffect, "", false },
        { "SET COUNT ON", K::NoEffect, "", false },
        { "SET HEADING OFF", K::NoEffect, "", false },
        { "SET PLAN ON", K::NoEffect, "", false },
        { "SET PLANONLY", K::NoEffect, "", false },
        { "SET STATS ON", K::NoEffect, "", false },
        { "SET STAT", K::NoEffect, "", false },
        { "SET WARNINGS OFF", K::NoEffect, "", false },
        { "SET WNG ON", K::NoEffect, "", false },
        { "SET BAIL ON", K::NoEffect, "", false },
        { "SET BAIL OFF", K::Unsupported, "SET BAIL OFF", false },
        { "set bail", K::Unsupported, "SET BAIL", false },
        { "SET BLOB ALL", K::NoEffect, "", false },
        { "SET BLOBDISPLAY 1", K::NoEffect, "", false },
        { "SET WIDTH A 10", K::NoEffect, "", false },
        { "SET TIME ON", K::NoEffect, "", false },
        { "SET ROWCOUNT 5", K::NoEffect, "", false },
        { "SET MAXROWS 5", K::NoEffect, "", false },
        { "SET SQLDA_DISPLAY ON", K::NoEffect, "", false },
        { "SET EXPLAIN ON", K::NoEffect, "", false },
        { "SET", K::NoEffect, "", false },
        { "SHOW TABLES", K::NoEffect, "", false },
        { "show table nao_existe", K::NoEffect, "NAO_EXISTE", false },
        { "SHOW VIEWS \"v\"\"x\"", K::NoEffect, "v\"x", false },
        { "SHOW PROCEDURE P", K::NoEffect, "", false },
        { "SET BULK_INSERT INSERT INTO T VALUES (?)", K::Unsupported, "SET BULK_INSERT", false },
        { "SHELL rm -rf x", K::Unsupported, "SHELL", false },
        { "EXIT", K::EndScript, "", false },
        { "quit", K::EndScript, "", false },
        { "CONNECT 'x.fdb'", K::Unsupported, "CONNECT", false },
        { "RECONNECT", K::Unsupported, "RECONNECT", false },
        { "CREATE DATABASE 'x.fdb'", K::Unsupported, "CREATE DATABASE", false },
        { "drop database", K::Unsupported, "DROP DATABASE", false },
        { "INPUT other.sql", K::Unsupported, "INPUT", false },
        { "IN other.sql", K::Unsupported, "IN", false },
        { "BATCH START", K::Unsupported, "BATCH", false },
    };
    for (const ClassCase& c : cases) {
        // The statement serves as the name of the case, so ClassCase needs no field for one.
        SCOPED_TRACE(c.statement);
        const StatementInfo info = classifyStatement(c.statement);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.argument, c.argument);
        EXPECT_EQ(info.retaining, c.retaining);
    }
    // Inside EXECUTE BLOCK a colon marks a variable of the block, as in X = :X. It has to reach
    // the server as written, so this flag keeps such a statement away from the replacement that
    // replaceMarkers() makes.
    EXPECT_TRUE(classifyStatement("EXECUTE BLOCK AS DECLARE X INT; BEGIN X = :X; END").keepMarkers);
    // Here :A is a parameter and has to be replaced, so EXECUTE alone does not decide it; the word
    // after it does.
    EXPECT_FALSE(classifyStatement("EXECUTE PROCEDURE P :A").keepMarkers);
    // QUIT and EXIT share the kind EndScript, and this flag is what tells them apart. In
    // DBScriptTest.cpp an insert before QUIT is undone, while one before EXIT is committed.
    EXPECT_TRUE(classifyStatement("QUIT").rollback);
    EXPECT_FALSE(classifyStatement("EXIT").rollback);
}

// Firebird takes parameters by position, as ?, so each :name is turned into one and counted; the
// count tells how many values there are to bind. The runner binds them to NULL, as its named
// marker case in DBScriptTest.cpp shows.
TEST(ParameterMarkers, NamedMarkersBecomeQuestionMarks)
{
    struct Case {
        std::string in;
        std::string out;
        // The number of markers put in, not of colons met: the statement with "A:B" in quotes and
        // :c in a comment gives 0.
        int markers;
    };
    // Quoted text and comments pass unchanged, with any ? or colon in them. A -- comment ends with
    // its line, so in the fourth case :no stays and :B on the next line becomes ?, which makes 1.
    // In q'{it's :x ?}' the apostrophe does not end the text, only }' does, so :x stays and the :y
    // after it is replaced.
    const std::vector<Case> cases = {
        { "INSERT INTO T VALUES (:A, :nome_2)", "INSERT INTO T VALUES (?, ?)", 2 },
        { "UPDATE T SET A = 'x:y ?' WHERE B = :B", "UPDATE T SET A = 'x:y ?' WHERE B = ?", 1 },
        { "SELECT \"A:B\" FROM T /* :c ? */", "SELECT \"A:B\" FROM T /* :c ? */", 0 },
        { "UPDATE T SET A = 1 -- why? :no\nWHERE B = :B", "UPDATE T SET A = 1 -- why? :no\nWHERE B = ?", 1 },
        { "INSERT INTO T VALUES ('it''s :x')", "INSERT INTO T VALUES ('it''s :x')", 0 },
        { "INSERT INTO T VALUES (q'{it's :x ?}', :y)", "INSERT INTO T VALUES (q'{it's :x ?}', ?)", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const MarkedStatement marked = replaceMarkers(c.in);
        EXPECT_EQ(marked.sql, c.out);
        // Checked beside the text because a count that does not match the ? in the statement would
        // bind too many or too few values.
        EXPECT_EQ(marked.markers, c.markers);
    }
}

// A ? has no name and a colon without a name right after it marks nothing, so both are refused
// with one message. This concerns only text outside quotes and comments; the table above shows a ?
// inside them passing.
TEST(ParameterMarkers, QuestionMarkOrBareColonFails)
{
    // The third statement ends with the colon, so there is no next character to look at, which the
    // search for a name has to allow for.
    for (const std::string statement :
        { "INSERT INTO T VALUES (?)", "UPDATE T SET A = : B", "DELETE FROM T WHERE A = :" }) {
        SCOPED_TRACE(statement);
        try {
            // The result is dropped on purpose, since only the exception counts.
            replaceMarkers(statement);
            // Leaves the whole test, not just this pass of the loop, so statements later in the
            // list are not tried once one has been accepted.
            FAIL() << "no failure";
        } catch (const Error& e) {
            // The same text, blank line included, is expected from a whole script in
            // DBScriptTest.cpp, so a change of wording has to be made in both places.
            EXPECT_STREQ(e.what(), "SQL Parse Error:\r\n\r\nParameter name expected");
        }
    }
}

} // namespace
} // namespace zul
