#pragma once

#include "updater/report/RunHistory.h"

namespace zul::files {

// The files of zulweb_scripts, relative to the program folder.
inline constexpr const char* kUpdateIni = "Files/Update.ini"; // the updater's settings (UpdaterSettings)
inline constexpr const char* kConfigIni = "Files/Config.ini"; // the product's connection file
inline constexpr const char* kResult = "logscript.ini";        // [SCRIPT] Erro: how the last run ended
inline constexpr const char* kLog = "zulweb_scripts.log";      // the window's log, saved at close
inline constexpr const char* kLock = "zulweb_scripts.lock";    // one run at a time from this folder
inline constexpr const char* kHistory = RunHistory::kFileName; // one record of every run

// The programs' version, as the build names it (the project's VERSION).
const char* programVersion();

} // namespace zul::files
