#pragma once

// The text side of the script runner: cutting a script into statements and turning named
// parameter markers into "?". Nothing here talks to a database, so every rule can be checked on
// its own. What a statement is lives in StatementClass.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

class SqlLexer;

// Cuts a script into statements one at a time, so that statements before a faulty spot still
// run and a SET TERM changes how the rest of the text is cut.
//
// - A statement that classifyStatement() calls SetTerm changes the terminator for the rest of the
//   text as soon as it is returned, unless terminatorFault() refuses its terminator (isql keeps
//   the one it had; the runner fails the statement).
// - The text is read line by line (CR, LF or CR LF). Blank lines before a statement are left out;
//   inside one they stay, as isql keeps them (a procedure's stored source is the one written).
// - A statement ends at the terminator, matched exactly, outside '...' and "..." text (a doubled
//   quote stays text), q'x...x' text (x any character; {, (, [ and < close with their pair),
//   /* */ comments and -- comments; text after the terminator on the same line begins the next
//   statement; a last statement without terminator is still returned. As in isql, the terminator
//   is found at any character, inside a word too: under "$$", "END$$" ends a body, and under "GO"
//   an unquoted CATEGORIA is cut after CATE.
// - Leading blanks, /* */ comments and -- lines of a statement are dropped; a leading /* that
//   is never closed throws zul::Error("Invalid Comment").
// - While the terminator is ";", a CREATE / ALTER / CREATE OR ALTER / RECREATE of a PROCEDURE
//   or TRIGGER that has reached its body (the word AS) runs to the first word END followed by
//   ";" (blanks, line ends and comments may stand between them) and is returned ending with "END".
// - Line ends inside a statement (CR LF, LF or CR) become LF, as isql reads them; the statement
//   text is otherwise returned as written (no trailing blanks).
class ScriptSplitter {
public:
    ScriptSplitter(std::string_view text, std::string terminator);

    // The next statement, or std::nullopt at the end of the text.
    std::optional<std::string> next();

    // Where the scan of the last statement returned began: just after the terminator before it
    // (or the empty statements after that), as a byte offset into the text.
    std::size_t statementStart() const { return statementStart_; }
    // Where the last statement returned ended: just after its terminator (or the text's end).
    std::size_t statementEnd() const { return pos_; }

    // The terminator the rest of the text is cut by: the one given, or the last SET TERM's.
    const std::string& terminator() const { return terminator_; }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const;
    bool startsWith(std::string_view what) const;
    bool terminatorAt(std::size_t at) const;
    // What the reading of one statement has found so far.
    struct Statement {
        std::string text;
        std::vector<std::string> words; // the first key words (upper-cased), up to four
        bool routine = false; // they begin a PROCEDURE or TRIGGER
        bool inBody = false; // past its AS: the ";" belong to the body
    };

    bool skipLeading(); // false at the end of the text
    std::string readStatement();
    bool readWord(Statement& statement); // true when the word ends the statement
    void copyLineEnd(std::string& out);
    void copyText(std::size_t end, std::string& out);
    void copyQuoted(SqlLexer& lexer, std::size_t opener, std::string& out);

    bool endsBody(); // at the word END of a body: ";" follows (after blanks and comments)
    void followSetTerm(const std::string& statement);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t statementStart_ = 0;
    std::string terminator_;
};

// A statement with its named markers ":name" replaced by "?" (outside quoted text and
// comments), and how many there were. "?" or ":" without a name throws zul::Error with
// markerError().
struct MarkedStatement {
    std::string sql;
    int markers = 0;
};
MarkedStatement replaceMarkers(std::string_view statement);

// "SQL Parse Error:", an empty line, "Parameter name expected".
const std::string& markerError();
// The message for an unclosed leading comment.
const std::string& invalidCommentError();

} // namespace zul
