#pragma once

#include <string>

namespace zul::gui {

// Exit statuses of one run at a time and of the dry run.
enum RunStatus {
    kPlanNothingPending = 0, // --plan: the database is up to date
    kExitBusy = 5,           // another update of the database, or from the program folder, is under way
    kPlanPending = 10,       // --plan: scripts are pending (the plan on standard output lists them)
};

// --plan: the run's steps up to the selection, the pending scripts on standard output, the log on
// standard error; nothing written to the database, no logscript.ini, no window (no display needed).
// Returns kPlanNothingPending, kPlanPending, or the status of an unattended run that stops there.
int planCommand();

// --history N: the last N runs of zulweb_scripts.history.jsonl as a table on standard output.
int historyCommand(const std::string& count);

} // namespace zul::gui
