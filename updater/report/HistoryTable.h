#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "updater/catalog/ReleaseManifest.h"

namespace zul {

// One run as the history file tells it (see RunHistory for the lines).
struct HistoryScript {
    std::string numero, descricao, sha256, inicio;
    std::string resultado; // executado, pulado, falhou; empty: the run died during it
    std::optional<long long> duracaoMs;
    int comando = 0; // the statement that failed, was running, or (executado) the count
    std::string mensagem;
    bool incerto = false; // the failing statement's outcome is unknown
    // Skipped, and the commit of its work before the failure was refused with this message: that
    // work was rolled back ("trabalho_desfeito").
    std::string trabalhoDesfeito;
    // What its start line ("script_inicio") recorded: VERSAO it started from and the client
    // settings it started with. A script without that line (only its end) has iniciado false.
    bool iniciado = false;
    std::string versaoAntes;
    std::string terminador = ";";
    bool autoddl = true;
    int dialeto = 3;
    // The furthest statement its "comando" lines reached, and the transaction recorded with it
    // (the script's own COMMIT): what the resume of a cut-off script starts from.
    int alcancado = 0;
    std::optional<long long> transacao;
    // Resumed from statement retomadoDe, where run execucaoAnterior had reached alcancadoAntes.
    int retomadoDe = 0;
    int alcancadoAntes = 0;
    std::string execucaoAnterior;
};

struct HistoryRun {
    // servidor: the root that served the run (the one it started with, or the one that took over).
    std::string execucao, inicio, fim, servidor, banco, versaoAntes, versaoDepois;
    // The root the run left for the other, and why ("troca_servidor"); empty: it left none.
    std::string servidorAnterior, trocaMensagem;
    std::string termino; // concluída, parada, interrompida; empty: no end was recorded (killed)
    std::optional<long long> duracaoMs;
    std::string mensagem;
    std::vector<std::string> avisos; // the run's warnings, in order
    // The catalog the run accepted: its manifest's "data" and "serie" (empty and none without a
    // manifest or a serial), and whether its signature was verified.
    std::string catalogo;
    std::optional<long long> catalogoSerie;
    bool catalogoAssinado = false;
    std::vector<HistoryScript> scripts;
    // The run's report ("relatorio"): none when the run recorded none.
    std::optional<bool> relatorioEnviado;
    std::string relatorioMensagem; // why it was not sent ("desligado": [Relatorio] Enviar=0)
    std::string instalacao; // the installation id it carried
    // The restore point before its first script ("copia"): none when the run made or tried none.
    struct Copy {
        std::string resultado, modo, arquivo, versao, mensagem, removidas;
        std::optional<long long> bytes, duracaoMs;
    };
    std::optional<Copy> copia;
};

struct History {
    std::vector<HistoryRun> runs; // in the order they started
    // Lines that are not JSON objects of the history, and a last line without its line end (a
    // line the writer never finished); they are left out.
    int unreadableLines = 0;
};

// Reads the whole history file; a missing file is an empty history. Throws zul::Error naming
// the file when it exists but cannot be read. The one reader of the file: a run reads it once,
// and the resume (findInterruptedScript), the drift warning and the release checks all work on
// what it read.
History readHistory(const std::filesystem::path& file);

// How many times this process has read a history file with readHistory: what the run's tests
// count to hold a run to one reading.
std::size_t historyReadCount();

// A script this program folder applied to a database: its text's digest and when it ran.
struct AppliedScript {
    std::string sha256;
    std::string inicio;
};

// The scripts the history shows applied ("executado") to `database`, by number; a later
// application of a number replaces an earlier one.
std::map<std::string, AppliedScript> appliedScripts(const History& history, const std::string& database);

// The warning for a script whose text in the catalog differs from the text applied here:
// "Aviso: o script 120 mudou desde que foi aplicado aqui em 2026-12-01 10:00:00".
std::string driftWarning(const std::string& numero, const AppliedScript& applied);

// The newest of the releases this program folder accepted (in the order comesBefore tells), or
// none when it never accepted a catalog with a manifest.
std::optional<ReleaseOrder> newestAccepted(const History& history);

// That release's date ("YYYY-MM-DDTHH:MM:SSZ"), or empty.
std::string newestAcceptedRelease(const History& history);

// Whether this program folder ever accepted a catalog whose signature it verified.
bool acceptedSignedCatalog(const History& history);

// The last `count` runs as a table for people, oldest first.
std::string formatHistory(const History& history, std::size_t count);

} // namespace zul
