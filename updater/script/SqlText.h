#pragma once

// Character rules shared by everything that reads script text: the splitter, the statement
// classifier and zulpack's pre-publication check must agree on them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// Letters, digits, "_", "$" and the bytes of non-ASCII characters make up names and key words.
inline bool isSqlNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$'
        || u >= 0x80;
}

// Line ends of script text.
inline bool isSqlLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// What separates the words of script text: blanks and line ends.
inline bool isSqlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || isSqlLineEnd(c);
}

// Whether the first (upper-cased) words of a statement are CREATE, ALTER, RECREATE or
// CREATE OR ALTER of a PROCEDURE or TRIGGER: a statement whose body holds statements of its own.
inline bool isRoutineHeader(const std::vector<std::string>& words)
{
    const auto routine
        = [&words](std::size_t i) { return i < words.size() && (words[i] == "PROCEDURE" || words[i] == "TRIGGER"); };
    if (!words.empty() && (words[0] == "CREATE" || words[0] == "ALTER" || words[0] == "RECREATE") && routine(1))
        return true;
    return words.size() >= 3 && words[0] == "CREATE" && words[1] == "OR" && words[2] == "ALTER" && routine(3);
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

// Follows statement text knowing when it stands inside quoted text or a comment; what plain text
// means is the caller's. At a plain position enter() tells whether a quote or comment opens
// there; inside one, skip() moves over it.
class SqlLexer {
public:
    explicit SqlLexer(std::string_view text)
        : text_(text)
    {
    }

    SqlLex state() const { return lex_; }

    // At `pos` in plain text: the length of the quote or comment opener there (the state is then
    // the one it opens), or 0.
    std::size_t enter(std::size_t pos)
    {
        const char c = text_[pos];
        if (c == '\'' && pos > 0 && pos + 1 < text_.size() && (text_[pos - 1] == 'q' || text_[pos - 1] == 'Q')) {
            altClose_ = altQuoteClose(text_[pos + 1]);
            altOpenedAt_ = pos + 1;
            lex_ = SqlLex::AltQuote;
            return 2;
        }
        if (c == '\'' || c == '"') {
            lex_ = c == '\'' ? SqlLex::Single : SqlLex::Double;
            return 1;
        }
        if ((c == '/' && at(pos + 1) == '*') || (c == '-' && at(pos + 1) == '-')) {
            lex_ = c == '/' ? SqlLex::Block : SqlLex::Line;
            return 2;
        }
        return 0;
    }

    // Inside quoted text or a comment at `pos`: just after its close (the state is plain again),
    // or the end of the text. A doubled quote stays text; a -- comment ends after its line end.
    std::size_t skip(std::size_t pos)
    {
        while (pos < text_.size() && lex_ != SqlLex::Plain) {
            const char c = text_[pos];
            switch (lex_) {
            case SqlLex::Single:
            case SqlLex::Double: {
                const char quote = lex_ == SqlLex::Single ? '\'' : '"';
                if (c != quote) {
                    const std::size_t close = text_.find(quote, pos);
                    pos = close == std::string_view::npos ? text_.size() : close;
                    break;
                }
                if (at(pos + 1) == quote)
                    ++pos;
                else
                    lex_ = SqlLex::Plain;
                ++pos;
                break;
            }
            case SqlLex::AltQuote:
                if (c == altClose_ && at(pos + 1) == '\'' && pos > altOpenedAt_) {
                    lex_ = SqlLex::Plain;
                    ++pos;
                }
                ++pos;
                break;
            case SqlLex::Block:
                if (c == '*' && at(pos + 1) == '/') {
                    lex_ = SqlLex::Plain;
                    ++pos;
                }
                ++pos;
                break;
            case SqlLex::Line:
                if (isSqlLineEnd(c))
                    lex_ = SqlLex::Plain;
                ++pos;
                break;
            case SqlLex::Plain:
                break;
            }
        }
        return pos;
    }

    // At `pos` in plain text where a /* */ or -- comment opens (commentAt): just after it, a --
    // comment's line end included, with the state plain again; the end of the text for a /* */
    // never closed, the state then staying Block.
    bool commentAt(std::size_t pos) const
    {
        return (text_[pos] == '/' && at(pos + 1) == '*') || (text_[pos] == '-' && at(pos + 1) == '-');
    }
    std::size_t skipComment(std::size_t pos) { return skip(pos + enter(pos)); }

private:
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    std::string_view text_;
    SqlLex lex_ = SqlLex::Plain;
    char altClose_ = '\0';
    std::size_t altOpenedAt_ = 0;
};

} // namespace zul
