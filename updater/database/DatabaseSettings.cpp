/*
 * Turns section Banco of the parsed settings into a login, and the run's limits into attachment
 * options. The message helpers append the name of the setting behind a limit, so that whoever
 * reads a timeout knows which key to change.
 */
#include "updater/database/DatabaseSettings.h"

#include "common/IniFile.h"
#include "common/ProtectedText.h"
#include "common/Text.h"
#include "common/UpdateIni.h"

#include <string>

namespace zul {

DatabaseSettings DatabaseSettings::read(const IniFile& ini)
{
    namespace keys = updateini;
    DatabaseSettings settings;
    settings.user = keys::read(ini, keys::kUsuario);
    settings.password = unprotectText(keys::read(ini, keys::kSenha));
    settings.clientLibrary = keys::read(ini, keys::kBibliotecaCliente);
    // The value as read, without a further trim (unlike readNumber): a quoted value with spaces
    // inside it leaves the default, as it always has.
    const std::string wait = keys::read(ini, keys::kEsperaBloqueio);
    // Text that does not parse as a whole number within min and max gives no value, so lockTimeout
    // keeps the default from its declaration.
    if (const auto seconds
        = parseWholeNumber(wait, keys::kEsperaBloqueio.min, keys::kEsperaBloqueio.max, keys::kEsperaBloqueio.sign))
        settings.lockTimeout = static_cast<int>(*seconds);
    return settings;
}

std::string lockWaitSettingText()
{
    return updateini::settingText(updateini::kEsperaBloqueio);
}

// Writes just these three fields, so a login already put in the options stays.
void applyLimits(const DatabaseLimits& limits, fb::Attachment::Options& options)
{
    options.connectTimeout = limits.connectSeconds;
    options.answerTimeout = limits.answerSeconds;
    options.answerTimeoutName = limits::settingText(limits::kSemRespostaSegundos);
}

std::string connectLimitMessage(const fb::ConnectTimeout& timeout)
{
    return std::string(timeout.what()) + " (" + limits::settingText(limits::kBancoSegundos) + ")";
}

std::shared_ptr<fb::Client> loadScriptClient(const DatabaseSettings& settings)
{
    try {
        return fb::Client::load(settings.clientLibrary);
    } catch (const fb::LibraryError& error) {
        // Only a LibraryError is reworded, with the library name the error carries; other
        // exceptions pass through unchanged.
        throw Error("InterBase library " + error.library()
            + " not found in the path. Please install InterBase to use this functionality");
    }
}

} // namespace zul
