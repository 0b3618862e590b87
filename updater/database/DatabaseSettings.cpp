#include "updater/database/DatabaseSettings.h"

#include "common/IniFile.h"
#include "common/ProtectedText.h"
#include "common/Text.h"

#include <string>

namespace zul {

DatabaseSettings DatabaseSettings::read(const IniFile& ini)
{
    DatabaseSettings settings;
    settings.user = ini.readString("Banco", "Usuario", settings.user);
    settings.password = unprotectText(ini.readString("Banco", "Senha", settings.password));
    settings.clientLibrary = ini.readString("Banco", "BibliotecaCliente", settings.clientLibrary);
    const std::string wait = ini.readString("Banco", "EsperaBloqueio", std::to_string(settings.lockTimeout));
    // Anything but a whole number of seconds up to a week leaves the default.
    if (const auto seconds = parseWholeNumber(wait, 0, 86400LL * 7))
        settings.lockTimeout = static_cast<int>(*seconds);
    return settings;
}

std::string lockWaitSettingText()
{
    return std::string("EsperaBloqueio em [Banco] de ") + files::kUpdateIni;
}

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
    } catch (const fb::LibraryError&) {
        throw Error("InterBase library " + settings.clientLibrary
            + " not found in the path. Please install InterBase to use this functionality");
    }
}

} // namespace zul
