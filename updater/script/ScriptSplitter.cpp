#include "updater/script/ScriptSplitter.h"

#include <algorithm>
#include <vector>

#include "common/Error.h"
#include "common/Text.h"
#include "updater/script/SqlText.h"
#include "updater/script/StatementClass.h"

namespace zul {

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
    : text_(text)
    , terminator_(std::move(terminator))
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
    SqlLexer lexer(text_);
    for (;;) {
        while (!atEnd() && isSqlSpace(text_[pos_]))
            ++pos_;
        if (atEnd())
            return false;
        if (lexer.commentAt(pos_)) {
            pos_ = lexer.skipComment(pos_);
            if (lexer.state() == SqlLex::Block)
                throw Error(invalidCommentError());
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

// The text from pos_ to `end` into the statement, its line ends as copyLineEnd writes them: a CR
// before an LF is left out (the LF is written, here or by whoever copies it), any other CR is LF.
void ScriptSplitter::copyText(std::size_t end, std::string& out)
{
    while (pos_ < end) {
        const std::size_t cr = std::min(text_.find('\r', pos_), end);
        out.append(text_.substr(pos_, cr - pos_));
        pos_ = cr;
        if (pos_ < end) {
            if (peek(1) != '\n')
                out += '\n';
            ++pos_;
        }
    }
}

// Quoted text or a comment that the lexer has just entered: its opener as written (q'x's x may
// be any character), then the rest up to its close.
void ScriptSplitter::copyQuoted(SqlLexer& lexer, std::size_t opener, std::string& out)
{
    out.append(text_.substr(pos_, opener));
    pos_ += opener;
    copyText(lexer.skip(pos_), out);
}

// After the word END of a body: true (and past the ";") when only blanks, line ends and
// comments stand between it and a ";".
bool ScriptSplitter::endsBody()
{
    SqlLexer lexer(text_);
    std::size_t at = pos_;
    for (;;) {
        while (at < text_.size() && isSqlSpace(text_[at]))
            ++at;
        if (at >= text_.size() || !lexer.commentAt(at))
            break;
        at = lexer.skipComment(at);
        if (lexer.state() == SqlLex::Block)
            return false;
    }
    if (at < text_.size() && text_[at] == ';') {
        pos_ = at + 1;
        return true;
    }
    return false;
}

// A word of plain text. It stops where the terminator begins, "END$$" or "CATEGORIA" under GO
// alike: isql looks for it at every character outside quotes and comments. True when the word
// ends the statement: the END of a routine's body followed by ";".
bool ScriptSplitter::readWord(Statement& statement)
{
    std::size_t end = pos_;
    while (end < text_.size() && isSqlNameChar(text_[end]) && !terminatorAt(end))
        ++end;
    const std::string_view run = text_.substr(pos_, end - pos_);
    statement.text.append(run);
    pos_ = end;
    const std::string name = upperAscii(run);
    if (statement.words.size() < 4) {
        statement.words.push_back(name);
        statement.routine = isRoutineHeader(statement.words);
    }
    if (statement.routine && terminator_ == ";" && name == "AS") {
        // From here on the ";" belong to the body; it ends at END followed by ";".
        statement.inBody = true;
        return false;
    }
    return statement.inBody && name == "END" && endsBody();
}

// One statement from pos_ (past its leading blanks and comments) to just after its terminator.
std::string ScriptSplitter::readStatement()
{
    Statement statement;
    std::string& out = statement.text;
    SqlLexer lexer(text_);
    while (!atEnd()) {
        const char c = text_[pos_];
        if (!statement.inBody && startsWith(terminator_)) {
            pos_ += terminator_.size();
            break;
        }
        if (isSqlLineEnd(c)) {
            copyLineEnd(out);
        } else if (const std::size_t opener = lexer.enter(pos_)) {
            copyQuoted(lexer, opener, out);
        } else if (isSqlNameChar(c) && (out.empty() || !isSqlNameChar(out.back()))) {
            if (readWord(statement))
                break;
        } else {
            out += c;
            ++pos_;
        }
    }
    while (!out.empty() && isSqlSpace(out.back()))
        out.pop_back();
    return std::move(out);
}

namespace {

// Whether a statement's first word is SET, which every SET TERM's is: the other statements are
// let through without being classified a second time.
bool firstWordIsSet(std::string_view statement)
{
    std::size_t at = 0;
    while (at < statement.size() && isSqlSpace(statement[at]))
        ++at;
    if (statement.size() - at < 3 || upperAscii(statement.substr(at, 3)) != "SET")
        return false;
    return statement.size() - at == 3 || isSqlSpace(statement[at + 3]);
}

} // namespace

// A SET TERM changes how the rest of the text is cut; a terminator that would cut comments or
// quoted text is refused and the one before stays.
void ScriptSplitter::followSetTerm(const std::string& statement)
{
    if (!firstWordIsSet(statement))
        return;
    StatementInfo info = classifyStatement(statement);
    if (info.kind == StatementKind::SetTerm && !terminatorFault(info.argument))
        terminator_ = std::move(info.argument);
}

std::optional<std::string> ScriptSplitter::next()
{
    statementStart_ = pos_;
    while (skipLeading()) {
        std::string statement = readStatement();
        if (!statement.empty()) {
            followSetTerm(statement);
            return statement;
        }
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
