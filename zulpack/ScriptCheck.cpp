#include "zulpack/ScriptCheck.h"

#include <algorithm>
#include <optional>

#include "common/Error.h"
#include "common/Text.h"
#include "updater/script/ScriptSplitter.h"
#include "updater/script/SqlText.h"
#include "updater/script/StatementClass.h"

namespace zul::pack {
namespace {

// Where the statements of a script stand in its text. The splitter hands statements back
// without their position; each of their lines is found again, in order, in the text.
class LineLocator {
public:
    explicit LineLocator(std::string_view text)
        : text_(text)
    {
    }

    // The line on which the statement that the splitter began at `start` begins; moves past it.
    int locate(std::string_view statement, std::size_t start)
    {
        next_ = std::max(next_, start);
        int first = 0;
        std::size_t pos = 0;
        while (pos < statement.size()) {
            std::size_t end = pos;
            while (end < statement.size() && !isSqlLineEnd(statement[end]))
                ++end;
            const std::string_view line = statement.substr(pos, end - pos);
            if (!line.empty()) {
                const std::size_t found = text_.find(line, next_);
                if (found != std::string_view::npos) {
                    if (first == 0)
                        first = lineAt(found);
                    next_ = found + line.size();
                }
            }
            pos = end;
            while (pos < statement.size() && isSqlLineEnd(statement[pos]))
                ++pos;
        }
        return first != 0 ? first : lineAt(next_);
    }

    // The line where `what` next occurs after the statements located so far (or the last line).
    int lineOfNext(std::string_view what)
    {
        const std::size_t found = text_.find(what, next_);
        return lineAt(found == std::string_view::npos ? text_.size() : found);
    }

    int lastLine() { return lineAt(text_.size()); }

private:
    // Line number of a byte offset; offsets are asked in increasing order.
    int lineAt(std::size_t offset)
    {
        if (offset < counted_) {
            counted_ = 0;
            line_ = 1;
        }
        for (; counted_ < offset && counted_ < text_.size(); ++counted_) {
            const char c = text_[counted_];
            if (c == '\n' || (c == '\r' && (counted_ + 1 >= text_.size() || text_[counted_ + 1] != '\n')))
                ++line_;
        }
        return line_;
    }

