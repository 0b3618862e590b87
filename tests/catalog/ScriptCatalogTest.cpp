/*
 * Checks ScriptCatalog, DataPacket and RowFilter by writing small XML data packets into a
 * temporary folder and comparing what opening, walking, selecting and reading them gives. The free
 * functions assemble the bytes of a file, the fixture's open writes and loads them, and walk
 * collects the NROSCRIPT values of the current view while checking positions and count. Many tests
 * run a table of cases through one catalog object, so each case also checks that nothing lingers
 * from the case before. What the catalog does not expose, such as column widths and kinds, is read
 * from the same file through readPacket. Failure tests compare the full exception text, so
 * rewording a message breaks them.
 */
#include "updater/catalog/ScriptCatalog.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "testkit/TempDir.h"
#include "updater/catalog/CatalogFilter.h"
#include "updater/catalog/DataPacket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using zul::ScriptCatalog;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// It declares no encoding, so values under this header are read as ANSI: byte 0xE7 becomes U+00E7
// and 0x80 becomes the euro sign.
const std::string kHeader = "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n";

// The usual three columns: NROSCRIPT of the given type, DESCRI string, SCRIPT bin.hex Text.
std::string catalogFields(const std::string& numberType = "i4")
{
    return "<FIELD attrname=\"NROSCRIPT\" fieldtype=\"" + numberType
        + "\"/><FIELD attrname=\"DESCRI\" fieldtype=\"string\" WIDTH=\"100\"/>"
          "<FIELD attrname=\"SCRIPT\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"1\"/>";
}

// Nothing is escaped or checked here, which lets the failure tests pass broken markup as fields or
// rows. An empty header leaves out the XML declaration, as the byte-order mark cases need.
std::string packet(const std::string& fields, const std::string& rows, const std::string& header = kHeader)
{
    return header + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields
        + "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" LCID=\"1046\"/></METADATA><ROWDATA>" + rows
        + "</ROWDATA></DATAPACKET>\r\n";
}

// Each column repeats the number: row("7") has DESCRI "d7" and SCRIPT "s7", so any column tells
// which record is current. extra follows the closing quote directly and must start with a blank.
std::string row(const std::string& number, const std::string& extra = "")
{
    return "<ROW NROSCRIPT=\"" + number + "\" DESCRI=\"d" + number + "\" SCRIPT=\"s" + number + "\"" + extra + "/>";
}

// GoogleTest builds a new fixture for each test, so a test starts with an empty folder and a
// closed catalog, while the cases inside one test share both and overwrite the same file.
class CatalogTest : public ::testing::Test {
protected:
    // Writes the bytes as FB_ZUL.xml and opens them.
    void open(const std::string& bytes)
    {
        writeFile(path(), bytes);
        catalog.OpenCatalog(path());
    }

    std::string path() const { return (dir / "FB_ZUL.xml").string(); }

    // The file as a bare data packet keyed by NROSCRIPT, for what the catalog does not show.
    std::unique_ptr<zul::DataPacket> readPacket() const
    {
        // Reads with default limits, whatever the test passed to catalog.setLimits, and does not
        // touch the catalog's own state.
        auto packet = zul::DataPacket::read(path(), zul::CatalogLimits {}, "NROSCRIPT");
        EXPECT_TRUE(packet);
        return packet;
    }

    // Whether a table is loaded, told the way the run would meet it: the walk fails on a closed
    // catalog.
    bool isOpen()
    {
        // First moves an open view back to its first record, so asking changes the position.
        try {
            catalog.First();
            return true;
        } catch (const zul::Error& e) {
            // The exact text is compared so that an error with another cause is reported instead
            // of passing for a closed catalog.
            EXPECT_STREQ(e.what(), "cdsScript: Cannot perform this operation on a closed dataset");
            return false;
        }
    }

    // NROSCRIPT of every record of the view, walking it the way the update run does, checking
    // the position of each record against its place in the walk.
    std::vector<std::string> walk()
    {
        std::vector<std::string> numbers;
        catalog.First();
        while (!catalog.Eof()) {
            // Positions count from 1: with two numbers already collected, the current record must
            // report 3.
            EXPECT_EQ(catalog.Position(), numbers.size() + 1);
            numbers.push_back(catalog.FieldText("NROSCRIPT"));
            catalog.Next();
        }
        // Count must match the view just walked, not the whole file: with 5, 6 and 7 loaded and a
        // selection after 5 it is 2. The walk leaves the catalog at its end.
        EXPECT_EQ(catalog.Count(), numbers.size());
        return numbers;
    }

    // The text of one column of the only or first record of the view.
    std::string firstText(const std::string& column)
    {
        // The catalog stays on this record, so a test can go on reading its other columns with
        // FieldText.
        catalog.First();
        EXPECT_FALSE(catalog.Eof());
        return catalog.FieldText(column);
    }

    // Declared before catalog, so the catalog is destroyed first, while the folder still exists.
    TempDir dir;
    ScriptCatalog catalog;
};

using Numbers = std::vector<std::string>;

// rows is in file order, while all and selected are in the order of the view. after is text,
// because SelectAfter takes text.
struct SelectionCase {
    const char* name;
    std::string numberType;
    std::string rows;
    std::string after;
    Numbers all; // the order of the visible records
    Numbers selected; // the view after SelectAfter(after)
};

