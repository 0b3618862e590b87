/*
 * Turns the steps of a run into JSON lines appended to one file, keeping in memory what later
 * lines need: the run's id, its versions and the script under way. A recording call takes mutex_,
 * fills a Line and hands it to write(), which opens the file, appends and renews the room ahead.
 * runStarted() comes first, because its id goes into every line; scriptStarted() opens the script
 * that the resume, statement and end lines depend on. endScript() and endRun() expect the lock to
 * be held already, so runInterrupted() can write both ends under a single one.
 */
#include "updater/report/RunHistory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/Platform.h"
#include "common/Sha256.h"
#include "common/SharedFile.h"
#include "common/Text.h"
#include "updater/report/HistoryFields.h"

namespace zul {

namespace event = history::event;
namespace field = history::field;
namespace result = history::result;
namespace ending = history::ending;

namespace {

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    // The steady clock keeps a duration right when the system's date is changed during a run. The
    // cast drops the fraction: 2.7 ms counts as 2.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

const char* outcomeText(ScriptOutcome outcome)
{
    // No default case: a value outside the enumeration falls through to the empty text. The words
    // are the constants that attemptOf compares a script's result with, so both sides must keep
    // using them.
    switch (outcome) {
    case ScriptOutcome::Executado:
        return result::kExecutado;
    case ScriptOutcome::Pulado:
        return result::kPulado;
    case ScriptOutcome::Falhou:
        return result::kFalhou;
    }
    return "";
}

const char* endText(RunEnd end)
{
    switch (end) {
    case RunEnd::Concluida:
        return ending::kConcluida;
    case RunEnd::Parada:
        return ending::kParada;
    case RunEnd::Interrompida:
        return ending::kInterrompida;
    }
    return "";
}

// The room kept past the history's end for the last lines of a run that finds the disk full: a
// script's end and the run's end, well under a kilobyte each with their messages. A page or two,
// renewed when less than half of it is left.
constexpr std::uint64_t kRoomAhead = 4096;
constexpr std::uint64_t kRoomLeast = 2048;

// "YYYY-MM-DDTHH:MM:SS" of a local date and time.
std::string isoTimestamp(const LocalDateTime& value)
{
    // Zero padding keeps the width fixed, so 7:04:09 on 5 March 2024 gives "2024-03-05T07:04:09".
    // snprintf would cut a longer text short, never run past the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day, value.hour,
        value.minute, value.second);
    return text;
}

} // namespace

// One line of the history: a JSON object written as nlohmann::json writes one, its members in the
// order of their names and each value escaped by the library (text that is not valid UTF-8, a
// catalog's odd byte, is replaced, never a reason to lose the line). Built without the library's
// tree of nodes, which cost more than the rest of the lines every script writes.
class RunHistory::Line {
public:
    Line& add(const char* name, const std::string& text)
    {
        // The stored value includes its quotes. A line break inside the text is escaped as \n,
        // which keeps the object on one line of the file; valid accented letters stay as UTF-8.
        members_.push_back(
            { name, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) });
        return *this;
    }
    // Without this overload a string literal or a constant from HistoryFields.h would pick
    // add(name, bool), as a pointer converts to bool before it converts to std::string, and the
    // line would say true.
    Line& add(const char* name, const char* text) { return add(name, std::string(text)); }
    Line& add(const char* name, long long number)
    {
        members_.push_back({ name, std::to_string(number) });
        return *this;
    }
    // An int fits long long, double and bool equally well, so without this overload such a call
    // would be ambiguous.
    Line& add(const char* name, int number) { return add(name, static_cast<long long>(number)); }
    // A fraction, with six decimals.
    Line& add(const char* name, double number)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", number);
        members_.push_back({ name, text });
        return *this;
    }
    Line& add(const char* name, bool value)
    {
        members_.push_back({ name, value ? "true" : "false" });
        return *this;
    }

    // The line's text, without its end of line.
    std::string text()
    {
        // Callers add members in whatever order suits them; the sort gives the order of names.
        // strcmp compares the characters, where a plain < would compare addresses. A name added
        // twice would be written twice: nothing merges them.
        std::sort(members_.begin(), members_.end(),
            [](const Member& a, const Member& b) { return std::strcmp(a.name, b.name) < 0; });
        std::string out = "{";
        for (const Member& member : members_) {
            // Only "{" is there before the first member (size 1), so no comma precedes it.
            if (out.size() > 1)
                out += ',';
            out += '"';
            out += member.name; // the field names are plain ASCII: nothing to escape
            out += "\":";
            out += member.value;
        }
        out += '}';
        return out;
    }

