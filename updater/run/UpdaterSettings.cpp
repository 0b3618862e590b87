#include "updater/run/UpdaterSettings.h"

#include <climits>
#include <filesystem>
#include <vector>

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/ProtectedText.h"
#include "common/Text.h"

namespace zul {
namespace {

const char* const kWindowSection = "ZULweb_UPDATE";

// Whole decimal number, sign allowed; anything else is a conversion failure reported with the
// value itself.
int toInteger(const std::string& text)
{
    const std::optional<long long> value = parseWholeNumber(text, INT_MIN, INT_MAX);
    if (!value)
        throw Error("'" + text + "' is not a valid integer value");
    return static_cast<int>(*value);
}

} // namespace

UpdaterSettings UpdaterSettings::read(const std::filesystem::path& updateIni)
{
    const IniFile ini(updateIni);
    UpdaterSettings settings;
    settings.servidores
        = { ini.readString("Servidores", "Servidor0", ""), ini.readString("Servidores", "Servidor1", "") };
    settings.certificadoCA = std::string(trim(ini.readString("Servidores", "CertificadoCA", ""), kSpaceTab));
    settings.condicional.on = trim(ini.readString("Servidores", "DownloadCondicional", ""), kSpaceTab) == "1";
    settings.condicional.fullEveryDays = static_cast<int>(
        parseWholeNumber(trim(ini.readString("Servidores", "DownloadCompletoDias", ""), kSpaceTab), 1, 3650, Sign::None)
            .value_or(settings.condicional.fullEveryDays));
    settings.servidor = ini.readString("ZUL_UPDATE", "Servidor", settings.servidor);
    settings.proxy.servidor = ini.readString(kWindowSection, "ServidorProxy", "");
    settings.proxy.porta = ini.readString(kWindowSection, "ProxyPorta", "");
    settings.proxy.usuario = ini.readString(kWindowSection, "ProxyUser", "");
    const std::optional<std::string> senha = readProtectedText(ini.readString(kWindowSection, "ProxyPassword", ""));
    settings.proxy.senha = senha.value_or(std::string());
    settings.proxy.senhaIlegivel = !senha;
    settings.limites = RunLimits::read(ini);
    settings.banco = DatabaseSettings::read(ini);
    settings.assinatura = signature::trustedKeys(ini);
    return settings;
}

UpdaterSettings UpdaterSettings::load()
{
    return read(platform::programFile(files::kUpdateIni));
}

int UpdaterSettings::servidorIndex() const
{
    return toInteger(servidor);
}

std::optional<std::size_t> UpdaterSettings::selectedEntry() const
{
    const int index = servidorIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= servidores.size())
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::string UpdaterSettings::serverRoot(std::size_t entry) const
{
    if (!servidores.at(entry).empty())
        return servidores[entry];
    return entry == 0 ? kServidorPadrao0 : kServidorPadrao1;
}

std::string UpdaterSettings::caFile(const std::string& programDir) const
{
    if (certificadoCA.empty() || std::filesystem::path(certificadoCA).is_absolute())
        return certificadoCA;
    return programDir + certificadoCA;
}

void UpdaterSettings::saveWindow(const std::filesystem::path& updateIni, const Proxy& proxy,
    const std::optional<std::string>& protectedPassword, int servidor)
{
    const std::string indice = std::to_string(servidor);
    std::vector<IniFile::Entry> entries
        = { { "ServidorProxy", proxy.servidor }, { "ProxyPorta", proxy.porta }, { "ProxyUser", proxy.usuario } };
    if (protectedPassword)
        entries.push_back({ "ProxyPassword", *protectedPassword });
    entries.push_back({ "Servidor", indice });
    IniFile(updateIni).writeStrings(kWindowSection, entries);
}

} // namespace zul
