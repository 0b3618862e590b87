#pragma once

#include <string>

#include "updater/catalog/ScriptCatalog.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/download/HttpClient.h"
#include "updater/run/ZipExtractor.h"

namespace zul {

class IniFile;

// The limits of one update run, read from section [Limites] of Files/Update.ini when the run
// starts. Each key holds a positive whole number; a missing key, or any other value, keeps the
// default (far above any real catalog, and never short of a slow but working link):
//
//   DownloadMB        512    size of one downloaded file
//   EntradaMB         512    size of one extracted entry
//   CatalogoMB        512    size of the catalog FB_ZUL.xml
//   CatalogoColunas   1000   columns of the catalog
//   CatalogoValores   30000000  values of the catalog (ROW attributes that name a column)
//   ConexaoSegundos   60     time to make a connection to the download server or the proxy
//   SemDadosSegundos  300    a request is left when fewer than SemDadosBytes bytes arrive in this time
//   SemDadosBytes     1024   (a silent server, or one trickling a byte a second)
//   BancoSegundos     60     time for the database server to answer an attach
struct RunLimits {
    DownloadLimits download;
    ZipLimits zip;
    CatalogLimits catalog;
    DatabaseLimits database;

    // programDir: the program directory with its trailing separator.
    static RunLimits read(const std::string& programDir);
    static RunLimits read(const IniFile& updateIni);
};

} // namespace zul