private:
    struct Member {
        // Not owned: the pointer must outlive the Line, which the constants passed by the callers
        // do.
        const char* name;
        std::string value; // as JSON
    };
    std::vector<Member> members_;
};

// Touches no file: the first write() opens it. The clock is kept by reference and must outlive
// this object.
RunHistory::RunHistory(const std::filesystem::path& file, const Clock& clock)
    : path_(file)
    , clock_(clock)
{
}

// Defined here because the header only declares AppendOnlyFile, and unique_ptr needs the complete
// type to delete it.
RunHistory::~RunHistory() = default;

// The caller holds mutex_. True means the line was appended, even if renewing the room after it
// failed. Failures end up in error_, failed_, roomLacking_ and lost_, not in an exception from the
// file.
bool RunHistory::write(Line& line, bool end)
{
    if (closed_ || failed_)
        return false;
    // A progress line is dropped here without touching the file, so the room set aside is left for
    // the ends.
    if (roomLacking_ && !end) {
        lost_ = true;
        return false;
    }
    try {
        std::string text;
        if (!file_) {
            file_ = std::make_unique<AppendOnlyFile>(path_);
            // A run cut off in the middle of a write can leave a partial last line. The line break
            // closes it, so that the new object starts on a line of its own; both go out in one
            // append.
            if (!file_->endsAtLineStart())
                text = "\n";
        }
        text += line.text() + "\n";
        file_->append(text);
    } catch (const std::exception& failure) {
        // An earlier lack of room may already have set error_; the first failure is the one kept.
        if (error_.empty())
            error_ = failure.what();
        failed_ = true;
        lost_ = true;
        return false;
    }
    // The ends now use up the room set aside; asking for more would only fail again.
    if (roomLacking_)
        return true;
    try {
        file_->keepRoom(kRoomLeast, kRoomAhead);
    } catch (const std::exception& failure) {
        // The line itself is already in the file, so lost_ stays false and the call still reports
        // success.
        error_ = failure.what();
        roomLacking_ = true;
    }
    return true;
}

void RunHistory::runStarted(const std::string& serverRoot)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    const std::string inicio = isoTimestamp(clock_.now());
    // Start time and process id together, such as "2024-03-05T07:04:09-4242", tell apart runs
    // started within the same second.
    runId_ = inicio + "-" + std::to_string(platform::processId());
    started_ = true;
    ended_ = false;
    runStart_ = std::chrono::steady_clock::now();
    Line line;
    line.add(field::kEvento, event::kInicio).add(field::kExecucao, runId_).add(field::kInicio, inicio);
    write(line.add(field::kServidor, withoutPassword(serverRoot)));
}

void RunHistory::serverSwitched(const std::string& left, const std::string& reason, const std::string& serverRoot)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    Line line;
    line.add(field::kEvento, event::kTrocaServidor).add(field::kExecucao, runId_);
    line.add(field::kServidor, withoutPassword(serverRoot)).add(field::kAnterior, withoutPassword(left));
    write(line.add(field::kMensagem, reason));
}

void RunHistory::versionRead(const std::string& database, const std::string& numero)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    // Both start equal, so a run interrupted before any commit reports the version it began with.
    // After versionRead("120") and versionAdvanced("121"), an interruption records 120 before and
    // 121 after.
    versionBefore_ = numero;
    versionNow_ = numero;
    Line line;
    line.add(field::kEvento, event::kVersao).add(field::kExecucao, runId_).add(field::kBanco, database);
    write(line.add(field::kVersaoAntes, numero));
}