    std::string_view text_;
    std::size_t next_ = 0;
    std::size_t counted_ = 0;
    int line_ = 1;
};

using Lex = SqlLex;

// The key words of a statement outside quoted text and comments, upper-cased, and the state the
// statement ends in.
struct Scan {
    std::vector<std::string> words;
    Lex endsIn = Lex::Plain;
};

Scan scan(std::string_view statement, std::size_t maxWords)
{
    Scan result;
    SqlLexer lexer(statement);
    std::size_t pos = 0;
    while (pos < statement.size()) {
        if (lexer.state() != Lex::Plain) {
            pos = lexer.skip(pos);
        } else if (const std::size_t opener = lexer.enter(pos)) {
            pos += opener;
        } else if (isSqlNameChar(statement[pos])) {
            std::size_t end = pos;
            while (end < statement.size() && isSqlNameChar(statement[end]))
                ++end;
            if (result.words.size() < maxWords)
                result.words.push_back(upperAscii(statement.substr(pos, end - pos)));
            pos = end;
            if (result.words.size() >= maxWords) {
                // Only the state at the end matters now: skip to the next quote or comment.
                while (pos < statement.size() && statement[pos] != '\'' && statement[pos] != '"'
                    && statement[pos] != '/' && statement[pos] != '-')
                    ++pos;
            }
        } else {
            ++pos;
        }
    }
    result.endsIn = lexer.state();
    return result;
}

// CREATE / ALTER / RECREATE / CREATE OR ALTER of a PROCEDURE or TRIGGER, or EXECUTE BLOCK:
// the statements that carry a PSQL body.
bool hasBody(const std::vector<std::string>& w)
{
    return isRoutineHeader(w) || (w.size() >= 2 && w[0] == "EXECUTE" && w[1] == "BLOCK");
}

// The fault of a PSQL body: BEGIN and CASE each need their END, and the statement must end with one.
std::optional<std::string> bodyFault(const std::vector<std::string>& words)
{
    bool inBody = false;
    int open = 0;
    for (const std::string& w : words) {
        if (!inBody) {
            inBody = w == "AS";
            continue;
        }
        if (w == "BEGIN" || w == "CASE")
            ++open;
        else if (w == "END")
            --open;
    }
    if (!inBody) // ALTER TRIGGER ... ACTIVE and the like: no body
        return std::nullopt;
    if (open > 0 || words.back() != "END")
        return "corpo de procedimento, gatilho ou bloco sem o END final (um \"END;\" interno encerra a instrução "
               "antes da hora: use SET TERM)";
    if (open < 0)
        return "END sem BEGIN ou CASE correspondente no corpo";
    return std::nullopt;
}

// The checks; lines are located only when asked, as finding them costs more than the checks.
// Longer than most: one loop over the statements whose switch is the list of statement kinds.
std::vector<Problem> check(std::string_view text, bool locateLines)
{
    std::vector<Problem> problems;
    LineLocator locator(text);
    std::string terminator = ";";
    int terminatorLine = 0;
    bool anyStatement = false;
    ScriptSplitter splitter(text, terminator);
    try {
        bool ended = false;
        while (!ended) {
            const std::optional<std::string> statement = splitter.next();
            if (!statement)
                break;
            anyStatement = true;
            const int line = locateLines ? locator.locate(*statement, splitter.statementStart()) : 0;
            const auto report = [&problems, line](std::string message) {
                problems.push_back({ line, std::move(message) });
            };
            Scan scanned = scan(*statement, 4);
            if (scanned.endsIn == Lex::Single || scanned.endsIn == Lex::AltQuote)
                report("aspas simples (') não fechadas");
            else if (scanned.endsIn == Lex::Double)
                report("aspas duplas (\") não fechadas");
            else if (scanned.endsIn == Lex::Block)
                report("comentário /* não fechado");

            const StatementInfo info = classifyStatement(*statement);
            if (!scanned.words.empty() && hasBody(scanned.words)) {
                scanned = scan(*statement, std::string::npos);
                if (const auto fault = bodyFault(scanned.words))
                    report(*fault);
            }
            switch (info.kind) {
            case StatementKind::Transactional:
                // Only a statement holding "?" or ":" can have a marker the runner refuses.
                if (!info.keepMarkers && scanned.endsIn == Lex::Plain
                    && statement->find_first_of("?:") != std::string::npos) {
                    try {
                        replaceMarkers(*statement);
                    } catch (const Error& error) {
                        report(error.what());
                    }
                }
                break;
            case StatementKind::SetTerm: {
                // Without a terminator, ";" again; these characters would cut comments and quotes.
                const std::string next = info.argument.empty() ? std::string(";") : info.argument;
                if (const std::optional<std::string> fault = terminatorFault(next)) {
                    report(*fault);
                } else {
                    terminator = next;
                    terminatorLine = line; // the splitter follows it itself
                }
                break;
            }
            case StatementKind::SetDialect:
                if (const std::optional<std::string> fault = dialectFault(info.argument))
                    report(*fault);
                break;
            case StatementKind::Unsupported:
                report(unsupportedMessage(info.argument));
                break;
            case StatementKind::EndScript:
                ended = true; // EXIT and QUIT: the runner leaves the rest of the text out
                break;
            default:
                break;
            }
        }
    } catch (const Error& error) {
        // The splitter's own refusal: a leading comment that is never closed.
        problems.push_back({ locator.lineOfNext("/*"), error.what() });
    }
    if (!anyStatement && problems.empty())
        problems.push_back({ 1, "nenhuma instrução no script" });
    if (terminator != ";")
        problems.push_back({ terminatorLine,
            "o script termina com o terminador \"" + terminator
                + "\": o próximo script seria cortado por ele; volte com \"SET TERM ; " + terminator + "\"" });
    return problems;
}

} // namespace

std::vector<Problem> checkScript(std::string_view text)
{
    std::vector<Problem> problems = check(text, false);
    if (!problems.empty())
        problems = check(text, true);
    return problems;
}

} // namespace zul::pack
