/*
 * Loads the update settings into one UpdaterSettings value, answers which download root and CA
 * file follow from them, and writes the window's choices back. The server choice stays text while
 * loading, so a malformed number throws only once servidorIndex() or selectedEntry() is called.
 * Saving works from its arguments alone, so a value already loaded does not change with it.
 */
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
#include "common/UpdateIni.h"

namespace zul {
namespace {

// Whole decimal number, sign allowed; anything else is a conversion failure reported with the
// value itself.
int toInteger(const std::string& text)
{
    // The bounds given to the parser make the cast below lossless: 2147483648 is refused instead
    // of wrapping.
    const std::optional<long long> value = parseWholeNumber(text, INT_MIN, INT_MAX);
    if (!value)
        throw Error("'" + text + "' is not a valid integer value");
    return static_cast<int>(*value);
}

} // namespace

UpdaterSettings UpdaterSettings::read(const std::filesystem::path& updateIni)
{
    namespace keys = updateini;
    const IniFile ini(updateIni);
    UpdaterSettings settings;
    settings.servidores = { keys::readOrEmpty(ini, keys::kServidor0), keys::readOrEmpty(ini, keys::kServidor1) };
    settings.certificadoCA = std::string(trim(keys::read(ini, keys::kCertificadoCA), kSpaceTab));
    // Only "1" between optional spaces or tabs turns this on; "01" leaves it off.
    settings.condicional.on = trim(keys::readOrEmpty(ini, keys::kDownloadCondicional), kSpaceTab) == "1";
    settings.condicional.fullEveryDays = static_cast<int>(keys::readNumber(ini, keys::kDownloadCompletoDias));
    settings.servidor = keys::read(ini, keys::kServidor);
    settings.proxy.host = keys::read(ini, keys::kServidorProxy);
    settings.proxy.port = keys::read(ini, keys::kProxyPorta);
    settings.proxy.user = keys::read(ini, keys::kProxyUser);
    const std::string storedPassword = keys::read(ini, keys::kProxyPassword);
    const std::optional<std::string> password = readProtectedText(storedPassword);
    settings.proxy.password = password.value_or(std::string());
    // The password is empty in this case too, so this flag is what tells an unreadable password
    // from a readable empty one.
    settings.proxy.passwordUnreadable = !password;
    if (!password)
        settings.proxy.unreadableReason = unreadableReason(storedPassword);
    settings.limites = RunLimits::read(ini);
    settings.banco = DatabaseSettings::read(ini);
    settings.assinatura = signature::trustedKeys(ini);
    // The opposite test to DownloadCondicional: anything but "0" keeps the report on, "00"
    // included.
    settings.relatorio.enviar = trim(keys::read(ini, keys::kEnviar), kSpaceTab) != "0";
    settings.relatorio.identificacao = std::string(trim(keys::read(ini, keys::kIdentificacao), kSpaceTab));
    settings.etapas = RolloutSettings::read(ini);
    settings.copia = CopySettings::read(ini);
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
    // With two entries, "-1" and "2" both give none, while "abc" has already thrown above.
    if (index < 0 || static_cast<std::size_t>(index) >= servidores.size())
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::string UpdaterSettings::serverRoot(std::size_t entry) const
{
    // at() throws std::out_of_range for an entry past 1, so the unchecked index and the choice of
    // built-in root below see only 0 or 1.
    if (!servidores.at(entry).empty())
        return servidores[entry];
    return entry == 0 ? kServidorPadrao0 : kServidorPadrao1;
}

std::string UpdaterSettings::otherRoot(std::size_t entry) const
{
    const std::size_t other = entry == 0 ? 1 : 0;
    // One-sided on purpose of the chosen entry: with only entry 0 named, choosing 0 gives no
    // second root, but choosing 1 gives entry 0.
    if (servidores.at(other).empty() && !servidores.at(entry).empty())
        return {};
    const std::string root = serverRoot(other);
    // The roots are compared as text, so two spellings of one address count as two roots.
    return root == serverRoot(entry) ? std::string() : root;
}

std::string UpdaterSettings::caFile(const std::string& programDir) const
{
    if (certificadoCA.empty() || std::filesystem::path(certificadoCA).is_absolute())
        return certificadoCA;
    // Plain concatenation: "/opt/zul" without its separator and "ca.pem" would give
    // "/opt/zulca.pem".
    return programDir + certificadoCA;
}

void UpdaterSettings::saveWindow(const std::filesystem::path& updateIni, const ProxyFields& proxy,
    const std::optional<std::string>& protectedPassword, int servidor)
{
    namespace keys = updateini;
    // One section, one replacement of the file.
    static_assert(keys::kServidorProxy.section == keys::kWindow && keys::kProxyPorta.section == keys::kWindow
        && keys::kProxyUser.section == keys::kWindow && keys::kProxyPassword.section == keys::kWindow
        && keys::kServidorSalvo.section == keys::kWindow);
    const std::string indice = std::to_string(servidor);
    std::vector<IniFile::Entry> entries = { { keys::kServidorProxy.name, proxy.host },
        { keys::kProxyPorta.name, proxy.port }, { keys::kProxyUser.name, proxy.user } };
    // An optional holding an empty string is still written; only an absent one leaves the key out.
    if (protectedPassword)
        entries.push_back({ keys::kProxyPassword.name, *protectedPassword });
    entries.push_back({ keys::kServidorSalvo.name, indice });
    IniFile(updateIni).writeStrings(keys::kServidorSalvo.section, entries);
}

} // namespace zul
