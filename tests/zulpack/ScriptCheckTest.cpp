// The checks zulpack runs on every script before publishing it, with the updater's own splitter
// and classifier: what the runner would refuse or cut wrongly, and on which line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zulpack/ScriptCheck.h"

using zul::pack::checkScript;
using zul::pack::Problem;

namespace {

std::string describe(const std::vector<Problem>& problems)
{
    std::string text;
    for (const Problem& p : problems)
        text += std::to_string(p.line) + ": " + p.message + "\n";
    return text;
}

TEST(ScriptCheckTest, ScriptsTheRunnerTakesPass)
{
    const char* const good[] = {
        "INSERT INTO T (A, B) VALUES (1, 'It''s; a \"quoted\" /* text */');\r\nUPDATE T SET B = 'x' WHERE A = 1",
        "-- a comment with an ' apostrophe\nINSERT INTO T VALUES (1); /* ' */ COMMIT WORK;",
        // The runner's own body rule: CREATE PROCEDURE runs to END followed by ";".
        "CREATE PROCEDURE P (X INTEGER) AS\nBEGIN\n  INSERT INTO T VALUES (:X);\nEND;\nEXECUTE PROCEDURE P(1);",
        // Nested blocks and CASE need the terminator changed, and changed back.
        "SET TERM ^ ;\n"
        "CREATE OR ALTER TRIGGER TG FOR T ACTIVE BEFORE INSERT AS\n"
        "BEGIN\n  IF (NEW.A IS NULL) THEN BEGIN NEW.A = CASE WHEN 1 = 1 THEN 0 END; END\nEND^\n"
        "EXECUTE BLOCK AS DECLARE N INTEGER; BEGIN N = 1; INSERT INTO T VALUES (:N); END^\n"
        "SET TERM ; ^\n"
        "ALTER TRIGGER TG INACTIVE;",
        "SET SQL DIALECT 3;\nSET NAMES WIN1252;\nSELECT * FROM T",
        "INSERT INTO T VALUES (q'{It's; /* not a comment */}');\nINSERT INTO T VALUES (Q'!a'b!');",
        // EXIT ends the script: the runner never reads what follows.
        "INSERT INTO T VALUES (1);\nEXIT;\nwhatever 'is left",
        // A terminator that begins with a name character ends the statement right after a word.
        "SET TERM $$ ;\n"
        "CREATE TRIGGER TR_AUD FOR T ACTIVE AFTER UPDATE POSITION 0 AS\n"
        "BEGIN\n  INSERT INTO AUD (ID) VALUES (NEW.A);\nEND$$\n"
        "GRANT SELECT ON AUD TO PUBLIC$$\n"
        "SET TERM ; $$\n"
        "UPDATE T SET B = 'x' WHERE A = 2;",
        "SET TERM GO ;\nCREATE PROCEDURE P AS BEGIN EXIT; ENDGO\nCOMMITGO\nSET TERM ;GO",
    };
    for (const char* script : good)
        EXPECT_EQ(describe(checkScript(script)), "") << script;
}

TEST(ScriptCheckTest, FaultsAreFoundOnTheirLine)
{
    struct Case {
        std::string script;
        int line;
        std::string messagePart;
    } cases[] = {
        { "INSERT INTO T VALUES (1);\r\n\r\n\r\nINSERT INTO T VALUES ('abc);\r\nINSERT INTO T VALUES (2);", 4,
            "aspas simples" },
        { "INSERT INTO T VALUES (1);\n  UPDATE T SET \"B = 1;\n", 2, "aspas duplas" },
        { "INSERT INTO T VALUES (1);\nINSERT INTO T\n VALUES (2) /* never closed;\nSELECT 1 FROM T;", 2,
            "comentário /* não fechado" },
        { "SELECT 1 FROM RDB$DATABASE;\n\n/* never closed\nSELECT 2 FROM RDB$DATABASE;", 3, "Invalid Comment" },
        { "CREATE PROCEDURE P AS\nBEGIN\n  IF (1 = 1) THEN BEGIN EXIT; END;\nEND;", 1, "sem o END final" },
        { "\nCREATE PROCEDURE P AS\nBEGIN\n  EXIT;\n", 2, "sem o END final" },
        { "EXECUTE BLOCK AS BEGIN EXIT; END;", 1, "sem o END final" },
        { "INSERT INTO T VALUES (1);\nCONNECT 'other.fdb';", 2, "não suportado" },
        { "SHELL ls;", 1, "não suportado" },
        { "INSERT INTO T VALUES (1);\nSET BAIL OFF;\nINSERT INTO NAO_EXISTE VALUES (1);", 2,
            "não suportado em scripts de atualização: SET BAIL OFF" },
        { "UPDATE T SET A = ? WHERE B = 1;", 1, "Parameter name expected" },
        { "INSERT INTO T VALUES (1);\nSET SQL DIALECT 4;", 2, "dialeto inválido" },
        { "INSERT INTO T VALUES (1);\nSET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN EXIT; END^\n", 2,
            "termina com o terminador \"^\"" },
        { "/* only a comment */\n-- and another\n", 1, "nenhuma instrução" },
        { "INSERT INTO T VALUES (q'{unclosed);\nSELECT 1 FROM T;", 1, "aspas simples" },
        { "SELECT 1 FROM T;\nSET TERM -- ;", 2, "terminador inválido" },
        // Inside a word the terminator cuts it too: the body ends at CATE, unclosed.
        { "SET TERM GO ;\nCREATE PROCEDURE P AS\nBEGIN\n  DELETE FROM CATEGORIA;\nEND GO\nSET TERM ; GO", 2,
            "sem o END final" },
    };
    const auto checkRow = [&](const Case& c) {
        const std::vector<Problem> problems = checkScript(c.script);
        ASSERT_FALSE(problems.empty()) << c.script;
        EXPECT_EQ(problems.front().line, c.line) << c.script << "\n" << describe(problems);
        EXPECT_NE(problems.front().message.find(c.messagePart), std::string::npos) << c.script << "\n"
                                                                                   << describe(problems);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        checkRow(c);
    }
}

} // namespace
