#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Options.h"

// The commands of zulweb_scripts that need no window and no display, the same in every build.
namespace zul::console {

// --plan: the run's steps up to the selection, the pending scripts on standard output, the log on
// standard error; nothing written to the database, no logscript.ini, no window (no display needed).
// Returns 0 when nothing is pending, kExitPlanPending, or the status an unattended run would end with.
int planCommand();

// --history N: the last N runs of zulweb_scripts.history.jsonl as a table on standard output.
int historyCommand(const std::string& count);

// --plan alone or --history N alone, when one of them is among `rest` (every argument but
// --pasta's; anything else beside --history is a count it refuses): the command's exit status.
// Nothing when neither is there.
std::optional<int> consoleCommand(const std::vector<const cli::Argument*>& rest);

// "zulweb_scripts: PROBLEM (veja --help)" on standard error; returns kExitUsage.
int usage(const std::string& problem);

} // namespace zul::console
