/*
 * Fills one run's limits from the ini, one key a field. Nothing is converted here: a key in MB
 * goes straight into a byte field and the one in hours into runSeconds, so limits::read is relied
 * on for amounts already in the field's unit.
 */
#include "updater/run/RunLimits.h"

#include <cstdint>

#include "common/Limits.h"

namespace zul {

// The using-declaration in the body hides this member's own name; without it, read(ini, key) would
// resolve to this one-argument function.
RunLimits RunLimits::read(const IniFile& ini)
{
    using limits::read;
    RunLimits run;
    run.download.maxBytes = static_cast<std::int64_t>(read(ini, limits::kDownloadMB));
    run.download.connectSeconds = static_cast<long>(read(ini, limits::kConexaoSegundos));
    run.download.stallSeconds = static_cast<long>(read(ini, limits::kSemDadosSegundos));
    run.download.stallBytes = static_cast<std::int64_t>(read(ini, limits::kSemDadosBytes));
    run.zip.maxEntryBytes = read(ini, limits::kEntradaMB);
    run.catalog.maxBytes = read(ini, limits::kCatalogoMB);
    run.catalog.maxColumns = read(ini, limits::kCatalogoColunas);
    run.catalog.maxValues = read(ini, limits::kCatalogoValores);
    run.database.connectSeconds = static_cast<int>(read(ini, limits::kBancoSegundos));
    run.database.answerSeconds = static_cast<int>(read(ini, limits::kSemRespostaSegundos));
    run.runSeconds = static_cast<std::int64_t>(read(ini, limits::kExecucaoMaximaHoras));
    run.reportSeconds = static_cast<long>(read(ini, limits::kRelatorioSegundos));
    run.copySeconds = static_cast<int>(read(ini, limits::kCopiaSegundos));
    return run;
}

} // namespace zul
