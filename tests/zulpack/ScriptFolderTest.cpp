// The maker's folder: scripts named by number and description, their numbers, and their text
// in UTF-8 or Windows-1252.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/TempDir.h"
#include "zulpack/ScriptFolder.h"

using namespace zul::pack;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// Joins the problems into one string, a "name: message" line for each, so an empty result means no
// problem and a failed comparison prints them all.
std::string problemsText(const std::vector<FileProblem>& problems)
{
    std::string text;
    for (const FileProblem& p : problems)
        text += p.fileName + ": " + p.message + "\n";
    return text;
}

TEST(ScriptFolderTest, NamesGiveNumberAndDescriptionInNumberOrder)
{
    TempDir dir;
    // The name has a letter outside ASCII, so it goes through u8path, which takes the bytes as
    // UTF-8 whatever the platform's narrow encoding.
    writeFile(dir.path() / std::filesystem::u8path("0010 Cria tabela de preços.sql"), "x");
    // As text "0010" sorts before "9", so finding 9 first below shows the order is by number. The
    // description loses its outer spaces but keeps the inner run of three.
    writeFile(dir / "9 Ajusta   # tolerante  .SQL", "x");
    writeFile(dir / "11.sql", "x");
    // These three are to be ignored without a problem: another extension, a leading dot, and a
    // directory whose name would otherwise fit.
    writeFile(dir / "LEIAME.txt", "x");
    writeFile(dir / ".0012 escondido.sql", "x");
    std::filesystem::create_directory(dir / "0013 pasta.sql");

    const FolderListing listing = listScripts(dir.path());
    EXPECT_EQ(problemsText(listing.problems), "");
    // Fatal, because the lines below index three elements.
    ASSERT_EQ(listing.scripts.size(), 3u);
    EXPECT_EQ(listing.scripts[0].number, 9);
    EXPECT_EQ(listing.scripts[0].description, "Ajusta   # tolerante");
    EXPECT_EQ(listing.scripts[1].number, 10);
    EXPECT_EQ(listing.scripts[1].description, "Cria tabela de preços");
    EXPECT_EQ(listing.scripts[2].number, 11);
    EXPECT_EQ(listing.scripts[2].description, "");
    EXPECT_EQ(listing.ignored.size(), 3u);
}

TEST(ScriptFolderTest, BadNumbersDuplicatesAndGapsAreProblems)
{
    // Numbering may start anywhere: 2147483647 alone is accepted, while one more is out of range.
    // Only holes between numbers count, so 1, 2, 5 lacks 3 to 4, and 7, 9 lacks 8.
    struct Case {
        std::vector<std::string> names;
        std::string problemPart; // empty: no problem
    } cases[] = {
        { { "1 a.sql", "2 b.sql", "3 c.sql" }, "" },
        { { "1 a.sql", "1.5 b.sql" }, "\"1.5\"" },
        { { "1 a.sql", "-2 b.sql" }, "\"-2\"" },
        { { "1 a.sql", "12a b.sql" }, "\"12a\"" },
        { { "1 a.sql", "0012-b.sql" }, "\"0012-b\"" },
        { { "0 a.sql" }, "fora da faixa" },
        { { "2147483648 a.sql" }, "fora da faixa" },
        { { "2147483647 a.sql" }, "" },
        { { "1 a.sql", "0001 b.sql" }, "número 1 repetido em \"1 a.sql\"" },
        { { "1 a.sql", "2 b.sql", "5 e.sql" }, "faltam os scripts 3 a 4" },
        { { "7 a.sql", "9 b.sql" }, "faltam os scripts 8 antes" },
    };
    for (const Case& c : cases) {
        // A fresh folder for each row, or files of earlier rows would add duplicates and fill
        // gaps.
        TempDir dir;
        std::string names;
        for (const std::string& name : c.names) {
            writeFile(dir / name, "x");
            names += name + " | ";
        }
        const std::string problems = problemsText(listScripts(dir.path()).problems);
        // An empty part demands no problem at all; otherwise one matching text is enough, and
        // further problems do not fail the row.
        if (c.problemPart.empty())
            EXPECT_EQ(problems, "") << names;
        else
            EXPECT_NE(problems.find(c.problemPart), std::string::npos) << names << "\n" << problems;
    }
}

TEST(ScriptFolderTest, TextIsReadAsDeclaredOrDetected)
{
    struct Case {
        const char* what;
        std::string bytes;
        TextEncoding encoding;
        std::string text; // expected UTF-8 when no problem
        std::string problem; // part of the expected problem
        int line;
    } cases[] = {
        { "UTF-8 detected", "SELECT 'preço' FROM T", TextEncoding::Detect, "SELECT 'preço' FROM T", "", 0 },
        { "Windows-1252 detected", "SELECT 'pre\xE7o \x80' FROM T", TextEncoding::Detect, "SELECT 'preço €' FROM T", "",
            0 },
        { "byte-order mark dropped", "\xEF\xBB\xBFSELECT 'ç'", TextEncoding::Windows1252, "SELECT 'ç'", "", 0 },
        { "Windows-1252 declared over bytes that also read as UTF-8", "SELECT '\xC3\xA7'", TextEncoding::Windows1252,
            "SELECT 'Ã§'", "", 0 },
        { "CR LF, lone LF and tabs kept", "A\r\nB\n\tC\r", TextEncoding::Detect, "A\r\nB\n\tC\r", "", 0 },
        { "UTF-8 declared over Windows-1252", "SELECT 1;\r\nSELECT 'pre\xE7o'", TextEncoding::Utf8, "", "não é UTF-8",
            2 },
        { "UTF-16", std::string("\xFF\xFES\0E\0", 6), TextEncoding::Detect, "", "UTF-16", 1 },
        { "outside Windows-1252", "SELECT 1;\nSELECT '中'", TextEncoding::Detect, "", "fora do Windows-1252", 2 },
        { "zero byte", std::string("SELECT 1;\n\nSELECT\0 2", 20), TextEncoding::Detect, "", "U+0000", 3 },
    };
    // A failed ASSERT returns from the function it is in. Inside this lambda it ends only the
    // current row, and the loop goes on to the next.
    const auto checkRow = [&](const Case& c) {
        std::vector<zul::pack::Problem> problems;
        const std::string text = decodeScript(c.bytes, c.encoding, problems);
        // The returned text is compared only when no problem is expected; a row with a problem
        // leaves it unchecked.
        if (c.problem.empty()) {
            EXPECT_TRUE(problems.empty()) << c.what << ": " << (problems.empty() ? "" : problems[0].message);
            EXPECT_EQ(text, c.text) << c.what;
        } else {
            // Exactly one problem is expected, which also makes the index 0 below valid.
            ASSERT_EQ(problems.size(), 1u) << c.what;
            EXPECT_NE(problems[0].message.find(c.problem), std::string::npos) << c.what << ": " << problems[0].message;
            EXPECT_EQ(problems[0].line, c.line) << c.what;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        checkRow(c);
    }
}

} // namespace