void RunHistory::catalogAccepted(const std::string& released, std::optional<long long> serial, bool verified)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    Line line;
    line.add(field::kEvento, event::kCatalogo).add(field::kExecucao, runId_);
    if (!released.empty())
        line.add(field::kData, released);
    // Tests whether a serial is present, not its value: a serial of 0 is still written.
    if (serial)
        line.add(field::kSerie, *serial);
    write(line.add(field::kAssinado, verified));
}

void RunHistory::skippedWorkUndone(const std::string& numero, const std::string& message)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    Line line;
    line.add(field::kEvento, event::kTrabalhoDesfeito).add(field::kExecucao, runId_).add(field::kNumero, numero);
    // Written as an end, so it can still use the room set aside. The number comes from the caller
    // because endScript() has already cleared script_.
    write(line.add(field::kMensagem, message), true);
}

void RunHistory::stageDecision(const std::string& decisao, double posicao, std::size_t retidos)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    Line line;
    line.add(field::kEvento, event::kEtapa).add(field::kExecucao, runId_).add(field::kDecisao, decisao);
    line.add(field::kPosicao, posicao);
    // The cast picks one overload; an unsigned size would match several equally well.
    write(line.add(field::kRetidos, static_cast<long long>(retidos)));
}

void RunHistory::warning(const std::string& numero, const std::string& message)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    Line line;
    line.add(field::kEvento, event::kAviso).add(field::kExecucao, runId_).add(field::kNumero, numero);
    write(line.add(field::kMensagem, message));
}

void RunHistory::restorePoint(const Copy& copy)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    Line line;
    line.add(field::kEvento, event::kCopia).add(field::kExecucao, runId_);
    // A failed copy gets the same line as a made one, with its mode, file, version and duration;
    // size, removed copies and message appear only when there are any.
    line.add(field::kResultado, copy.feita ? result::kFeita : result::kFalhou).add(field::kModo, copy.modo);
    line.add(field::kArquivo, copy.arquivo).add(field::kVersaoAntes, copy.versao);
    if (copy.bytes)
        line.add(field::kBytes, *copy.bytes);
    line.add(field::kDuracaoMs, copy.duracaoMs);
    if (!copy.removidas.empty())
        line.add(field::kRemovidas, join(copy.removidas, " "));
    if (!copy.mensagem.empty())
        line.add(field::kMensagem, copy.mensagem);
    write(line);
}

void RunHistory::scriptStarted(const std::string& numero, const std::string& descricao, const std::string& text,
    const std::string& versionBefore, const ScriptStartSettings& settings)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    // The finder later compares this digest to tell whether two attempts ran the same text. The
    // statement count starts at 0, meaning none sent yet.
    Script script { numero, descricao, sha256Hex(text), isoTimestamp(clock_.now()), std::chrono::steady_clock::now() };
    // Forgets a script still open, so that if the start line below is not written, later calls
    // cannot add to the previous one.
    script_.reset();
    Line line;
    line.add(field::kEvento, event::kScriptInicio).add(field::kExecucao, runId_).add(field::kNumero, numero);
    line.add(field::kDescricao, descricao).add(field::kSha256, script.sha256).add(field::kInicio, script.inicio);
    line.add(field::kVersaoAntes, versionBefore);
    const ScriptStartSettings fresh;
    // One differing setting writes all three: a terminator "^" alone also records AUTODDL and the
    // dialect. When none is written, the defaults hold, the same ones InterruptedScript starts
    // with.
    if (settings.terminador != fresh.terminador || settings.autoddl != fresh.autoddl
        || settings.dialeto != fresh.dialeto) {
        line.add(field::kTerminador, settings.terminador).add(field::kAutoddl, settings.autoddl);
        line.add(field::kDialeto, settings.dialeto);
    }
    // A script whose start is not in the file gets no end there either.
    if (write(line))
        script_ = std::move(script);
}

void RunHistory::scriptResumed(int fromStatement, int reached, const std::string& previousRun)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    // Empty when the start line was not written: resume, statement and end lines are then left out
    // as well.
    if (!script_)
        return;
    Line line;
    line.add(field::kEvento, event::kRetomada).add(field::kExecucao, runId_).add(field::kNumero, script_->numero);
    line.add(field::kComando, fromStatement).add(field::kAlcancado, reached);
    write(line.add(field::kExecucaoAnterior, previousRun));
}

