#pragma once

#include <cstdint>

#include "common/Limits.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/download/HttpClient.h"
#include "updater/run/ZipExtractor.h"

namespace zul {

class IniFile;

// The limits of one update run, read from section [Limites] of Files/Update.ini when the run
// starts (UpdaterSettings::read). The keys, their defaults and bounds are declared once, in
// common/Limits.h.
struct RunLimits {
    DownloadLimits download;
    ZipLimits zip;
    CatalogLimits catalog;
    DatabaseLimits database;
    // How long a run may hold the program folder before a later one takes it as stuck.
    std::int64_t runSeconds = static_cast<std::int64_t>(limits::kExecucaoMaximaHoras.defaultAmount());

    // How long the run's report may take, connection and answer (RunReport::send).
    long reportSeconds = static_cast<long>(limits::kRelatorioSegundos.defaultAmount());

    // How long the restore point before the first script may take (RestorePoint).
    int copySeconds = static_cast<int>(limits::kCopiaSegundos.defaultAmount());

    static RunLimits read(const IniFile& updateIni);
};

} // namespace zul
