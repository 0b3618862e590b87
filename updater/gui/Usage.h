#pragma once

#include "common/Options.h"
#include "common/ProgramHelp.h"
#include "doc/zulweb_scripts_help.h"

// What zulweb_scripts's --help says it takes and how it ends, as tables: its options and its exit
// statuses. Their help comes from docs/man/zulweb_scripts.txt ("Opções:", "Códigos de saída:"), so an
// option or a status without its entry there does not build; tests/gui/UpdaterProgramTest.cpp
// checks the other way round, and the guide's table and the systemd unit against kExitStatuses.
namespace zul::gui {

constexpr std::string_view documentedOption(std::string_view name)
{
    return help::documentedOption(doc::kOptionHelp, name);
}

// The options, in the order --help lists them. runUpdater() reads them in one pass; what is none
// of them goes on to Qt, which takes its own (-platform ...), and is refused after that.
inline constexpr cli::Option kOptions[] = {
    cli::folderOption(documentedOption("--pasta")),
    { "--auto", cli::Option::Value::None, documentedOption("--auto") },
    { "--plan", cli::Option::Value::None, documentedOption("--plan") },
    // The count is the argument after it among those --pasta leaves, read by historyCommand().
    { "--history", cli::Option::Value::None, documentedOption("--history") },
    cli::helpOption(documentedOption("--help"), "-h"),
    cli::versionOption(documentedOption("--version")),
};

// Exit statuses of zulweb_scripts. A new one is a constant here, its row in kExitStatuses, the
// place that returns it, and its entry under "Códigos de saída:" in docs/man/zulweb_scripts.txt.
inline constexpr int kExitStopped = 1; // a run that stopped, no connection file, no client library
inline constexpr int kExitFailure = 2; // a failure outside the run's guarded phases
inline constexpr int kExitNotSaved = 3; // the close could not save the log or the settings
inline constexpr int kExitSignature = 4; // the catalog's signature is missing or wrong
inline constexpr int kExitBusy = 5; // another update of the database, or from the program folder, is under way
inline constexpr int kExitUpdaterTooOld = 6; // the catalog's manifest asks for a newer updater
inline constexpr int kExitStuck = 7; // the run that holds the program folder has held it past ExecucaoMaximaHoras
inline constexpr int kExitCopyFailed = 8; // the restore point failed with [Copia] Obrigatoria=1: no script ran
inline constexpr int kExitPlanPending = 10; // --plan: scripts are pending
inline constexpr int kExitUsage = cli::kExitUsage; // an unknown option, a bad count, a bad --pasta
// A termination signal: 128 + its number (platform::interruptedExitStatus).

constexpr ExitStatus exitStatus(int code, std::string_view name, ExitStatus::Unit unit)
{
    return { code, name, help::documentedStatus(doc::kExitStatusHelp, code), unit };
}

// Every status, in the order --help lists them, and what the systemd unit zulweb-scripts@.service
// calls it: another run under way is no failure of the night's update; a stuck run is.
inline constexpr ExitStatus kExitStatuses[] = {
    exitStatus(0, "success", ExitStatus::Unit::Success),
    exitStatus(kExitStopped, "kExitStopped", ExitStatus::Unit::Failure),
    exitStatus(kExitFailure, "kExitFailure", ExitStatus::Unit::Failure),
    exitStatus(kExitNotSaved, "kExitNotSaved", ExitStatus::Unit::Failure),
    exitStatus(kExitSignature, "kExitSignature", ExitStatus::Unit::Failure),
    exitStatus(kExitBusy, "kExitBusy", ExitStatus::Unit::Success),
    exitStatus(kExitUpdaterTooOld, "kExitUpdaterTooOld", ExitStatus::Unit::Failure),
    exitStatus(kExitStuck, "kExitStuck", ExitStatus::Unit::Failure),
    exitStatus(kExitCopyFailed, "kExitCopyFailed", ExitStatus::Unit::Failure),
    exitStatus(kExitPlanPending, "kExitPlanPending", ExitStatus::Unit::Failure),
    exitStatus(kExitUsage, "kExitUsage", ExitStatus::Unit::Failure),
    exitStatus(129, "SIGHUP", ExitStatus::Unit::Failure),
    exitStatus(130, "SIGINT", ExitStatus::Unit::Failure),
    exitStatus(143, "SIGTERM", ExitStatus::Unit::Failure),
};

} // namespace zul::gui
