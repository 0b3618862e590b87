#pragma once

#include "common/ProgramHelp.h"
#include "doc/zulpack_help.h"
#include "zulpack/Zulpack.h"

// How zulpack ends, as a table: its exit statuses (ExitCode in zulpack/Zulpack.h) with their help
// from docs/man/zulpack.txt ("Códigos de saída:"), so that a status without its entry there does not
// build; tests/zulpack/ZulpackCommandTest.cpp checks the other way round, and the maker's guide.
// Its commands, and their options, are the table kCommands in zulpack/Zulpack.cpp.
namespace zul::pack {

constexpr ExitStatus exitStatus(int code, std::string_view name)
{
    return { code, name, help::documentedStatus(doc::kExitStatusHelp, code),
        code == kOk ? ExitStatus::Unit::Success : ExitStatus::Unit::Failure };
}

// Every status, in the order --help lists them.
inline constexpr ExitStatus kExitStatuses[] = {
    exitStatus(kOk, "kOk"),
    exitStatus(kBadSignature, "kBadSignature"),
    exitStatus(kScriptsRefused, "kScriptsRefused"),
    exitStatus(kFileError, "kFileError"),
    exitStatus(kUsage, "kUsage"),
};

} // namespace zul::pack
