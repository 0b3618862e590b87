#pragma once

#include <string>

namespace zul::gui {

// --plan: the run's steps up to the selection, the pending scripts on standard output, the log on
// standard error; nothing written to the database, no logscript.ini, no window (no display needed).
// Returns 0 when nothing is pending, kExitPlanPending, or the status an unattended run would end with.
int planCommand();

// --history N: the last N runs of zulweb_scripts.history.jsonl as a table on standard output.
int historyCommand(const std::string& count);

} // namespace zul::gui
