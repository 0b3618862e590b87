#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "updater/report/FleetReport.h"
#include "updater/report/RunHistory.h"
#include "updater/run/UpdaterSettings.h"

namespace zul {

class HttpClient;
class RunHistory;
class UpdaterView;

// The installation id of a program folder (files::kInstallation): 32 lowercase hexadecimal
// digits from 16 random bytes, made once and kept. Nothing of the site goes into it. A missing,
// unreadable or garbled file gets a new id; two runs that start at once get the same one (the
// file is created in one step, and the one that loses the race reads the winner's). Throws
// zul::Error when none can be made (a folder that cannot be written).
std::string installationId(const std::string& programDir);
// The id the folder holds, or none (missing or garbled); makes nothing.
std::optional<std::string> readInstallationId(const std::string& programDir);

// The root as a report names it: scheme://host[:port]/path, without user information, query or
// fragment.
std::string reportRoot(const std::string& root);

// The history's termino of a run's end, as the report carries it.
const char* terminoOf(RunEnd end);

// The report's class of a failure: "banco:<gdscode>" for a server error, else `otherwise`.
std::string failureClass(const std::exception& error, const char* otherwise);

// What one run reports back to the root that served it (fleet::, the fields' names): the run's
// facts as they happen, then one GET of web/ZUL/relatorio with them after the run's outcome,
// bounded by RelatorioSegundos, whose failure is one log line and changes nothing else of the run.
class RunReport {
public:
    // The facts the run gathers. Text fields stay empty while the run has not reached them.
    struct Facts {
        std::string versaoAntes; // VERSAO as read
        std::string script; // the failing script's number
        std::string falha; // the failure's class (fleet::failure::)
        int executados = 0;
        int retomados = 0;
        int pulados = 0;
        std::string motor; // the server's engine version
        std::string cliente; // the client library's version
        std::string raiz; // reportRoot() of the root that served the run (ServerRoots::current)
        std::string condicional; // fleet::archive::, once the archive was asked for
        std::string termino; // the history's termino
        std::string etapa; // the stages' decision (RolloutStage's word); empty without stages
        std::string posicao; // the site's place in their window
        std::string copia; // fleet::copy::, when a restore point was asked for

        // The first failure's class stands; later ones follow from it.
        void failed(const std::string& cls)
        {
            if (falha.empty())
                falha = cls;
        }
        void scriptFailed(const std::string& numero, const std::string& cls)
        {
            if (falha.empty())
                script = numero;
            failed(cls);
        }
    };

    // As the run starts: the settings, the program folder (the id is made there when the report
    // is on; the log shows it) and the run's start. planning: a dry run, which sends nothing.
    void start(const ReportSettings& settings, const std::string& programDir, long limitSeconds, bool planning,
        UpdaterView& view);

    Facts facts;

    // The fields in fleet::kAllKeys order, with the run's VERSAO after it and its exit status.
    fleet::Fields fields(const std::string& versaoDepois, int saida) const;

    // Sends the report once (a second call does nothing): web/ZUL/relatorio of `serverRoot` through
    // `http`. A report that is off, or a dry run's, sends nothing. A failure is one log line; the
    // history records the report sent or not. Never throws.
    void send(HttpClient& http, const std::string& serverRoot, const std::string& versaoDepois, int saida,
        UpdaterView& view, RunHistory& history);

    // The report must not go (the proxy the site chose cannot be used): send() then sends
    // nothing, logs `why` and records it.
    void refuse(const std::string& why) { refused_ = why; }

    const std::string& installation() const { return id_; }
    bool sent() const { return done_; }

private:
    ReportSettings settings_;
    long limitSeconds_ = 0;
    bool planning_ = false;
    bool started_ = false;
    bool done_ = false;
    std::string id_;
    std::string refused_; // why it must not go
    std::chrono::steady_clock::time_point start_ {};
};

} // namespace zul
