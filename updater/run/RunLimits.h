#pragma once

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

    static RunLimits read(const IniFile& updateIni);
};

} // namespace zul