void RunHistory::statementStarted(int index, std::optional<long long> transaction)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    if (!script_)
        return;
    // Set before the write, so the script's end names this statement even if its own line is
    // dropped.
    script_->statement = index;
    Line line;
    line.add(field::kEvento, event::kComando).add(field::kExecucao, runId_).add(field::kNumero, script_->numero);
    line.add(field::kComando, index);
    if (transaction)
        line.add(field::kTransacao, *transaction);
    write(line);
}

void RunHistory::scriptEnded(ScriptOutcome outcome, const std::string& message, bool unsettled)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    endScript(outcome, message, unsettled);
}

void RunHistory::versionAdvanced(const std::string& numero)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    // Writes no line. Only runInterrupted() uses this value; a normal end gets its version from
    // the caller.
    versionNow_ = numero;
}

void RunHistory::endScript(ScriptOutcome outcome, const std::string& message, bool unsettled)
{
    // The caller holds mutex_, which is not recursive. Without an open script there is nothing to
    // end, so runInterrupted() can call this between scripts.
    if (!script_)
        return;
    Line line;
    line.add(field::kEvento, event::kScript).add(field::kExecucao, runId_).add(field::kNumero, script_->numero);
    line.add(field::kDescricao, script_->descricao).add(field::kSha256, script_->sha256);
    line.add(field::kInicio, script_->inicio).add(field::kDuracaoMs, millisecondsSince(script_->start));
    line.add(field::kResultado, outcomeText(outcome));
    // The last index started serves two fields: after 12 statements a success records 12 as its
    // count, while a failure at the fifth records 5 as the place it stopped, with the message.
    if (outcome == ScriptOutcome::Executado) {
        line.add(field::kComandos, script_->statement);
    } else {
        line.add(field::kComando, script_->statement).add(field::kMensagem, message);
        if (unsettled)
            line.add(field::kIncerto, true);
    }
    write(line, true);
    // Cleared even when the write failed, so a script never gets a second end.
    script_.reset();
}

void RunHistory::runEnded(RunEnd end, const std::string& versionAfter, const std::string& message)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    endRun(end, versionAfter, message);
}

void RunHistory::runInterrupted(const std::string& message)
{
    std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
    // Waits at most a second: the run's thread may hold the lock inside a write that does not
    // return.
    if (!lock.try_lock_for(std::chrono::seconds(1)))
        return;
    // After a normal end closed_ stays false, so reportSent() can still add its line.
    if (!started_ || ended_)
        return;
    // Whether the statement under way took effect is unknown.
    endScript(ScriptOutcome::Falhou, message, true);
    endRun(RunEnd::Interrompida, versionNow_, message);
    // Set last, since write() refuses everything once it is true. The run's own thread may carry
    // on afterwards; its lines are then dropped without setting error_ or lost_.
    closed_ = true;
}

void RunHistory::reportSent(bool sent, const std::string& installation, const std::string& message)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    if (!started_)
        return;
    Line line;
    line.add(field::kEvento, event::kRelatorio).add(field::kExecucao, runId_).add(field::kEnviado, sent);
    if (!installation.empty())
        line.add(field::kInstalacao, installation);
    if (!message.empty())
        line.add(field::kMensagem, message);
    // Uses the room set aside, like the ends, so a full disk need not cost the report's line.
    write(line, true);
}

void RunHistory::endRun(RunEnd end, const std::string& versionAfter, const std::string& message)
{
    if (!started_ || ended_)
        return;
    // Set before the write: whether or not the line reaches the file, a later runEnded() or
    // runInterrupted() adds no second end.
    ended_ = true;
    Line line;
    line.add(field::kEvento, event::kFim).add(field::kExecucao, runId_).add(field::kFim, isoTimestamp(clock_.now()));
    line.add(field::kDuracaoMs, millisecondsSince(runStart_)).add(field::kTermino, endText(end));
    line.add(field::kVersaoAntes, versionBefore_).add(field::kVersaoDepois, versionAfter);
    if (!message.empty())
        line.add(field::kMensagem, message);
    write(line, true);
}

} // namespace zul
