/*
 * Checks UTF-8 helpers that decode, encode, validate and count characters, and that read
 * Windows-1252 text as UTF-8. Offsets and lengths are bytes, counts are characters, and a decoded
 * length of 0 reports a malformed sequence. The tests share no state and can run in any order.
 */
#include "common/CodePage.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

TEST(CodePageTest, DecodesOnlyWellFormedSequences)
{
    struct Case {
        std::string_view bytes;
        char32_t code;
        size_t length;
    };
    const Case cases[] = {
        { "A", U'A', 1 },
        { "\xC3\xA9", U'\u00E9', 2 },
        { "\xE2\x82\xAC", U'\u20AC', 3 },
        { "\xF0\x9F\x98\x80", U'\U0001F600', 4 },
        { "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4 },
        // Windows-1252 bytes, overlong forms, surrogates, beyond U+10FFFF, cut short.
        { "\xE9", 0, 0 },
        { "\xC0\xAF", 0, 0 },
        { "\xE0\x80\xAF", 0, 0 },
        { "\xED\xA0\x80", 0, 0 },
        { "\xF4\x90\x80\x80", 0, 0 },
        { "\xE2\x82", 0, 0 },
        { "\x80", 0, 0 },
    };
    for (const Case& c : cases) {
        const Utf8Char decoded = decodeUtf8(c.bytes, 0);
        EXPECT_EQ(decoded.code, c.code) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(CodePageTest, EncodesWhatItDecodesAtEachLengthsEdges)
{
    // After NUL, the values pair the last code of one length with the first of the next: U+007F
    // takes one byte, U+0080 two.
    for (const char32_t code :
        { U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF' }) {
        // The leading "x" shows that encoding appends to existing text, and it makes decoding
        // start at offset 1.
        std::string utf8 = "x";
        appendUtf8(utf8, code);
        const Utf8Char decoded = decodeUtf8(utf8, 1);
        EXPECT_EQ(decoded.code, code);
        EXPECT_EQ(decoded.length, utf8.size() - 1);
    }
    std::string euro;
    appendUtf8(euro, U'\u20AC');
    EXPECT_EQ(euro, "\xE2\x82\xAC");
}

TEST(CodePageTest, FindsTheFirstByteThatIsNotUtf8)
{
    EXPECT_EQ(firstInvalidUtf8(""), 0u);
    // Valid text gives its size: 1 + 2 + 1 + 1 + 5 = 10 bytes.
    EXPECT_EQ(firstInvalidUtf8("S\xC3\xA3o Paulo"), 10u);
    // The byte E9 at index 5 would open a three-byte sequence, but a space follows it.
    EXPECT_EQ(firstInvalidUtf8("S\xC3\xA3o \xE9 \xC3\xA9"), 5u);
    EXPECT_EQ(firstInvalidUtf8("ab\xE2\x82"), 2u);
    EXPECT_TRUE(isValidUtf8("S\xC3\xA3o"));
    EXPECT_FALSE(isValidUtf8("S\xE3o"));
}

TEST(CodePageTest, ReadsTextThatIsNotUtf8AsWindows1252)
{
    EXPECT_EQ(asUtf8("S\xC3\xA3o"), "S\xC3\xA3o");
    EXPECT_EQ(asUtf8("S\xE3o \x80"), "S\xC3\xA3o \xE2\x82\xAC");
    EXPECT_EQ(asUtf8(""), "");
}

TEST(CodePageTest, CountsAndSkipsCharactersNotBytes)
{
    const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a é € 😀 z
    EXPECT_EQ(utf8Length(text), 5u);
    EXPECT_EQ(utf8Length(""), 0u);
    EXPECT_EQ(utf8Advance(text, 0, 0), 0u);
    EXPECT_EQ(utf8Advance(text, 0, 2), 3u);
    // From byte 1, three characters take 2 + 3 + 4 bytes, which ends at 10.
    EXPECT_EQ(utf8Advance(text, 1, 3), 10u);
    EXPECT_EQ(utf8Advance(text, 0, 99), text.size());
    // A stray byte is one character; a cut sequence at the end does not reach past the text.
    EXPECT_EQ(utf8Advance("\xE9x\xE2\x82", 0, 2), 2u);
    EXPECT_EQ(utf8Advance("\xE9x\xE2\x82", 0, 9), 4u);
}

} // namespace
} // namespace zul
