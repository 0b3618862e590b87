#include "updater/script/ScriptSplitter.h"

#include <vector>

#include "common/Error.h"
#include "common/Text.h"
#include "updater/script/SqlText.h"

namespace zul {

namespace {

using Lex = SqlLex;

} // namespace

const std::string& markerError()
{
    static const std::string message = "SQL Parse Error:\r\n\r\nParameter name expected";
    return message;
}

const std::string& invalidCommentError()
{
    static const std::string message = "Invalid Comment";
    return message;
}

ScriptSplitter::ScriptSplitter(std::string_view text, std::string terminator)
    : text_(text), terminator_(std::move(terminator))
{
}

char ScriptSplitter::peek(std::size_t ahead) const
{
    const std::size_t at = pos_ + ahead;
    return at < text_.size() ? text_[at] : '\0';
}

bool ScriptSplitter::startsWith(std::string_view what) const
{
    return !what.empty() && text_.compare(pos_, what.size(), what) == 0;
}

bool ScriptSplitter::terminatorAt(std::size_t at) const
{
    return !terminator_.empty() && text_.compare(at, terminator_.size(), terminator_) == 0;
}

bool ScriptSplitter::skipLeading()
{
    for (;;) {
        while (!atEnd() && isSqlSpace(text_[pos_]))
            ++pos_;
        if (atEnd())
            return false;
        if (startsWith("/*")) {
            const std::size_t close = text_.find("*/", pos_ + 2);
            if (close == std::string_view::npos) {
                pos_ = text_.size();
                throw Error(invalidCommentError());
            }
            pos_ = close + 2;
            continue;
        }
        if (startsWith("--")) {
            while (!atEnd() && !isSqlLineEnd(text_[pos_]))
                ++pos_;
            continue;
        }
        if (startsWith(terminator_)) { // an empty statement
            pos_ += terminator_.size();
            statementStart_ = pos_;
            continue;
        }
        return true;
    }
}

// A line end (CR LF, LF or CR) goes into the statement as LF, the way isql reads its lines, so
// text spanning lines holds the same value whatever line ends the script was saved with.
void ScriptSplitter::copyLineEnd(std::string& out)
{
    pos_ += text_[pos_] == '\r' && peek(1) == '\n' ? 2 : 1;
    out += '\n';
}

// After the word END of a body: true (and past the ";") when only blanks, line ends and
// comments stand between it and a ";".
bool ScriptSplitter::endsBody()
{
    std::size_t at = pos_;
    while (at < text_.size()) {
        if (isSqlSpace(text_[at])) {
            ++at;
        } else if (text_.compare(at, 2, "/*") == 0) {
            const std::size_t close = text_.find("*/", at + 2);
            if (close == std::string_view::npos)
                return false;
            at = close + 2;
        } else if (text_.compare(at, 2, "--") == 0) {
            while (at < text_.size() && !isSqlLineEnd(text_[at]))
                ++at;
        } else {
            break;
        }
    }
    if (at < text_.size() && text_[at] == ';') {
        pos_ = at + 1;
        return true;
    }
    return false;
}

std::optional<std::string> ScriptSplitter::next()
{
    statementStart_ = pos_;
    while (skipLeading()) {
        std::string out;
        Lex lex = Lex::Plain;
        std::vector<std::string> names; // the first key words, for the routine header
        bool header = false;
        bool inBody = false;
        bool ended = false;
        char altClose = '\0';
        std::size_t altOpenedAt = 0;

        while (!atEnd() && !ended) {
            const char c = text_[pos_];
            switch (lex) {
            case Lex::Single:
            case Lex::Double: {
                if (isSqlLineEnd(c)) {
                    copyLineEnd(out);
                    break;
                }
                const char quote = lex == Lex::Single ? '\'' : '"';
                out += c;
                ++pos_;
                if (c == quote) {
                    if (peek() == quote) {
                        out += quote;
                        ++pos_;
                    } else {
                        lex = Lex::Plain;
                    }
                }
                break;
            }
            case Lex::AltQuote:
                // q'x...x': ends at the closing character followed by a quote, never at the
                // opening one.
                if (isSqlLineEnd(c)) {
                    copyLineEnd(out);
                    break;
                }
                out += c;
                ++pos_;
                if (c == altClose && peek() == '\'' && pos_ - 1 > altOpenedAt) {
                    out += '\'';
                    ++pos_;
                    lex = Lex::Plain;
                }
                break;
            case Lex::Block:
                if (c == '*' && peek(1) == '/') {
                    out += "*/";
                    pos_ += 2;
                    lex = Lex::Plain;
                } else if (isSqlLineEnd(c)) {
                    copyLineEnd(out);
                } else {
                    out += c;
                    ++pos_;
                }
                break;
            case Lex::Line:
                if (isSqlLineEnd(c)) {
                    lex = Lex::Plain;
                    copyLineEnd(out);
                } else {
                    out += c;
                    ++pos_;
                }
                break;
            case Lex::Plain:
                if (!inBody && startsWith(terminator_)) {
                    pos_ += terminator_.size();
                    ended = true;
                } else if (isSqlLineEnd(c)) {
                    copyLineEnd(out);
                } else if (c == '/' && peek(1) == '*') {
                    out += "/*";
                    pos_ += 2;
                    lex = Lex::Block;
                } else if (c == '-' && peek(1) == '-') {
                    out += "--";
                    pos_ += 2;
                    lex = Lex::Line;
                } else if (c == '\'' && pos_ + 1 < text_.size() && pos_ > 0 &&
                           (text_[pos_ - 1] == 'q' || text_[pos_ - 1] == 'Q')) {
                    out += c;
                    out += peek(1);
                    altClose = altQuoteClose(peek(1));
                    altOpenedAt = pos_ + 1;
                    pos_ += 2;
                    lex = Lex::AltQuote;
                } else if (c == '\'') {
                    out += c;
                    ++pos_;
                    lex = Lex::Single;
                } else if (c == '"') {
                    out += c;
                    ++pos_;
                    lex = Lex::Double;
                } else if (isSqlNameChar(c) && (out.empty() || !isSqlNameChar(out.back()))) {
                    // A word stops where the terminator begins, "END$$" or "CATEGORIA" under GO
                    // alike: isql looks for it at every character outside quotes and comments.
                    std::size_t end = pos_;
                    while (end < text_.size() && isSqlNameChar(text_[end]) && !terminatorAt(end))
                        ++end;
                    const std::string_view run = text_.substr(pos_, end - pos_);
                    const std::string name = upperAscii(run);
                    out.append(run);
                    pos_ = end;
                    if (names.size() < 4) {
                        names.push_back(name);
                        header = isRoutineHeader(names);
                    }
                    if (header && terminator_ == ";" && name == "AS") {
                        // From here on the ";" belong to the body; it ends at END followed by ";".
                        inBody = true;
                    } else if (inBody && name == "END" && endsBody()) {
                        ended = true;
                    }
                } else {
                    out += c;
                    ++pos_;
                }
                break;
            }
        }

        while (!out.empty() && isSqlSpace(out.back()))
            out.pop_back();
        if (!out.empty())
            return out;
    }
    return std::nullopt;
}

MarkedStatement replaceMarkers(std::string_view statement)
{
    MarkedStatement result;
    result.sql.reserve(statement.size());
    SqlLexer lexer(statement);
    std::size_t pos = 0;
    while (pos < statement.size()) {
        // Quoted text and comments are copied as they are.
        std::size_t end = lexer.state() != SqlLex::Plain ? lexer.skip(pos) : pos + lexer.enter(pos);
        if (end != pos) {
            result.sql.append(statement.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const char c = statement[pos];
        if (c == '?')
            throw Error(markerError());
        if (c == ':') {
            end = pos + 1;
            while (end < statement.size() && isSqlNameChar(statement[end]))
                ++end;
            if (end == pos + 1)
                throw Error(markerError());
            result.sql += '?';
            ++result.markers;
            pos = end;
            continue;
        }
        result.sql += c;
        ++pos;
    }
    return result;
}

} // namespace zul