TEST_F(CatalogTest, OrdersAndSelectsByNumber)
{
    // In the text column "10" sorts before "9", and a selection after "8" keeps only "9". "12abc"
    // in a number column reads as 12, whereas "abc", "(12)", an empty value and a missing
    // attribute all read as empty, sort first and stay out even with -100 as the bound. Of the
    // rows with a RowState only the one with 4 is visible; 1, 2, 32 and 34 hide theirs.
    const SelectionCase cases[] = {
        { "out of order", "i4", row("7") + row("5") + row("6"), "5", { "5", "6", "7" }, { "6", "7" } },
        { "nothing above", "i4", row("7") + row("5") + row("6"), "7", { "5", "6", "7" }, {} },
        { "negative number text", "i4", row("2") + row("-3") + row("0"), "-1", { "-3", "0", "2" }, { "0", "2" } },
        { "ordered by number, not text", "i8", row("10") + row("9") + row("100"), "9", { "9", "10", "100" },
            { "10", "100" } },
        { "text column orders as text", "string", row("9") + row("10"), "8", { "10", "9" }, { "9" } },
        { "leading number of a value", "i4", row("12abc") + row("3"), "5", { "3", "12" }, { "12" } },
        { "change-log rows are hidden", "i4",
            row("6", " RowState=\"2\"") + row("7", " RowState=\"1\"") + row("8", " RowState=\"32\"")
                + row("9", " RowState=\"4\"") + row("10", " RowState=\"34\""),
            "5", { "9" }, { "9" } },
        { "empty numbers first, never selected", "i4",
            row("4") + row("") + row("abc") + row("(12)") + "<ROW DESCRI=\"sem numero\"/>", "-100",
            { "", "", "", "", "4" }, { "4" } },
        { "empty text numbers never selected", "string", row("1") + row(""), "0", { "", "1" }, { "1" } },
        { "unsigned type word, any case", "UI2", row("3") + row("1"), "2", { "1", "3" }, { "3" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The selection of the previous case is still in force here. The next walk expects every
        // visible record, so opening must drop it.
        open(packet(catalogFields(c.numberType), c.rows));
        EXPECT_EQ(walk(), c.all);
        catalog.SelectAfter(c.after);
        // Checked before walk calls First: SelectAfter itself has to place the view on its first
        // record, or at the end when nothing was kept.
        EXPECT_TRUE(catalog.Eof() == c.selected.empty());
        EXPECT_EQ(walk(), c.selected);
    }
}

TEST_F(CatalogTest, WalkGivesCountPositionsAndEofLikeTheRunReadsThem)
{
    open(packet(catalogFields(), row("7") + row("5") + row("6")));
    // Leaves records 6 and 7 of the three, so the count is 2 and the first position belongs to 6.
    catalog.SelectAfter("5");
    catalog.First();
    ASSERT_EQ(catalog.Count(), 2u);
    EXPECT_EQ(catalog.Position(), 1u);
    // FieldText finds a column whatever the letter case of the name it is given.
    EXPECT_EQ(catalog.FieldText("nroscript"), "6");
    EXPECT_EQ(catalog.FieldText("Descri"), "d6");
    EXPECT_EQ(catalog.FieldText("SCRIPT"), "s6");
    catalog.Next();
    EXPECT_FALSE(catalog.Eof());
    EXPECT_EQ(catalog.Position(), 2u);
    EXPECT_EQ(catalog.FieldText("SCRIPT"), "s7");
    catalog.Next();
    EXPECT_TRUE(catalog.Eof());
    catalog.Next(); // harmless past the end
    EXPECT_TRUE(catalog.Eof());

    // Clearing the selection returns to every visible record, standing on the first.
    catalog.ClearSelection();
    // Read without calling First, since ClearSelection has to restore the position as well as the
    // records.
    EXPECT_EQ(catalog.Count(), 3u);
    EXPECT_EQ(catalog.FieldText("NROSCRIPT"), "5");
    EXPECT_EQ(walk(), (Numbers { "5", "6", "7" }));

    // A second selection starts from all visible records, not from the first selection.
    catalog.SelectAfter("6");
    EXPECT_EQ(walk(), (Numbers { "7" }));
    catalog.SelectAfter("4");
    EXPECT_EQ(walk(), (Numbers { "5", "6", "7" }));

    catalog.Close();
    EXPECT_FALSE(isOpen());
    // After Close, Count and Eof still answer as for an empty view; First is the call that throws,
    // as isOpen relies on.
    EXPECT_EQ(catalog.Count(), 0u);
    EXPECT_TRUE(catalog.Eof());
}

// DESCRI holds each row's index in the file, which makes the order among equal numbers visible.
// The 1 is at index 5, the 2 at 10, the 3s at 1, 3, 7 and 12, and the 5s fill the rest. A sort
// that is not stable could swap indexes inside a group.
TEST_F(CatalogTest, EqualNumbersKeepFileOrder)
{
    std::string rows;
    const std::string numbers[] = { "5", "3", "5", "3", "5", "1", "5", "3", "5", "5", "2", "5", "3", "5" };
    for (std::size_t i = 0; i < std::size(numbers); ++i)
        rows += "<ROW NROSCRIPT=\"" + numbers[i] + "\" DESCRI=\"" + std::to_string(i) + "\"/>";
    open(packet(catalogFields(), rows));
    std::vector<std::string> order;
    for (catalog.First(); !catalog.Eof(); catalog.Next())
        order.push_back(catalog.FieldText("DESCRI"));
    EXPECT_EQ(order, (Numbers { "5", "10", "1", "3", "7", "12", "0", "2", "4", "6", "8", "9", "11", "13" }));
}

TEST_F(CatalogTest, CallsOnAClosedCatalog)
{
    // The run clears and closes before opening: both harmless.
    catalog.ClearSelection();
    catalog.Close();
    EXPECT_TRUE(catalog.Eof());
    EXPECT_EQ(catalog.Count(), 0u);
    // These two need a loaded table and throw without one, unlike the calls above.
    EXPECT_THROW(catalog.SelectAfter("1"), zul::Error);
    EXPECT_THROW(catalog.FieldText("NROSCRIPT"), zul::Error);
}

TEST_F(CatalogTest, EmptyRowdataOpensWithNoRecords)
{
    // Blanks and line breaks between the ROWDATA tags count as no rows, not as stray text.
    for (const std::string rowdata : { "", "\r\n  \t" }) {
        SCOPED_TRACE(rowdata.empty() ? "no rows" : "blank rows");
        open(packet(catalogFields(), rowdata));
        EXPECT_EQ(catalog.Count(), 0u);
        EXPECT_TRUE(catalog.Eof());
        // With no record the position is 0, not 1, and the next line shows that a known column
        // reads as empty text instead of throwing.
        EXPECT_EQ(catalog.Position(), 0u);
        EXPECT_EQ(catalog.FieldText("DESCRI"), "");
        catalog.SelectAfter("0");
        EXPECT_EQ(catalog.Count(), 0u);
        EXPECT_TRUE(catalog.Eof());
    }
    // The same result for a self-closed ROWDATA, here also without PARAMS and without a Version
    // attribute.
    open(kHeader + "<DATAPACKET><METADATA><FIELDS>" + catalogFields() + "</FIELDS></METADATA><ROWDATA/></DATAPACKET>");
    EXPECT_EQ(catalog.Count(), 0u);
}

TEST_F(CatalogTest, FileIsReadOnceAtOpen)
{
    open(packet(catalogFields(), row("1")));
    // The file gains a second row after the open. Had SelectAfter gone back to the disk, the walk
    // would give 1 and 2.
    writeFile(path(), packet(catalogFields(), row("1") + row("2")));
    catalog.SelectAfter("0");
    EXPECT_EQ(walk(), (Numbers { "1" }));
}

struct TextCase {
    const char* name;
    std::string bytes; // the whole file
    std::string expected; // DESCRI of the first record, UTF-8
};

// descri goes in as it is, so raw bytes and escapes reach the parser exactly as the case spells
// them. Only NROSCRIPT and DESCRI are declared; there is no SCRIPT column.
std::string descriPacket(
    const std::string& descri, const std::string& header = kHeader, const std::string& descriType = "string")
{
    return packet("<FIELD attrname=\"NROSCRIPT\" fieldtype=\"i4\"/><FIELD attrname=\"DESCRI\" fieldtype=\"" + descriType
            + "\" WIDTH=\"100\"/>",
        "<ROW NROSCRIPT=\"1\" DESCRI=\"" + descri + "\"/>", header);
}

TEST_F(CatalogTest, ReadsValuesInTheFilesEncodingWithEscapes)
{
    const std::string utf8Decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    // With a byte-order mark the text is UTF-8 and only an ill-formed byte is taken as ANSI: C3 A9
    // E7 gives U+00E9 and U+00E7. With just a declaration the whole file must be well formed; a
    // single E7 in a comment after the packet turns everything to ANSI, and C3 A9 then reads as
    // two characters. With neither, the text is ANSI even if its bytes would form UTF-8.
    const TextCase cases[] = {
        { "ANSI without declaration", descriPacket("a\xE7\xE3o"), "a\xC3\xA7\xC3\xA3o" },
        { "ANSI euro sign", descriPacket("\x80"), "\xE2\x82\xAC" },
        { "byte-order mark, no declaration", "\xEF\xBB\xBF" + descriPacket("a\xC3\xA7\xC3\xA3o", ""),
            "a\xC3\xA7\xC3\xA3o" },
        { "declared UTF-8, well formed", descriPacket("a\xC3\xA7\xC3\xA3o", utf8Decl), "a\xC3\xA7\xC3\xA3o" },
        { "declared UTF-8 but a lone 0xE7 is ANSI", descriPacket("a\xE7o", utf8Decl), "a\xC3\xA7o" },
        { "declared UTF-8 elsewhere ill formed: all ANSI", descriPacket("\xC3\xA9", utf8Decl) + "<!-- \xE7 -->",
            "\xC3\x83\xC2\xA9" },
        { "UTF-8 bytes without declaration are ANSI", descriPacket("\xC3\xA9"), "\xC3\x83\xC2\xA9" },
        { "byte-order mark with an ill-formed byte", "\xEF\xBB\xBF" + descriPacket("\xC3\xA9\xE7", ""),
            "\xC3\xA9\xC3\xA7" },
        { "named escapes", descriPacket("&lt;a&gt; &amp; &apos;b&apos; &quot;c&quot;"), "<a> & 'b' \"c\"" },
        { "reference in an ANSI string column is Unicode", descriPacket("caf&#233; &#8364; &#x20ac;"),
            "caf\xC3\xA9 \xE2\x82\xAC \xE2\x82\xAC" },
        { "reference above the code page", descriPacket("&#x4E2D;&#128512;", kHeader, "string.uni"),
            "\xE4\xB8\xAD\xF0\x9F\x98\x80" },
        { "escaped line break", descriPacket("a&#013;&#010;b"), "a\r\nb" },
        { "raw line break and tab kept", descriPacket("a\r\nb\tc\nd\re"), "a\r\nb\tc\nd\re" },
        { "not an escape stays text", descriPacket("&foo; &#; &#xZ1; &#0; &#X41; &#xD800; &amp"),
            "&foo; &#; &#xZ1; &#0; &#X41; &#xD800; &amp" },
        { "escaped escape", descriPacket("&amp;lt;"), "&lt;" },
    };
    // A character reference needs a semicolon, a lower-case x for hexadecimal and a code that is
    // neither zero nor a surrogate; otherwise its text stays as written. Escapes are resolved
    // once, so an escaped ampersand followed by "lt;" does not become "<". Raw line breaks and
    // tabs survive, where a standard XML parser would turn them into blanks in an attribute.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.bytes);
        EXPECT_EQ(firstText("DESCRI"), c.expected);
    }
}

TEST_F(CatalogTest, MissingValueAndColumnNamesAndUnknownAttributes)
{
    const std::string longName = "COLUNA_COM_UM_NOME_BEM_COMPRIDO_DEMAIS"; // 38 characters
    // Neither the unknown foo attribute on the FIELD nor EXTRA on the ROW, which names no column,
    // stops the file from opening.
    open(packet(catalogFields() + "<FIELD attrname=\"" + longName + "\" fieldtype=\"string\" WIDTH=\"5\" foo=\"bar\"/>",
        "<ROW NROSCRIPT=\"1\" EXTRA=\"ignorado\" " + longName + "=\"longo\"/>"));
    EXPECT_EQ(firstText("DESCRI"), "");
    EXPECT_EQ(catalog.FieldText("SCRIPT"), "");
    // Only the first 31 characters name the column.
    const auto table = readPacket();
    ASSERT_EQ(table->columns().size(), 4u);
    EXPECT_EQ(table->columns()[3].name, longName.substr(0, 31));
    // The row spells the attribute with all 38 characters and its value is still found, so rows
    // are matched by the full attrname while callers use the shortened column name.
    EXPECT_EQ(catalog.FieldText(longName.substr(0, 31)), "longo");
    EXPECT_EQ(table->columns()[3].width, 5);
    // ROW attributes must match the name's letter case exactly.
    open(packet(catalogFields(), "<ROW NROSCRIPT=\"1\" descri=\"minusculo\"/>"));
    // FieldText ignores letter case but ROW attributes do not: "descri" fills no column, and
    // DESCRI reads as empty.
    EXPECT_EQ(firstText("DESCRI"), "");
}

TEST_F(CatalogTest, ColumnTypesGiveTheirText)
{
    const std::string fields = "<FIELD attrname=\"NROSCRIPT\" fieldtype=\"I8\"/>"
                               "<FIELD attrname=\"MEMO\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                               "<FIELD attrname=\"WIDE\" fieldtype=\"Bin.Hex\" SUBTYPE=\"WideText\"/>"
                               "<FIELD attrname=\"UNI\" fieldtype=\"string.uni\" WIDTH=\"4\"/>"
                               "<FIELD attrname=\"DIA\" fieldtype=\"date\"/>"
                               "<FIELD attrname=\"QUANDO\" fieldtype=\"SQLdateTime\"/>"
                               "<FIELD attrname=\"HORA\" fieldtype=\"time\"/>"
                               "<FIELD attrname=\"BLOB\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
                               "<FIELD attrname=\"VALOR\" fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"10\"/>"
                               "<FIELD attrname=\"SIM\" fieldtype=\"boolean\" readonly=\"TRUE\" hidden=\"false\"/>";
    // The values sit at the edges of their types: the smallest signed 64-bit number, a leap day, a
    // text longer than its WIDTH, and Base64 broken by a line end, which must be skipped. The last
    // three digits of QUANDO and HORA follow the seconds without a separator.
    open(packet(fields,
        "<ROW NROSCRIPT=\"-9223372036854775808\" MEMO=\"SELECT 1&#013;&#010;FROM RDB$DATABASE;\" "
        "WIDE=\"&#x4E2D;\xE7\" UNI=\"longer than width\" DIA=\"20240229\" QUANDO=\"20240131T10:30:15500\" "
        "HORA=\"23:59:59999\" BLOB=\"AP8Q\r\nQUJD\" VALOR=\"-12.50\" SIM=\"true\"/>"));
    EXPECT_EQ(firstText("NROSCRIPT"), "-9223372036854775808");
    EXPECT_EQ(catalog.FieldText("MEMO"), "SELECT 1\r\nFROM RDB$DATABASE;");
    EXPECT_EQ(catalog.FieldText("WIDE"), "\xE4\xB8\xAD\xC3\xA7");
    EXPECT_EQ(catalog.FieldText("UNI"), "longer than width"); // never cut to WIDTH
    zul::LocalDateTime day;
    day.year = 2024;
    day.month = 2;
    day.day = 29;
    // The expected text comes from the same formatting function family the application has, so the
    // test fixes the date read and not how a date is laid out.
    EXPECT_EQ(catalog.FieldText("DIA"), zul::formatShortDate(day));
    zul::LocalDateTime when;
    when.year = 2024;
    when.month = 1;
    when.day = 31;
    when.hour = 10;
    when.minute = 30;
    when.second = 15;
    // when is set down to second 15 only; the trailing 500 of the value must not spill into the
    // seconds.
    EXPECT_EQ(catalog.FieldText("QUANDO"), zul::formatShortDateTime(when));
    // Only the hour is compared, which leaves the rest of the time's layout open.
    EXPECT_EQ(catalog.FieldText("HORA").substr(0, 2), "23");
    // The Base64 bytes 00 FF 10 41 42 43, taken as ANSI text.
    EXPECT_EQ(catalog.FieldText("BLOB"),
        std::string("\x00\xC3\xBF\x10"
                    "ABC",
            7));
    // A fixed value keeps its text as written, including the trailing zero, while the boolean
    // below changes from "true" to "True".
    EXPECT_EQ(catalog.FieldText("VALOR"), "-12.50");
    EXPECT_EQ(catalog.FieldText("SIM"), "True");
    const auto table = readPacket();
    const auto& columns = table->columns();
    // The indexes follow the order of the FIELD elements: 1 is MEMO, 2 WIDE, 7 BLOB, 8 VALOR and 9
    // SIM. The SUBTYPE decides between Memo and Binary, as all three are bin.hex.
    EXPECT_EQ(columns[1].kind, zul::ColumnKind::Memo);
    EXPECT_EQ(columns[2].kind, zul::ColumnKind::Memo);
    EXPECT_EQ(columns[7].kind, zul::ColumnKind::Binary);
    EXPECT_EQ(columns[8].decimals, 2);
    EXPECT_TRUE(columns[9].readOnly);
    EXPECT_FALSE(columns[9].hidden);
}

TEST_F(CatalogTest, PacketFormsThatOpen)
{
    const std::string fields = "<FIELDS>" + catalogFields() + "</FIELDS>";
    const std::string rows = "<ROWDATA>" + row("2") + row("1") + "</ROWDATA>";
    // Every form holds row 2 before row 1, so the walk must give 1 and 2. Control bytes such as
    // 0x01 and 0x1F pass as blanks between elements. In the last case rows 9 and 8 stand inside
    // CDATA and a comment and must not be loaded, and the elements nested in a ROW are passed
    // over.
    const std::pair<const char*, std::string> cases[] = {
        { "without DATAPACKET", "<METADATA>" + fields + "</METADATA>" + rows },
        { "without PARAMS", "<DATAPACKET><METADATA>" + fields + "</METADATA>" + rows + "</DATAPACKET>" },
        { "blanks, comments and instructions between elements",
            "\x01\x02 <?xml version=\"1.0\"?>\n<!-- c --><DATAPACKET>\t<?pi x?><METADATA>\r\n" + fields
                + "\x1f<PARAMS/></METADATA>\n" + rows + "<!-- end --></DATAPACKET>\n\n" },
        { "FIELD holding PARAM elements",
            "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NROSCRIPT\" fieldtype=\"i4\"><PARAM Name=\"ORIGIN\" "
            "Value=\"X\"/></FIELD></FIELDS></METADATA>"
                + rows + "</DATAPACKET>" },
        { "rows written with end tags, CDATA and comments between them",
            "<METADATA>" + fields
                + "</METADATA><ROWDATA><![CDATA[ <ROW NROSCRIPT=\"9\"/> ]]>"
                  "<ROW NROSCRIPT='2'\r\n DESCRI=\"x\" ></ROW ><!-- <ROW NROSCRIPT=\"8\"/> --><ROW "
                  "NROSCRIPT=\"1\"><X><Y/></X></ROW>"
                  "</ROWDATA>" },
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        open(bytes);
        EXPECT_EQ(walk(), (Numbers { "1", "2" }));
    }
}

// message is the complete text of the exception, with the holder's prefix where there is one.
struct FailureCase {
    const char* name;
    std::string bytes;
    std::string message;
};

TEST_F(CatalogTest, OpenFailuresCarryTheirMessage)
{
    const std::string mismatch = "Mismatch in datapacket.";
    const std::string fields = "<FIELDS>" + catalogFields() + "</FIELDS>";
    const std::string good = packet(catalogFields(), row("1"));
    // Only the empty file and the missing NROSCRIPT are reported with the "cdsScript: " prefix;
    // faults in the packet itself come without it. The truncated case drops 20 characters, which
    // removes the final line break and the DATAPACKET end tag and cuts the ROWDATA end tag down to
    // "</ROW".
    const FailureCase cases[] = {
        { "empty file", "", "cdsScript: Missing data provider or data packet" },
        { "only blanks", " \r\n", mismatch },
        { "text before the first markup", "x" + good, mismatch },
        { "text after the packet", good + "x", mismatch },
        { "UTF-16 byte-order mark", "\xFF\xFE<\0D\0", mismatch },
        { "truncated", good.substr(0, good.size() - 20), mismatch },
        { "unmatched end", "<DATAPACKET><METADATA>" + fields + "</METADATA><ROWDATA></ROW></ROWDATA></DATAPACKET>",
            mismatch },
        { "ROWDATA before METADATA", "<DATAPACKET><ROWDATA/><METADATA>" + fields + "</METADATA></DATAPACKET>",
            mismatch },
        { "no ROWDATA", "<DATAPACKET><METADATA>" + fields + "</METADATA></DATAPACKET>", mismatch },
        { "no METADATA", "<DATAPACKET><ROWDATA/></DATAPACKET>", mismatch },
        { "PARAMS before FIELDS", "<DATAPACKET><METADATA><PARAMS/>" + fields + "</METADATA><ROWDATA/></DATAPACKET>",
            mismatch },
        { "two DATAPACKETs", good + "<DATAPACKET/>", mismatch },
        { "element in ROWDATA that is no ROW",
            "<DATAPACKET><METADATA>" + fields + "</METADATA><ROWDATA><LINHA/></ROWDATA></DATAPACKET>", mismatch },
        { "text in ROWDATA", "<DATAPACKET><METADATA>" + fields + "</METADATA><ROWDATA>x</ROWDATA></DATAPACKET>",
            mismatch },
        { "FIELD without attrname", packet("<FIELD fieldtype=\"i4\"/>", ""), mismatch },
        { "zero byte", packet(catalogFields(), std::string("<ROW NROSCRIPT=\"1\x00\"/>", 22)), mismatch },
        { "fieldtype missing", packet("<FIELD attrname=\"NROSCRIPT\"/>", ""), "Invalid field type." },
        { "fieldtype unknown", packet("<FIELD attrname=\"NROSCRIPT\" fieldtype=\"i16\"/>", ""), "Invalid field type." },
        { "fieldtype nested", packet("<FIELD attrname=\"NROSCRIPT\" fieldtype=\"nested\"/>", ""),
            "Invalid field type." },
        { "no NROSCRIPT", packet("<FIELD attrname=\"NUMERO\" fieldtype=\"i4\"/>", row("1")),
            "cdsScript: Field 'NROSCRIPT' not found" },
        // Which fault is told when there are several: a misplaced element among the rows comes
        // after the columns, markup that is not well formed comes first wherever it is.
        { "bad type, then an element in ROWDATA that is no ROW",
            packet("<FIELD attrname=\"N\" fieldtype=\"x\"/>", "<LINHA/>"), "Invalid field type." },
        { "bad type, then a row that is never closed", packet("<FIELD attrname=\"N\" fieldtype=\"x\"/>", "<ROW>"),
            mismatch },
        { "bad type, then text among the FIELDs", packet("<FIELD attrname=\"N\" fieldtype=\"x\"/>x", ""), mismatch },
        { "FIELD without attrname before a bad type",
            packet("<FIELD fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"x\"/>", ""), mismatch },
        { "unescaped < in a value", packet(catalogFields(), "<ROW NROSCRIPT=\"1\" DESCRI=\"a<b\"/>"), mismatch },
        { "attributes without a blank between them", packet(catalogFields(), "<ROW NROSCRIPT=\"1\"DESCRI=\"a\"/>"),
            mismatch },
        { "end tag of another element", packet(catalogFields(), "<ROW NROSCRIPT=\"1\"></LINHA>"), mismatch },
        { "nesting without end",
            "<DATAPACKET><METADATA>" + fields + "<PARAMS>" +
                [] {
                    std::string deep;
                    // A hundred thousand levels must end in the ordinary mismatch error; a parser
                    // that called itself for each level could exhaust the stack instead.
                    for (int i = 0; i < 100000; ++i)
                        deep += "<P>";
                    return deep;
                }(),
            mismatch },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(), c.bytes);
        try {
            catalog.OpenCatalog(path());
            ADD_FAILURE() << "opened";
        } catch (const zul::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Some faults come to light only after the columns were read, such as LINHA among the
        // rows; even then no half-loaded table may remain.
        EXPECT_FALSE(isOpen());
    }
}

// Past a limit of [Limites] the open fails naming the limit and its setting, and nothing is
// open; at the limit the catalog opens.
TEST_F(CatalogTest, LimitsRefuseTheCatalogAndNameTheirSetting)
{
    const std::string rows = row("1") + row("2");
    // Three columns by two rows make six values, the figures the limits below are set around.
    const std::string good = packet(catalogFields(), rows);
    struct Case {
        const char* name;
        zul::CatalogLimits limits;
        std::string message; // empty: the catalog opens
    };
    // Each case keeps two limits satisfied and breaks at most one, so the message can only come
    // from that one. 1 << 20 bytes is far more than this file needs.
    auto limits = [](std::uint64_t bytes, std::size_t columns, std::size_t values) {
        zul::CatalogLimits l;
        l.maxBytes = bytes;
        l.maxColumns = columns;
        l.maxValues = values;
        return l;
    };
    const Case cases[] = {
        { "size at the limit", limits(good.size(), 3, 6), "" },
        { "one byte more than the limit", limits(good.size() - 1, 3, 6),
            "O arquivo FB_ZUL.xml passa do limite de " + std::to_string(good.size() - 1)
                + " bytes (CatalogoMB em [Limites] de Files/Update.ini)" },
        { "one column too many", limits(1 << 20, 2, 6),
            "O catálogo passa do limite de 2 colunas (CatalogoColunas em [Limites] de Files/Update.ini)" },
        { "one value too many", limits(1 << 20, 3, 5),
            "O catálogo passa do limite de 5 valores (CatalogoValores em [Limites] de Files/Update.ini)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(), good);
        // Set before OpenCatalog, since the limits are applied while opening. They stay on the
        // catalog, so each case sets its own.
        catalog.setLimits(c.limits);
        try {
            catalog.OpenCatalog(path());
            // Reaching this line with a message expected means that the limit was not enforced,
            // and the comparison fails.
            EXPECT_EQ(c.message, "");
            EXPECT_EQ(walk(), (Numbers { "1", "2" }));
        } catch (const zul::LimitError& e) {
            // Only LimitError is caught, so another kind of error fails the test by escaping it.
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_FALSE(isOpen());
        }
    }
}

// The shape that took gigabytes for a few kilobytes on disk: thousands of columns and many rows
// that hold nothing. It opens, and its rows read as empty.
TEST_F(CatalogTest, WideCatalogOfEmptyRowsOpens)
{
    std::string fields = catalogFields();
    // These 999 columns, C0 to C998, join the usual three to make 1002, exactly the maxColumns set
    // below.
    for (int c = 0; c < 999; ++c)
        fields += "<FIELD attrname=\"C" + std::to_string(c) + "\" fieldtype=\"string\" WIDTH=\"1\"/>";
    std::string rows;
    // Storing a cell for every column of every row would take about 50 million cells: 1002 columns
    // by 50001 rows, counting the one added after the loop.
    for (int r = 0; r < 50000; ++r)
        rows += "<ROW/>";
    rows += row("7", " C998=\"last\"");
    zul::CatalogLimits limits;
    limits.maxColumns = 1002;
    catalog.setLimits(limits);
    open(packet(fields, rows));
    EXPECT_EQ(catalog.Count(), 50001u);
    // Empty numbers sort first, so the first record is one of the blank rows.
    EXPECT_EQ(firstText("C5"), "");
    catalog.SelectAfter("0");
    EXPECT_EQ(walk(), Numbers { "7" });
    // The walk has already run past the end, and FieldText still reads the last record of the
    // view, row 7.
    EXPECT_EQ(catalog.FieldText("C998"), "last");
}

TEST_F(CatalogTest, MissingFileNamesTheHolder)
{
    // The constructor's name becomes the prefix of the message, where the fixture's default
    // catalog says cdsScript. A missing file gives the same message as an empty one.
    ScriptCatalog other("cdsOutro");
    try {
        other.OpenCatalog((dir / "nao-existe.xml").string());
        ADD_FAILURE() << "opened";
    } catch (const zul::Error& e) {
        EXPECT_STREQ(e.what(), "cdsOutro: Missing data provider or data packet");
    }
    EXPECT_THROW(other.OpenCatalog(dir.path().string()), zul::Error); // a folder is no file

    // A failed open leaves nothing open, even after a good one.
    open(packet(catalogFields(), row("1")));
    writeFile(path(), "");
    // The catalog was open with one record a moment ago; the failed attempt must close it and not
    // fall back to the old table.
    EXPECT_THROW(catalog.OpenCatalog(path()), zul::Error);
    EXPECT_FALSE(isOpen());
}

TEST_F(CatalogTest, SelectionFailuresCarryTheirMessage)
{
    // The messages show that the number is read as an expression inside parentheses: empty text
    // runs into the closing ')', and "5) (6" ends the filter early. A bare word is taken for a
    // column name, so "abc" is not found while "DESCRI" is found but has the wrong type. "5-3" is
    // read as one malformed number, and an invalid character is quoted whole even when it takes
    // two bytes.
    const std::pair<std::string, std::string> cases[] = {
        { "", "Expression expected but ')' found" },
        { "abc", "Field 'abc' not found" },
        { "5;", "Invalid filter expression character: ';'" },
        { "?", "Invalid filter expression character: '?'" },
        { "'5'", "Invalid filter expression character: '''" },
        { "\xC3\xA9", "Invalid filter expression character: '\xC3\xA9'" },
        { "5 6", "Filter expression incorrectly terminated" },
        { "5) (6", "Filter expression incorrectly terminated" },
        { "5))", "Filter expression incorrectly terminated" },
        { "12abc", "Filter expression incorrectly terminated" },
        { "DESCRI", "Type mismatch in expression" },
        { "5 > 4", "Filter expression incorrectly terminated" },
        { "(1 > 0)", "Type mismatch in expression" }, // a number against a truth value
        { "5-3", "'5-3' is not a valid number" },
        { "(", "Expression expected but ')' found" },
        { ">", "Expression expected but '>' found" },
    };
    open(packet(catalogFields(), row("1") + row("9")));
    // A failed selection leaves the view as it was: every record, or the selection before it.
    for (const bool selectedBefore : { false, true }) {
        SCOPED_TRACE(selectedBefore ? "after a selection" : "without a selection");
        if (selectedBefore)
            catalog.SelectAfter("1");
        // Taken once before the failing calls, so every case is held against the same view: 1 and
        // 9, or only 9 after the selection.
        const Numbers before = walk();
        for (const auto& [number, message] : cases) {
            SCOPED_TRACE(number);
            try {
                catalog.SelectAfter(number);
                ADD_FAILURE() << "selected";
            } catch (const zul::Error& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
            EXPECT_EQ(walk(), before);
        }
        // Confirms the baseline itself; without this, an already wrong view that merely stayed the
        // same would pass.
        EXPECT_EQ(before, selectedBefore ? Numbers { "9" } : (Numbers { "1", "9" }));
    }

    // NROSCRIPT as a large value cannot be compared.
    open(packet("<FIELD attrname=\"NROSCRIPT\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>", row("1")));
    // Such a column does not stop the file from opening or being walked; only the comparison made
    // by a selection fails.
    EXPECT_EQ(walk(), (Numbers { "1" }));
    try {
        catalog.SelectAfter("0");
        ADD_FAILURE() << "selected";
    } catch (const zul::Error& e) {
        EXPECT_STREQ(e.what(), "Type mismatch in expression");
    }
}

TEST_F(CatalogTest, ReadingAMissingColumnNamesIt)
{
    // The catalog insists on NROSCRIPT alone when it opens. A missing DESCRI or SCRIPT is reported
    // when it is read.
    open(packet("<FIELD attrname=\"NROSCRIPT\" fieldtype=\"i4\"/>", row("1")));
    for (const std::string column : { "DESCRI", "SCRIPT" }) {
        try {
            (void)catalog.FieldText(column);
            ADD_FAILURE() << "read";
        } catch (const zul::Error& e) {
            EXPECT_EQ(std::string(e.what()), "cdsScript: Field '" + column + "' not found");
        }
    }
}

// The packet is read whatever its columns: without its key column every visible row is kept, in
// file order, and its values read (the catalog is what refuses such a file).
TEST_F(CatalogTest, PacketWithoutItsKeyColumnKeepsFileOrder)
{
    writeFile(path(),
        packet("<FIELD attrname=\"NUMERO\" fieldtype=\"i4\"/><FIELD attrname=\"DESCRI\" fieldtype=\"string\"/>",
            "<ROW NUMERO=\"3\" DESCRI=\"c\"/><ROW NUMERO=\"1\" DESCRI=\"a\" RowState=\"4\"/>"
            "<ROW NUMERO=\"2\" RowState=\"2\"/><ROW/>"));
    const auto table = readPacket();
    // keyColumn is an empty optional here, so it must be tested before it is dereferenced.
    EXPECT_FALSE(table->keyColumn());
    Numbers numbers, descriptions;
    for (const zul::DataPacket::Row row : table->takeRows()) {
        numbers.push_back(table->text(row, 0));
        descriptions.push_back(table->text(row, 1));
    }
    // The row numbered 2 is hidden by RowState 2, the one with RowState 4 stays, and the bare ROW
    // is kept and reads as empty. Sorting would have put 1 before 3.
    EXPECT_EQ(numbers, (Numbers { "3", "1", "" }));
    EXPECT_EQ(descriptions, (Numbers { "c", "a", "" }));
}

// The filter a selection is made with, over every comparison it reads: the rows it keeps, in
// file order.
TEST_F(CatalogTest, FilterGrammar)
{
    writeFile(path(),
        packet(catalogFields() + "<FIELD attrname=\"OUTRO\" fieldtype=\"i2\"/>",
            "<ROW NROSCRIPT=\"1\" OUTRO=\"1\"/><ROW NROSCRIPT=\"2\" OUTRO=\"5\"/><ROW NROSCRIPT=\"3\" OUTRO=\"0\"/>"
            "<ROW NROSCRIPT=\"4\"/>"));
    const auto table = readPacket();
    // The key's index in the column list, which is also what text expects as its second argument.
    const std::size_t number = *table->keyColumn();
    const std::vector<zul::DataPacket::Row> rows = table->takeRows();
    // Builds a new filter from the text on each call and tests every row, so a malformed filter
    // surfaces as an exception from this lambda.
    auto kept = [&](const std::string& filterText) {
        const zul::packet::RowFilter filter(filterText, *table);
        Numbers numbers;
        for (const zul::DataPacket::Row row : rows) {
            if (filter.keeps(row))
                numbers.push_back(table->text(row, number));
        }
        return numbers;
    };
    // Either side of a comparison may be a column or a number, names may stand in brackets and in
    // any letter case, and numbers may have decimals or an exponent. For NROSCRIPT < OUTRO the
    // rows compare 1 with 1, 2 with 5 and 3 with 0, so only row 2 is kept, and row 4 has no OUTRO
    // to compare.
    const std::pair<std::string, Numbers> cases[] = {
        { "(NROSCRIPT >= 2)", { "2", "3", "4" } },
        { "(NROSCRIPT<2)", { "1" } },
        { "(NROSCRIPT <= -1)", {} },
        { "(NROSCRIPT = 3)", { "3" } },
        { "(NROSCRIPT <> 3)", { "1", "2", "4" } },
        { "((nroscript > 2.5))", { "3", "4" } },
        { "( [NROSCRIPT] > 1e0 )", { "2", "3", "4" } },
        { "(NROSCRIPT > (2))", { "3", "4" } },
        { "(2 > NROSCRIPT)", { "1" } },
        { "(NROSCRIPT < OUTRO)", { "2" } }, // a row without OUTRO takes part in no comparison
        { "\t(NROSCRIPT\r\n>\n3)", { "4" } },
    };
    for (const auto& [filter, expected] : cases) {
        SCOPED_TRACE(filter);
        EXPECT_EQ(kept(filter), expected);
    }
    // The result of a comparison cannot be compared again, a minus sign must touch its number (-1
    // is accepted above, "- 2" is not), and there is no subtraction.
    EXPECT_THROW(kept("(NROSCRIPT > 2) > 1"), zul::Error);
    EXPECT_THROW(kept("(NROSCRIPT > - 2)"), zul::Error);
    EXPECT_THROW(kept("NROSCRIPT - 2"), zul::Error);
}

} // namespace
