#include "updater/run/RunLimits.h"

#include <cstdint>

#include "common/IniFile.h"
#include "common/Text.h"
#include "updater/run/ProgramFiles.h"

namespace zul {
namespace {

// A positive whole number of at most `max`, or the default.
std::uint64_t positive(const IniFile& ini, const char* key, std::uint64_t fallback, std::uint64_t max)
{
    const std::string text = ini.readString("Limites", key, "");
    const auto value = parseWholeNumber(trim(text, kSpaceTab), 1, static_cast<long long>(max), Sign::None);
    return value ? static_cast<std::uint64_t>(*value) : fallback;
}

} // namespace

RunLimits RunLimits::read(const std::string& programDir)
{
    return read(IniFile(programDir + files::kUpdateIni));
}

RunLimits RunLimits::read(const IniFile& ini)
{
    RunLimits limits;
    constexpr std::uint64_t mb = std::uint64_t(1) << 20;
    constexpr std::uint64_t maxMb = std::uint64_t(1) << 20; // a terabyte is beyond any disk of these sites
    limits.download.maxBytes
        = static_cast<std::int64_t>(positive(ini, "DownloadMB", limits.download.maxBytes / mb, maxMb) * mb);
    limits.zip.maxEntryBytes = positive(ini, "EntradaMB", limits.zip.maxEntryBytes / mb, maxMb) * mb;
    // The catalog is held in memory, with 32-bit offsets into it.
    limits.catalog.maxBytes = positive(ini, "CatalogoMB", limits.catalog.maxBytes / mb, 4095) * mb;
    limits.catalog.maxColumns = positive(ini, "CatalogoColunas", limits.catalog.maxColumns, 1000000);
    limits.catalog.maxValues = positive(ini, "CatalogoValores", limits.catalog.maxValues, UINT32_MAX);
    limits.download.connectSeconds
        = static_cast<long>(positive(ini, "ConexaoSegundos", limits.download.connectSeconds, 86400));
    limits.download.stallSeconds
        = static_cast<long>(positive(ini, "SemDadosSegundos", limits.download.stallSeconds, 86400));
    limits.download.stallBytes = static_cast<std::int64_t>(
        positive(ini, "SemDadosBytes", static_cast<std::uint64_t>(limits.download.stallBytes), 1u << 30));
    limits.database.connectSeconds
        = static_cast<int>(positive(ini, "BancoSegundos", static_cast<std::uint64_t>(limits.database.connectSeconds), 86400));
    return limits;
}

} // namespace zul
