#pragma once

// Character rules shared by everything that reads script text: the splitter, the statement
// classifier and zulpack's pre-publication check must agree on them.

#include <string>
#include <string_view>

namespace zul {

// Letters, digits, "_", "$" and the bytes of non-ASCII characters make up names and key words.
inline bool isSqlNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$'
        || u >= 0x80;
}

// The text with its ASCII letters upper-cased; other bytes stay as they are.
inline std::string upperAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// Where a reader of script text stands: plain text, '...', "...", q'x...x', /* */ or -- text.
enum class SqlLex { Plain, Single, Double, AltQuote, Block, Line };

// The character that closes q'x...x' text opened with x: {, (, [ and < close with their pair.
inline char altQuoteClose(char open)
{
    switch (open) {
    case '{':
        return '}';
    case '(':
        return ')';
    case '[':
        return ']';
    case '<':
        return '>';
    default:
        return open;
    }
}

} // namespace zul
