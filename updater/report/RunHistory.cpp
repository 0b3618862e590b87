#include "updater/report/RunHistory.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/Platform.h"
#include "common/Sha256.h"
#include "common/SharedFile.h"

namespace zul {
namespace {

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

const char* outcomeText(ScriptOutcome outcome)
{
    switch (outcome) {
    case ScriptOutcome::Executado:
        return "executado";
    case ScriptOutcome::Pulado:
        return "pulado";
    case ScriptOutcome::Falhou:
        return "falhou";
    }
    return "";
}

const char* endText(RunEnd end)
{
    switch (end) {
    case RunEnd::Concluida:
        return "concluída";
    case RunEnd::Parada:
        return "parada";
    case RunEnd::Interrompida:
        return "interrompida";
    }
    return "";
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

std::string isoTimestamp(const LocalDateTime& value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day, value.hour,
        value.minute, value.second);
    return text;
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
    write(nlohmann::json { { "evento", "inicio" }, { "execucao", runId_ }, { "inicio", inicio },
        { "servidor", withoutPassword(serverRoot) } });
}

void RunHistory::versionRead(const std::string& database, const std::string& numero)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    versionBefore_ = numero;
    versionNow_ = numero;
    write(nlohmann::json {
        { "evento", "versao" }, { "execucao", runId_ }, { "banco", database }, { "versao_antes", numero } });
}

void RunHistory::catalogAccepted(const std::string& released)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    write(nlohmann::json { { "evento", "catalogo" }, { "execucao", runId_ }, { "data", released } });
}

void RunHistory::warning(const std::string& numero, const std::string& message)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    write(nlohmann::json {
        { "evento", "aviso" }, { "execucao", runId_ }, { "numero", numero }, { "mensagem", message } });
}

void RunHistory::scriptStarted(const std::string& numero, const std::string& descricao, const std::string& text,
    const std::string& versionBefore, const ScriptStartSettings& settings)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    script_
        = Script { numero, descricao, sha256Hex(text), isoTimestamp(clock_.now()), std::chrono::steady_clock::now() };
    nlohmann::json line { { "evento", "script_inicio" }, { "execucao", runId_ }, { "numero", numero },
        { "descricao", descricao }, { "sha256", script_->sha256 }, { "inicio", script_->inicio },
        { "versao_antes", versionBefore } };
    const ScriptStartSettings fresh;
    if (settings.terminador != fresh.terminador || settings.autoddl != fresh.autoddl
        || settings.dialeto != fresh.dialeto) {
        line["terminador"] = settings.terminador;
        line["autoddl"] = settings.autoddl;
        line["dialeto"] = settings.dialeto;
    }
    write(line);
}

void RunHistory::scriptResumed(int fromStatement, int reached, const std::string& previousRun)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    if (!script_)
        return;
    write(nlohmann::json { { "evento", "retomada" }, { "execucao", runId_ }, { "numero", script_->numero },
        { "comando", fromStatement }, { "alcancado", reached }, { "execucao_anterior", previousRun } });
}

void RunHistory::statementStarted(int index, std::optional<long long> transaction)
{
    const std::lock_guard<std::timed_mutex> lock(mutex_);
    if (!script_)
        return;
    script_->statement = index;
    nlohmann::json line {
        { "evento", "comando" }, { "execucao", runId_ }, { "numero", script_->numero }, { "comando", index } };
    if (transaction)
        line["transacao"] = *transaction;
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
    nlohmann::json line { { "evento", "script" }, { "execucao", runId_ }, { "numero", script_->numero },
        { "descricao", script_->descricao }, { "sha256", script_->sha256 }, { "inicio", script_->inicio },
        { "duracao_ms", millisecondsSince(script_->start) }, { "resultado", outcomeText(outcome) } };
    if (outcome == ScriptOutcome::Executado) {
        line["comandos"] = script_->statement;
    } else {
        line["comando"] = script_->statement;
        line["mensagem"] = message;
        if (unsettled)
            line["incerto"] = true;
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
    nlohmann::json line { { "evento", "fim" }, { "execucao", runId_ }, { "fim", isoTimestamp(clock_.now()) },
        { "duracao_ms", millisecondsSince(runStart_) }, { "termino", endText(end) }, { "versao_antes", versionBefore_ },
        { "versao_depois", versionAfter } };
    if (!message.empty())
        line["mensagem"] = message;
    write(line);
}

} // namespace zul
