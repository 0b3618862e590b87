// The catalog zulpack writes, read back by the updater's own reader: every text comes back exactly.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testkit/TempDir.h"
#include "updater/catalog/ScriptCatalog.h"
#include "zulpack/CatalogWriter.h"

using zul::test::TempDir;

namespace {

// Writes a set of awkward rows to a temporary file with CatalogWriter, then loads that file with
// ScriptCatalog and compares number, description and script of each row, byte for byte. The same
// rows serve as input and as expectation, so a text that either side alters shows up as a
// difference. The raw bytes are checked in between, because a writer and reader that agreed on a
// wrong encoding would still pass the round trip.
struct Row {
    std::int32_t number;
    std::string description;
    std::string script;
};

TEST(CatalogWriterTest, UpdaterReadsBackExactlyTheTextsWritten)
{
    // 5000 statements of more than 50 bytes each make a script of over 250,000 bytes, with &, <, >
    // and a non-ASCII letter in each line, so escaping and conversion are exercised all along a
    // long text.
    std::string longBody;
    for (int i = 0; i < 5000; ++i)
        longBody
            += "INSERT INTO T (A, B) VALUES (" + std::to_string(i) + ", 'linha ç & <" + std::to_string(i) + ">');\r\n";
    const std::vector<Row> rows = {
        { 1, "Cria tabela de preços", "CREATE TABLE PRECO (A INTEGER);\r\nINSERT INTO PRECO VALUES (1);\r\n" },
        { 2, "Ajusta # tolerante", "UPDATE T SET B = 'It''s \"x\" & <y> > z'\n\tWHERE A = 1;\n" },
        { 3, "Mistura", "A\r\nB\nC\rD\r\r\n\n  \t  E   " },
        { 4, "Texto que parece escape", "SELECT '&amp; &lt; &#013; &#x41; &' FROM RDB$DATABASE" },
        { 5, "Acentos ãõéêíóúç ÃÇ € — “aspas” ™", "INSERT INTO T VALUES ('€ — “x” ‰ ç ÿ');" },
        { 6, "", longBody },
        { 7, "Descrição com 'apóstrofo' e \"aspas\" <e> & mais", "SELECT 1 FROM RDB$DATABASE" },
        { 2147483647, "O maior número", "SELECT 2 FROM RDB$DATABASE" },
    };

    TempDir dir;
    const auto path = dir / "FB_ZUL.xml";
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    zul::pack::CatalogWriter writer(file, 100);
    for (const Row& row : rows)
        writer.addRow(row.number, row.description, row.script);
    writer.finish();
    // The writer shares this buffered FILE, so it must be closed before the file is read back;
    // otherwise the last bytes could still sit in the buffer.
    std::fclose(file);

    // On disk as the product's catalogs are: Windows-1252, no byte-order mark.
    const std::string bytes = zul::test::readFile(path);
    EXPECT_EQ(bytes.rfind("<?xml", 0), 0u);
    // In Windows-1252 ç is the single byte E7; UTF-8 would have written C3 A7 and this search
    // would fail.
    EXPECT_NE(bytes.find("pre\xE7os"), std::string::npos);

    zul::ScriptCatalog catalog;
    catalog.OpenCatalog(path.string());
    ASSERT_EQ(catalog.Count(), rows.size());
    const auto checkRow = [&](const Row& row) {
        ASSERT_FALSE(catalog.Eof());
        EXPECT_EQ(catalog.FieldText("NROSCRIPT"), std::to_string(row.number));
        EXPECT_EQ(catalog.FieldText("DESCRI"), row.description);
        EXPECT_EQ(catalog.FieldText("SCRIPT"), row.script);
        catalog.Next();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        checkRow(row);
    }
    EXPECT_TRUE(catalog.Eof());

    // Compared as text, "2147483647" would sort before "5" and two rows would remain; as numbers,
    // 6, 7 and 2147483647 remain.
    catalog.SelectAfter("5");
    catalog.First();
    ASSERT_EQ(catalog.Count(), 3u); // the selection compares NROSCRIPT as a number
    EXPECT_EQ(catalog.FieldText("NROSCRIPT"), "6");
}

} // namespace
