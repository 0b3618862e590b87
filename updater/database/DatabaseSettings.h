#pragma once

#include <memory>
#include <string>

#include "common/Limits.h"
#include "common/UpdateIni.h"
#include "common/firebird/FbClient.h"

namespace zul {

class IniFile;

// The updater's database login and client library: section Banco of Files/Update.ini, keys
// Usuario, Senha (plain or in the protected form of ProtectedText), BibliotecaCliente and
// EsperaBloqueio, declared with their defaults in common/UpdateIni.h.
struct DatabaseSettings {
    std::string user = updateini::kUsuario.defaultValue;
    std::string password = updateini::kSenha.defaultValue;
    std::string clientLibrary = updateini::kBibliotecaCliente.defaultValue;
    // EsperaBloqueio: seconds a script may wait for a lock (0: no limit)
    int lockTimeout = static_cast<int>(updateini::kEsperaBloqueio.defaultNumber());

    // Reads section Banco of the parsed Files/Update.ini (UpdaterSettings::read).
    static DatabaseSettings read(const IniFile& updateIni);
};

// How long the database server has to answer, from section [Limites] of Files/Update.ini (read
// with the run's other limits, RunLimits; the keys in common/Limits.h). A server that accepts the
// connection and never answers, or that lost an attachment while the client waits for its answer,
// would otherwise hold the run for ever.
struct DatabaseLimits {
    // BancoSegundos: an attach, and the check on a wait past SemRespostaSegundos.
    int connectSeconds = static_cast<int>(limits::kBancoSegundos.defaultAmount());
    // SemRespostaSegundos: one exchange without an answer before the server is asked whether it
    // still holds the attachment (fb::Attachment::Options::answerTimeout).
    int answerSeconds = static_cast<int>(limits::kSemRespostaSegundos.defaultAmount());
};

// "EsperaBloqueio em [Banco] de Files/Update.ini": how a lock wait that ran out names its setting.
std::string lockWaitSettingText();

// The attachment options of both connections that come from the limits: the attach limit, and
// the answer limit with the setting its failure names.
void applyLimits(const DatabaseLimits& limits, fb::Attachment::Options& options);

// The message of an attach that got no answer within BancoSegundos: the client layer's text and
// the setting that holds the limit.
std::string connectLimitMessage(const fb::ConnectTimeout& timeout);

// Loads the script connection's client library while the main window is created.
// Throws zul::Error "InterBase library <name> not found in the path. Please install InterBase
// to use this functionality" when it cannot be loaded.
std::shared_ptr<fb::Client> loadScriptClient(const DatabaseSettings& settings);

} // namespace zul
