#pragma once

namespace zul::files {

// The files of the programs, relative to the program folder: the one place their names are
// spelt (messages that name a file take it from here too).
inline constexpr const char* kUpdateIni = "Files/Update.ini"; // the updater's settings (UpdaterSettings)
inline constexpr const char* kConfigIni = "Files/Config.ini"; // the product's connection file
inline constexpr const char* kResult = "logscript.ini"; // [SCRIPT] Erro: how the last run ended
inline constexpr const char* kLog = "zulweb_scripts.log"; // the window's log, saved at close
inline constexpr const char* kLock = "zulweb_scripts.lock"; // one run at a time from this folder
inline constexpr const char* kHistory = "zulweb_scripts.history.jsonl"; // one record of every run (RunHistory)
inline constexpr const char* kTesterSettings = "fbcheck.ini"; // the tester's logins and limits
inline constexpr const char* kTesterResult = "testacon.ini"; // the tester's outcome

// The programs' version, as the build names it (the project's VERSION).
const char* programVersion();

} // namespace zul::files
