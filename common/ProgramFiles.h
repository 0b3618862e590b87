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
// The installation id the run's report carries: 32 hexadecimal digits, made once, at random.
inline constexpr const char* kInstallation = "zulweb_scripts.instalacao";
inline constexpr const char* kTesterSettings = "fbcheck.ini"; // the tester's logins and limits
inline constexpr const char* kTesterResult = "testacon.ini"; // the tester's outcome

// What a run fetches from the chosen server's kServerFolder into its working folder, and what it
// unpacks there. zulpack writes the archive, its signature, the catalog and the manifest under the
// same names.
inline constexpr const char* kServerFolder = "web/ZUL/";
inline constexpr const char* kReachability = "ZUL.xml"; // fetched only to see the server answers
inline constexpr const char* kUnzipLibrary = "UNZDLL.DLL"; // the product's unzip library, kept in the program folder
inline constexpr const char* kArchive = "FB_ZUL.ZIP"; // the published archive
inline constexpr const char* kSignature = "FB_ZUL.ZIP.sig"; // its detached signature
inline constexpr const char* kCatalog = "FB_ZUL.xml"; // the script catalog inside the archive
inline constexpr const char* kManifest = "FB_ZUL.json"; // the release manifest inside the archive
// The last archive that passed its checks, kept in the program folder for the conditional
// download, and what the server said of it.
inline constexpr const char* kKeptArchive = "FB_ZUL.ZIP.guardado";
inline constexpr const char* kKeptArchiveIni = "FB_ZUL.ZIP.guardado.ini";
// A download of the archive that was cut (the connection lost, a limit, a signal, a killed
// process), kept in the working folder beside the archive for the next run to ask only for the
// rest, and what the server said of it when it began (the URL, the validator, the length, when).
inline constexpr const char* kPartialArchive = "FB_ZUL.ZIP.parcial";
inline constexpr const char* kPartialArchiveState = "FB_ZUL.ZIP.parcial.ini";

// The programs' version, as the build names it (the project's VERSION).
const char* programVersion();

} // namespace zul::files
