#include "updater/report/RunHistory.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/Platform.h"
#include "common/Sha256.h"
#include "common/SharedFile.h"
#include "updater/report/HistoryFields.h"

namespace zul {

namespace event = history::event;
namespace field = history::field;
namespace result = history::result;
namespace ending = history::ending;

namespace {

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

const char* outcomeText(ScriptOutcome outcome)
{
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

// "YYYY-MM-DDTHH:MM:SS" of a local date and time.
std::string isoTimestamp(const LocalDateTime& value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day, value.hour,
        value.minute, value.second);
    return text;
}

} // namespace

std::string withoutPassword(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto hostStart = scheme + 3;
    const auto hostEnd = url.find_first_of("/?#", hostStart);
    const auto at = url.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd - 1);
    if (at == std::string::npos || at < hostStart)
        return url;
    const auto colon = url.find(':', hostStart);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon) + url.substr(at);
}

RunHistory::RunHistory(const std::filesystem::path& file, const Clock& clock)
    : path_(file)
    , clock_(clock)
{
}

RunHistory::~RunHistory() = default;

template <typename Json> void RunHistory::write(const Json& line)
{
    if (!error_.empty() || closed_)
        return;
    try {
        std::string text;
        if (!file_) {
            file_ = std::make_unique<AppendOnlyFile>(path_);
            if (!file_->endsAtLineStart())
                text = "\n";
        }
        // Text that is not valid UTF-8 (a catalog's odd byte) is replaced, never a reason to lose the line.
        text += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        file_->append(text);
    } catch (const std::exception& failure) {
        error_ = failure.what();
    }
}

void RunHistory::runStarted(const std::string& serverRoot)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    const std::string inicio = isoTimestamp(clock_.now());
    runId_ = inicio + "-" + std::to_string(platform::processId());
    started_ = true;
    ended_ = false;
    runStart_ = std::chrono::steady_clock::now();
    write(nlohmann::json { { field::kEvento, event::kInicio }, { field::kExecucao, runId_ }, { field::kInicio, inicio },
        { field::kServidor, withoutPassword(serverRoot) } });
}

void RunHistory::versionRead(const std::string& database, const std::string& numero)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    versionBefore_ = numero;
    versionNow_ = numero;
    write(nlohmann::json { { field::kEvento, event::kVersao }, { field::kExecucao, runId_ },
        { field::kBanco, database }, { field::kVersaoAntes, numero } });
}

void RunHistory::catalogAccepted(const std::string& released)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    write(nlohmann::json {
        { field::kEvento, event::kCatalogo }, { field::kExecucao, runId_ }, { field::kData, released } });
}

void RunHistory::warning(const std::string& numero, const std::string& message)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    write(nlohmann::json { { field::kEvento, event::kAviso }, { field::kExecucao, runId_ }, { field::kNumero, numero },
        { field::kMensagem, message } });
}

void RunHistory::scriptStarted(const std::string& numero, const std::string& descricao, const std::string& text,
    const std::string& versionBefore, const ScriptStartSettings& settings)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    script_
        = Script { numero, descricao, sha256Hex(text), isoTimestamp(clock_.now()), std::chrono::steady_clock::now() };
    nlohmann::json line { { field::kEvento, event::kScriptInicio }, { field::kExecucao, runId_ },
        { field::kNumero, numero }, { field::kDescricao, descricao }, { field::kSha256, script_->sha256 },
        { field::kInicio, script_->inicio }, { field::kVersaoAntes, versionBefore } };
    const ScriptStartSettings fresh;
    if (settings.terminador != fresh.terminador || settings.autoddl != fresh.autoddl
        || settings.dialeto != fresh.dialeto) {
        line[field::kTerminador] = settings.terminador;
        line[field::kAutoddl] = settings.autoddl;
        line[field::kDialeto] = settings.dialeto;
    }
    write(line);
}

void RunHistory::scriptResumed(int fromStatement, int reached, const std::string& previousRun)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    if (!script_)
        return;
    write(nlohmann::json { { field::kEvento, event::kRetomada }, { field::kExecucao, runId_ },
        { field::kNumero, script_->numero }, { field::kComando, fromStatement }, { field::kAlcancado, reached },
        { field::kExecucaoAnterior, previousRun } });
}

void RunHistory::statementStarted(int index, std::optional<long long> transaction)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    if (!script_)
        return;
    script_->statement = index;
    nlohmann::json line { { field::kEvento, event::kComando }, { field::kExecucao, runId_ },
        { field::kNumero, script_->numero }, { field::kComando, index } };
    if (transaction)
        line[field::kTransacao] = *transaction;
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
    versionNow_ = numero;
}

void RunHistory::endScript(ScriptOutcome outcome, const std::string& message, bool unsettled)
{
    if (!script_)
        return;
    nlohmann::json line { { field::kEvento, event::kScript }, { field::kExecucao, runId_ },
        { field::kNumero, script_->numero }, { field::kDescricao, script_->descricao },
        { field::kSha256, script_->sha256 }, { field::kInicio, script_->inicio },
        { field::kDuracaoMs, millisecondsSince(script_->start) }, { field::kResultado, outcomeText(outcome) } };
    if (outcome == ScriptOutcome::Executado) {
        line[field::kComandos] = script_->statement;
    } else {
        line[field::kComando] = script_->statement;
        line[field::kMensagem] = message;
        if (unsettled)
            line[field::kIncerto] = true;
    }
    write(line);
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
    if (!lock.try_lock_for(std::chrono::seconds(1)))
        return;
    if (!started_ || ended_)
        return;
    // Whether the statement under way took effect is unknown.
    endScript(ScriptOutcome::Falhou, message, true);
    endRun(RunEnd::Interrompida, versionNow_, message);
    closed_ = true;
}

void RunHistory::endRun(RunEnd end, const std::string& versionAfter, const std::string& message)
{
    if (!started_ || ended_)
        return;
    ended_ = true;
    nlohmann::json line { { field::kEvento, event::kFim }, { field::kExecucao, runId_ },
        { field::kFim, isoTimestamp(clock_.now()) }, { field::kDuracaoMs, millisecondsSince(runStart_) },
        { field::kTermino, endText(end) }, { field::kVersaoAntes, versionBefore_ },
        { field::kVersaoDepois, versionAfter } };
    if (!message.empty())
        line[field::kMensagem] = message;
    write(line);
}

} // namespace zul
