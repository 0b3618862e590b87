/*
 * Keeps the installation's random id and sends one report about a run to the server. start()
 * resets the state and fetches the id, the run then fills in facts, and send() turns them into a
 * query through fields() and records the result in the history. start() has to come first, since
 * send() does nothing without it. Errors while sending are logged and recorded rather than passed
 * on to the run.
 */
#include "updater/run/RunReport.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>

#include "common/Error.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Text.h"
#include "common/firebird/FbClient.h"
#include "updater/download/HttpClient.h"
#include "updater/report/HistoryFields.h"
#include "updater/report/RunHistory.h"
#include "updater/run/UpdaterView.h"

namespace zul {
namespace {

constexpr std::size_t kIdBytes = 16;

// After a termination signal the program has a few seconds to end: the report of such a run
// takes at most this long, whatever RelatorioSegundos says.
constexpr long kSecondsAfterSignal = 2;

// Uppercase digits or another length do not count as an id, so installationId() treats such a file
// as garbled and replaces its content.
bool isInstallationId(std::string_view text)
{
    return text.size() == kIdBytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::string newId()
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        throw Error("libsodium não pôde ser iniciada");
    unsigned char bytes[kIdBytes];
    randombytes_buf(bytes, sizeof bytes);
    // Two digits a byte plus the terminating zero that sodium_bin2hex writes: 33 characters for 16
    // bytes.
    char hex[kIdBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// The id as the file holds it: the digits, a line end after them allowed.
std::optional<std::string> idIn(const std::optional<std::string>& content)
{
    if (!content)
        return std::nullopt;
    const std::string text(trim(*content));
    if (!isInstallationId(text))
        return std::nullopt;
    return text;
}

// A read error gives the same answer as a missing file, so callers have a single "no id" case to
// handle.
std::optional<std::string> readIdFile(const std::filesystem::path& file)
{
    try {
        return idIn(platform::readFileIfExists(file));
    } catch (const std::exception&) {
        return std::nullopt; // unreadable: a new one replaces it
    }
}

} // namespace

std::optional<std::string> readInstallationId(const std::string& programDir)
{
    return readIdFile(std::filesystem::path(programDir + files::kInstallation));
}

std::string installationId(const std::string& programDir)
{
    const std::filesystem::path file(programDir + files::kInstallation);
    // The existing id is tried before anything is written, because a new one would make the site
    // look like another installation and change its rollout score.
    if (auto id = readIdFile(file))
        return *id;
    std::string made = newId();
    constexpr unsigned kReadable = 0644;
    if (platform::createFileExclusively(file, made + "\n", kReadable))
        return made;
    // Another run made it meanwhile, or the file is garbled.
    if (auto id = readIdFile(file))
        return *id;
    // Reached when the file could not be newly created and still holds no valid id, so its content
    // is overwritten.
    platform::replaceFile(file, made + "\n");
    return made;
}

// The query or fragment is cut first, so that an @ or / inside it cannot mislead the search for
// the host. For example, "u:p@host/a@b?x" becomes "u:p@host/a@b" and then "host/a@b".
std::string reportRoot(const std::string& root)
{
    std::string text = root.substr(0, root.find_first_of("?#"));
    const std::size_t scheme = text.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t pathStart = text.find('/', hostStart);
    // The search runs backwards from the start of the path: an @ in the path is left alone, and a
    // password that itself contains @ is removed whole.
    const std::size_t at = text.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at != std::string::npos && at >= hostStart)
        text.erase(hostStart, at + 1 - hostStart);
    return text;
}

const char* terminoOf(RunEnd end)
{
    // Without a default case, a compiler that checks enum switches can point out a RunEnd value
    // added later; the empty text after it answers a value outside the enumeration.
    switch (end) {
    case RunEnd::Concluida:
        return history::ending::kConcluida;
    case RunEnd::Parada:
        return history::ending::kParada;
    case RunEnd::Interrompida:
        return history::ending::kInterrompida;
    }
    return "";
}

std::string failureClass(const std::exception& error, const char* otherwise)
{
    // A server error with code 0 has nothing to be classified by, so it gets the caller's class
    // like other exceptions.
    if (const auto* server = dynamic_cast<const fb::FbError*>(&error); server && server->gdsCode() != 0)
        return fleet::failure::kBancoPrefix + std::to_string(server->gdsCode());
    return otherwise;
}

void RunReport::start(
    const ReportSettings& settings, const std::string& programDir, long limitSeconds, bool planning, UpdaterView& view)
{
    started_ = true;
    settings_ = settings;
    limitSeconds_ = limitSeconds;
    planning_ = planning;
    done_ = false;
    facts = Facts();
    start_ = std::chrono::steady_clock::now();
    id_.clear();
    // Clearing the refusal here means refuse() has to be called after start(), or its reason is
    // lost.
    refused_.clear();
    // A dry run, or a site with reporting off, gets no id file from here, and installation() stays
    // empty.
    if (!settings_.enviar || planning_)
        return;
    try {
        id_ = installationId(programDir);
        view.appendLog("Instalação: " + id_);
    } catch (const std::exception& error) {
        // Failing to keep an id does not stop the run; id_ stays empty and the report would carry
        // an empty field.
        view.appendLog(std::string("Identificação da instalação não gravada: ") + error.what());
    }
}

fleet::Fields RunReport::fields(const std::string& versaoDepois, int saida) const
{
    namespace key = fleet::key;
    // The steady clock keeps the duration right when the system time is changed during the run.
    // Fractions are cut: 90.9 s is reported as 90.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    fleet::Fields out;
    out.emplace_back(key::kFormato, std::to_string(fleet::kFormat));
    out.emplace_back(key::kInstalacao, id_);
    // Identification, script, failure class and copy are left out when empty; the other fields are
    // sent even without a value.
    if (!settings_.identificacao.empty())
        out.emplace_back(key::kIdentificacao, settings_.identificacao);
    out.emplace_back(key::kAtualizador, files::programVersion());
    out.emplace_back(key::kVersaoAntes, facts.versaoAntes);
    out.emplace_back(key::kVersaoDepois, versaoDepois);
    out.emplace_back(key::kTermino, facts.termino);
    out.emplace_back(key::kSaida, std::to_string(saida));
    if (!facts.script.empty())
        out.emplace_back(key::kScript, facts.script);
    if (!facts.falha.empty())
        out.emplace_back(key::kFalha, facts.falha);
    out.emplace_back(key::kExecutados, std::to_string(facts.executados));
    out.emplace_back(key::kRetomados, std::to_string(facts.retomados));
    out.emplace_back(key::kPulados, std::to_string(facts.pulados));
    out.emplace_back(key::kMotor, facts.motor);
    out.emplace_back(key::kCliente, facts.cliente);
    out.emplace_back(key::kRaiz, facts.raiz);
    out.emplace_back(key::kCondicional, facts.condicional);
    out.emplace_back(key::kDuracao, std::to_string(seconds.count()));
    out.emplace_back(key::kEtapa, facts.etapa);
    out.emplace_back(key::kPosicao, facts.posicao);
    if (!facts.copia.empty())
        out.emplace_back(key::kCopia, facts.copia);
    return out;
}

void RunReport::send(HttpClient& http, const std::string& serverRoot, const std::string& versaoDepois, int saida,
    UpdaterView& view, RunHistory& history)
{
    // A run that failed before its settings were read knows neither whether to report nor where.
    if (done_ || planning_ || !started_)
        return;
    // Set before the attempt, so a failed report is not tried again. sent() therefore tells that
    // the report was dealt with, not that it arrived.
    done_ = true;
    try {
        if (!settings_.enviar) {
            history.reportSent(false, {}, RunHistory::kReportOff);
            return;
        }
        // Throwing takes a refusal through the same handler as a network failure, which gives it
        // the log line and the history entry.
        if (!refused_.empty())
            throw Error(refused_);
        const std::string url = serverRoot + files::kServerFolder + fleet::kReportName + "?"
            + fleet::encodeQuery(fields(versaoDepois, saida));
        const bool afterSignal = platform::terminationRequested();
        // The smaller limit wins: 30 s becomes 2 s after a signal, while a configured 1 s stays 1
        // s.
        const long seconds = afterSignal ? std::min(limitSeconds_, kSecondsAfterSignal) : limitSeconds_;
        http.sendReport(url, std::chrono::seconds(seconds), !afterSignal);
        history.reportSent(true, id_, {});
    } catch (const std::exception& error) {
        // The query is the report itself: the line names the cause, never the fields again.
        std::string cause = error.what();
        // Cuts from the "?" up to the next ": ", where the cause is expected: "relatorio?a=1&b=2:
        // timeout" becomes "relatorio: timeout". Without that separator everything from the "?" on
        // is dropped.
        if (const std::size_t query = cause.find('?'); query != std::string::npos) {
            const std::size_t end = cause.find(": ", query);
            cause.erase(query, end == std::string::npos ? std::string::npos : end - query);
        }
        try {
            view.appendLog("Relatório da execução não enviado: " + cause);
            history.reportSent(false, id_, cause);
        } catch (...) {
            // Nothing of the report may change the run's end.
        }
    } catch (...) {
        // A termination signal during the report (platform::Interrupted): the run has ended.
        try {
            history.reportSent(false, id_, "interrompido");
        } catch (...) {
        }
    }
}

} // namespace zul
