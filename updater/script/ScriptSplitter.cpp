#include "updater/script/ScriptSplitter.h"

#include <algorithm>

#include "common/Error.h"

namespace zul {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool isSpace(char c)
{
    return isBlank(c) || isLineEnd(c);
}

// Letters, digits, "_", "$" and the bytes of non-ASCII characters make up names and key words.
bool isNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// The key word a written word stands for: its leading name characters, upper-cased, so that
// "select*" still reads as SELECT.
std::string keyword(std::string_view word)
{
    std::size_t n = 0;
    while (n < word.size() && isNameChar(word[n]))
        ++n;
    return upper(word.substr(0, n));
}

bool isRoutine(const std::string& word)
{
    return word == "PROCEDURE" || word == "TRIGGER";
}

// CREATE / ALTER / RECREATE / CREATE OR ALTER followed by PROCEDURE or TRIGGER.
bool isRoutineHeader(const std::vector<std::string>& names)
{
    if (names.size() >= 2 && (names[0] == "CREATE" || names[0] == "ALTER" || names[0] == "RECREATE") &&
        isRoutine(names[1]))
        return true;
    return names.size() >= 4 && names[0] == "CREATE" && names[1] == "OR" && names[2] == "ALTER" &&
           isRoutine(names[3]);
}

enum class Lex { Plain, Single, Double, Block, Line };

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

bool ScriptSplitter::skipLeading()
{
    for (;;) {
        while (!atEnd() && isSpace(text_[pos_]))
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
            while (!atEnd() && !isLineEnd(text_[pos_]))
                ++pos_;
            continue;
        }
        if (startsWith(terminator_)) { // an empty statement
            pos_ += terminator_.size();
            continue;
        }
        return true;
    }
}

void ScriptSplitter::copyLineEnd(std::string& out)
{
    if (text_[pos_] == '\r' && peek(1) == '\n') {
        out += "\r\n";
        pos_ += 2;
    } else {
        out += text_[pos_];
        ++pos_;
    }
}

