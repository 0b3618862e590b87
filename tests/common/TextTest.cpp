#include "common/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>

namespace zul {
namespace {

TEST(TextTest, TrimRemovesOnlyTheGivenBlanksAtTheEnds)
{
    struct Case {
        std::string_view text;
        std::string_view blanks;
        std::string_view expected;
    };
    // The same "\r\nvalor\r\n" loses its line ends with kWhitespace and keeps them with kSpaceTab.
    // A zero byte is in neither set; the length of 3 is given because a view made from the bare
    // literal would stop at the first zero.
    const Case cases[] = {
        { "", kWhitespace, "" },
        { " \t\r\n \t", kWhitespace, "" },
        { "  a b  ", kWhitespace, "a b" },
        { "\r\nvalor\r\n", kWhitespace, "valor" },
        { "\r\nvalor\r\n", kSpaceTab, "\r\nvalor\r\n" },
        { "\t x \t", kSpaceTab, "x" },
        { " \xC3\xA9 ", kSpaceTab, "\xC3\xA9" },
        { std::string_view("\0a\0", 3), kWhitespace, std::string_view("\0a\0", 3) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim(c.text, c.blanks), c.expected) << '"' << c.text << '"';
}

TEST(TextTest, TrimEndKeepsTheStart)
{
    EXPECT_EQ(trimEnd("  CHAR   ", " "), "  CHAR");
    EXPECT_EQ(trimEnd("   ", " "), "");
    EXPECT_EQ(trimEnd("", " "), "");
    // Without a second argument the blanks include CR and LF.
    EXPECT_EQ(trimEnd("a\r\n"), "a");
}

TEST(TextTest, TrimControlsRemovesEveryByteUpToSpaceAndNothingAbove)
{
    // Everything from 0x00 to 0x20 goes at the ends, while 0x7F stays although it is a control
    // character too.
    EXPECT_EQ(trimControls(std::string_view("\0\x01\x1F \tsrv\x7F\x20\n", 10)), "srv\x7F");
    EXPECT_EQ(trimControls(std::string_view("\0 \x1F", 3)), "");
    // 0xA0 is negative where char is signed, so a signed comparison with the space would wrongly
    // trim it.
    EXPECT_EQ(trimControls("\xA0x\xA0"), "\xA0x\xA0");
    EXPECT_EQ(trimControls(""), "");
}

TEST(TextTest, AsciiCaseLeavesEveryOtherByteAlone)
{
    // "Ação Ü" in UTF-8 and "Ç" in Windows-1252: none of their bytes is an ASCII letter.
    const std::string_view mixed = "A\xC3\xA7\xC3\xA3o \xC3\x9C z\xC7@[`{";
    // The last four characters are the neighbours of the letter ranges: '@' and '[' around A-Z,
    // '`' and '{' around a-z. A range that is off by one would change one of them.
    EXPECT_EQ(upperAscii(mixed), "A\xC3\xA7\xC3\xA3O \xC3\x9C Z\xC7@[`{");
    EXPECT_EQ(lowerAscii(mixed), "a\xC3\xA7\xC3\xA3o \xC3\x9C z\xC7@[`{");
    EXPECT_EQ(upperAscii(""), "");
}

TEST(TextTest, ComparisonsIgnoreOnlyAsciiCase)
{
    // One row serves three functions: b is compared with the whole of a, then as its start, then
    // as its end.
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
        bool startsWith;
        bool endsWith;
    };
    // An empty b is the start and the end of any text, but equals only an empty one. A b longer
    // than a matches nowhere, as with "ab" and "abc", and must not be read past the end of a.
    const Case cases[] = {
        { "", "", true, true, true },
        { "abc", "", false, true, true },
        { "", "a", false, false, false },
        { "Content-Length", "content-length", true, true, true },
        { "HTTP/1.1 200", "http/", false, true, false },
        { "Script.SQL", ".sql", false, false, true },
        { "ab", "abc", false, false, false },
        // Bytes of accented letters differ by case; they are not ASCII and must not match.
        { "\xC3\x89", "\xC3\xA9", false, false, false },
        { "\xC9", "\xE9", false, false, false },
        // '@' and '`' sit next to the letters and are not their case forms.
        { "@[", "`{", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(startsWithNoCase(c.a, c.b), c.startsWith);
        EXPECT_EQ(endsWithNoCase(c.a, c.b), c.endsWith);
    }
}

TEST(TextTest, WholeNumbersAreStrictAndWithinRange)
{
    struct Case {
        std::string_view text;
        long long min;
        long long max;
        Sign sign;
        std::optional<long long> expected;
    };
    // An empty optional, named so that the refused rows are easy to tell from those that expect 0.
    const std::optional<long long> none;
    // Leading zeros do not count towards the size, so a text with more digits than a long long can
    // hold may still be 443. Sign::None refuses both signs, even where the range has negative
    // numbers. The size of LLONG_MIN is one above LLONG_MAX, so its digits cannot be gathered in a
    // positive long long and negated afterwards.
    const Case cases[] = {
        { "0", 0, 10, Sign::Optional, 0 },
        { "0042", 0, 100, Sign::Optional, 42 },
        { "000000000000000000000000443", 1, 65535, Sign::Optional, 443 },
        { "+7", -10, 10, Sign::Optional, 7 },
        { "-7", -10, 10, Sign::Optional, -7 },
        { "-0", 0, 10, Sign::Optional, 0 },
        { "-7", -10, 10, Sign::None, none },
        { "+7", -10, 10, Sign::None, none },
        // Nothing, a sign alone, two signs, blanks and other characters are no number.
        { "", 0, 10, Sign::Optional, none },
        { "+", 0, 10, Sign::Optional, none },
        { "-", 0, 10, Sign::Optional, none },
        { "+-1", -10, 10, Sign::Optional, none },
        { "--1", -10, 10, Sign::Optional, none },
        { " 1", 0, 10, Sign::Optional, none },
        { "1 ", 0, 10, Sign::Optional, none },
        { "1a", 0, 10, Sign::Optional, none },
        { "0x10", 0, 100, Sign::Optional, none },
        { "1.0", 0, 10, Sign::Optional, none },
        { "\xD9\xA1", 0, 10, Sign::Optional, none }, // ARABIC-INDIC DIGIT ONE
        // The range's ends are inside it.
        { "2147483647", INT_MIN, INT_MAX, Sign::Optional, INT_MAX },
        { "-2147483648", INT_MIN, INT_MAX, Sign::Optional, INT_MIN },
        { "2147483648", INT_MIN, INT_MAX, Sign::Optional, none },
        { "-2147483649", INT_MIN, INT_MAX, Sign::Optional, none },
        { "11", 0, 10, Sign::Optional, none },
        // Numbers too large for any integer are out of range, never wrapped or clamped.
        { "9223372036854775807", 0, LLONG_MAX, Sign::None, LLONG_MAX },
        { "9223372036854775808", 0, LLONG_MAX, Sign::None, none },
        { "-9223372036854775808", LLONG_MIN, 0, Sign::Optional, LLONG_MIN },
        { "-9223372036854775809", LLONG_MIN, 0, Sign::Optional, none },
        { "99999999999999999999999999", LLONG_MIN, LLONG_MAX, Sign::Optional, none },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseWholeNumber(c.text, c.min, c.max, c.sign), c.expected) << '"' << c.text << '"';
}

TEST(TextTest, IsDigitsWantsAtLeastOneDigitAndNothingElse)
{
    // Stricter than parseWholeNumber with Sign::Optional, which takes "+1". There is no limit on
    // length here, so a true result does not mean that the number fits an integer.
    EXPECT_TRUE(isDigits("0123456789"));
    EXPECT_FALSE(isDigits(""));
    EXPECT_FALSE(isDigits("+1"));
    EXPECT_FALSE(isDigits("12 "));
}

TEST(TextTest, SplitLinesTakesEveryLineEndAsOne)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::string_view text;
        Lines lines;
    };
    // A text with n line ends gives n + 1 lines, so even an empty text has one and a final line
    // end leaves an empty last line. "\r\r\n\n" holds three ends, CR, CR LF and LF, and gives four
    // empty lines.
    const Case cases[] = {
        { "", { "" } },
        { "a", { "a" } },
        { "a\r\nb\nc\rd", { "a", "b", "c", "d" } },
        { "a\r\n", { "a", "" } },
        // LF CR is two line ends, CR LF only one.
        { "a\n\rb", { "a", "", "b" } },
        { "\r\r\n\n", { "", "", "", "" } },
        { "  \xC3\xA9 \t", { "  \xC3\xA9 \t" } },
    };
    // PrintToString escapes control characters, so a failure message shows which line ends the
    // text had.
    for (const Case& c : cases)
        EXPECT_EQ(splitLines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
    // Joining the lines gives the text back with every line end as CR LF.
    EXPECT_EQ(joinCrLf(splitLines("a\nb\rc\r\n")), "a\r\nb\r\nc\r\n");
}

TEST(TextTest, JoinPutsTheSeparatorOnlyBetweenParts)
{
    // No parts and one empty part both join to "", so joining cannot always be undone:
    // splitLines("") gives one empty line, never none.
    EXPECT_EQ(joinCrLf({}), "");
    EXPECT_EQ(joinCrLf({ "" }), "");
    EXPECT_EQ(joinCrLf({ "a" }), "a");
    // Three parts get two separators, and the empty one in the middle keeps its place, so they
    // stand side by side.
    EXPECT_EQ(joinCrLf({ "a", "", "b" }), "a\r\n\r\nb");
    EXPECT_EQ(join({ "x", "y" }, ";"), "x;y");
}

// The one text of a limit's size in the messages of the download, the catalog and the ZIP entries.
TEST(TextTest, SizeTextGivesWholeMegabytesAsMbAndAnythingElseInBytes)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        { 0, "0 MB" },
        { 1, "1 bytes" },
        { 1048575, "1048575 bytes" },
        { 1048576, "1 MB" },
        { 1048577, "1048577 bytes" },
        { std::uint64_t(512) << 20, "512 MB" },
        { (std::uint64_t(4095) << 20) + 512, "4293919232 bytes" },
        { UINT64_MAX, "18446744073709551615 bytes" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(sizeText(bytes), text) << bytes;
}

// The password of a URL's user information goes, the rest stays. A password typed with "/", "?"
// or "#" unencoded (no URL, but what a site may write) goes as well.
TEST(TextTest, WithoutPasswordKeepsTheUserAndTheRest)
{
    const std::pair<const char*, const char*> cases[] = {
        { "http://ana:segredo@host/", "http://ana@host/" },
        { "https://ana:s%40g@[::1]:8443/web/", "https://ana@[::1]:8443/web/" },
        { "http://ana:se/gr#do@host:8080/web/", "http://ana@host:8080/web/" },
        { "http://ana:s?g/r@e@host/a@b/", "http://ana@host/a@b/" },
        { "http://host:8080/a@b/", "http://host:8080/a@b/" },
        { "http://[::1]:8080/a@b", "http://[::1]:8080/a@b" },
        { "http://host:/a@b", "http://host:/a@b" },
        { "http://", "http://" },
        { "sem esquema", "sem esquema" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(withoutPassword(in), out) << in;
}

} // namespace
} // namespace zul