// At the start of a line: leaves out the blank lines that follow.
void ScriptSplitter::skipBlankLines()
{
    for (;;) {
        std::size_t at = pos_;
        while (at < text_.size() && isBlank(text_[at]))
            ++at;
        if (at >= text_.size()) {
            pos_ = at;
            return;
        }
        if (!isLineEnd(text_[at]))
            return;
        pos_ = at + ((text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n') ? 2 : 1);
    }
}

std::optional<std::string> ScriptSplitter::next()
{
    while (skipLeading()) {
        std::string out;
        Lex lex = Lex::Plain;
        std::vector<std::string> names; // the first key words, for the routine header
        bool header = false;
        bool inBody = false;
        bool ended = false;

        while (!atEnd() && !ended) {
            const char c = text_[pos_];
            switch (lex) {
            case Lex::Single:
            case Lex::Double: {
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
            case Lex::Block:
                if (c == '*' && peek(1) == '/') {
                    out += "*/";
                    pos_ += 2;
                    lex = Lex::Plain;
                } else if (isLineEnd(c)) {
                    copyLineEnd(out);
                    skipBlankLines();
                } else {
                    out += c;
                    ++pos_;
                }
                break;
            case Lex::Line:
                if (isLineEnd(c)) {
                    lex = Lex::Plain;
                    copyLineEnd(out);
                    skipBlankLines();
                } else {
                    out += c;
                    ++pos_;
                }
                break;
            case Lex::Plain:
                if (!inBody && startsWith(terminator_)) {
                    pos_ += terminator_.size();
                    ended = true;
                } else if (isLineEnd(c)) {
                    copyLineEnd(out);
                    skipBlankLines();
                } else if (c == '/' && peek(1) == '*') {
                    out += "/*";
                    pos_ += 2;
                    lex = Lex::Block;
                } else if (c == '-' && peek(1) == '-') {
                    out += "--";
                    pos_ += 2;
                    lex = Lex::Line;
                } else if (c == '\'') {
                    out += c;
                    ++pos_;
                    lex = Lex::Single;
                } else if (c == '"') {
                    out += c;
                    ++pos_;
                    lex = Lex::Double;
                } else if (isNameChar(c) && (out.empty() || !isNameChar(out.back()))) {
                    std::size_t end = pos_;
                    while (end < text_.size() && isNameChar(text_[end]))
                        ++end;
                    const std::string_view run = text_.substr(pos_, end - pos_);
                    const std::string name = upper(run);
                    out.append(run);
                    pos_ = end;
                    if (names.size() < 4) {
                        names.push_back(name);
                        header = isRoutineHeader(names);
                    }
                    if (header && terminator_ == ";" && name == "AS") {
                        // From here on the ";" belong to the body; it ends at END followed by ";".
                        inBody = true;
                    } else if (inBody && name == "END") {
                        std::size_t at = pos_;
                        while (at < text_.size() && isSpace(text_[at]))
                            ++at;
                        if (at < text_.size() && text_[at] == ';') {
                            pos_ = at + 1;
                            ended = true;
                        }
                    }
                } else {
                    out += c;
                    ++pos_;
                }
                break;
            }
        }

        while (!out.empty() && isSpace(out.back()))
            out.pop_back();
        if (!out.empty())
            return out;
    }
    return std::nullopt;
}

std::vector<std::string> firstWords(std::string_view statement, std::size_t limit)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (words.size() < limit) {
        while (pos < statement.size() && isSpace(statement[pos]))
            ++pos;
        if (pos >= statement.size())
            break;
        std::size_t end = pos;
        while (end < statement.size() && !isSpace(statement[end]))
            ++end;
        words.emplace_back(statement.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

StatementInfo classifyStatement(std::string_view statement)
{
    const std::vector<std::string> words = firstWords(statement, 5);
    std::vector<std::string> keys;
    keys.reserve(words.size());
    for (const std::string& w : words)
        keys.push_back(keyword(w));
    const auto key = [&keys](std::size_t i) { return i < keys.size() ? keys[i] : std::string(); };

    StatementInfo info;
    const std::string first = key(0);
    const auto unsupported = [&info](std::string name) {
        info.kind = StatementKind::Unsupported;
        info.argument = std::move(name);
        return info;
    };

    if (first == "EXECUTE") {
        info.keepMarkers = key(1) == "BLOCK";
        return info;
    }
    if (first == "CREATE" && (key(1) == "DATABASE" || key(1) == "SCHEMA"))
        return unsupported("CREATE " + key(1));
    if (first == "DROP" && key(1) == "DATABASE")
        return unsupported("DROP DATABASE");
    if (first == "CREATE" || first == "ALTER" || first == "RECREATE" || first == "DROP" || first == "DECLARE" ||
        first == "GRANT" || first == "REVOKE") {
        info.kind = StatementKind::Ddl;
        return info;
    }
    if (first == "CONNECT" || first == "RECONNECT" || first == "INPUT" || first == "SAVEPOINT" ||
        first == "RELEASE" || first == "BATCH")
        return unsupported(first);
    if (first == "COMMIT" || first == "ROLLBACK") {
        std::size_t i = 1;
        if (key(i) == "WORK")
            ++i;
        if (key(i) == "RETAINING") {
            info.retaining = true;
            ++i;
        }
        if (i < keys.size())
            return unsupported(first + " " + key(1)); // ROLLBACK TO SAVEPOINT, COMMIT TRANSACTION ...
        info.kind = first == "COMMIT" ? StatementKind::Commit : StatementKind::Rollback;
        return info;
    }
    if (first == "SET") {
        const std::string second = key(1);
        if (second == "GENERATOR") {
            info.kind = StatementKind::Ddl;
        } else if (second == "STATISTICS") {
            if (key(2) == "INDEX")
                info.kind = StatementKind::Ddl;
            else if (key(2) == "ON" || key(2) == "OFF")
                info.kind = StatementKind::NoEffect;
        } else if (second == "TERM") {
            info.kind = StatementKind::SetTerm;
            info.argument = words.size() > 2 ? words[2] : std::string();
        } else if (second == "AUTODDL") {
            info.kind = StatementKind::SetAutoDdl;
            info.argument = key(2);
        } else if (second == "SQL" && key(2) == "DIALECT") {
            info.kind = StatementKind::SetDialect;
            info.argument = words.size() > 3 ? words[3] : std::string();
        } else if (second == "NAMES" || second == "TRANSACTION") {
            info.kind = StatementKind::NoEffect;
        }
        return info;
    }
    // INSERT, UPDATE, DELETE, SELECT, WITH, TRUNCATE and whatever is not named above.
    return info;
}

MarkedStatement replaceMarkers(std::string_view statement)
{
    MarkedStatement result;
    result.sql.reserve(statement.size());
    Lex lex = Lex::Plain;
    std::size_t pos = 0;
    const auto at = [&statement](std::size_t i) { return i < statement.size() ? statement[i] : '\0'; };
    while (pos < statement.size()) {
        const char c = statement[pos];
        switch (lex) {
        case Lex::Single:
        case Lex::Double: {
            const char quote = lex == Lex::Single ? '\'' : '"';
            result.sql += c;
            ++pos;
            if (c == quote) {
                if (at(pos) == quote) {
                    result.sql += quote;
                    ++pos;
                } else {
                    lex = Lex::Plain;
                }
            }
            break;
        }
        case Lex::Block:
            if (c == '*' && at(pos + 1) == '/') {
                result.sql += "*/";
                pos += 2;
                lex = Lex::Plain;
            } else {
                result.sql += c;
                ++pos;
            }
            break;
        case Lex::Line:
            if (isLineEnd(c))
                lex = Lex::Plain;
            result.sql += c;
            ++pos;
            break;
        case Lex::Plain:
            if (c == '\'') {
                lex = Lex::Single;
            } else if (c == '"') {
                lex = Lex::Double;
            } else if (c == '/' && at(pos + 1) == '*') {
                result.sql += "/*";
                pos += 2;
                lex = Lex::Block;
                continue;
            } else if (c == '-' && at(pos + 1) == '-') {
                result.sql += "--";
                pos += 2;
                lex = Lex::Line;
                continue;
            } else if (c == '?') {
                throw Error(markerError());
            } else if (c == ':') {
                std::size_t end = pos + 1;
                while (end < statement.size() && isNameChar(statement[end]))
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
            break;
        }
    }
    return result;
}

} // namespace zul
