#pragma once

#include "common/Options.h"
#include "common/ProgramHelp.h"
#include "doc/fbcheck_help.h"

// What fbcheck's --help says it takes and how it ends, as tables: its options and its exit
// statuses. Their help comes from docs/man/fbcheck.txt ("Opções:", "Códigos de saída:"), so an option
// or a status without its entry there does not build; tests/tester/FbcheckProgramTest.cpp checks
// the other way round.
namespace zul::tester {

constexpr std::string_view documentedOption(std::string_view name)
{
    return help::documentedOption(doc::kOptionHelp, name);
}

// The options, which count only as the first argument, spelt exactly as here (cli::Rules::
// firstArgumentOnly): any other first argument is the locator, as the product passes it.
inline constexpr cli::Option kOptions[] = {
    cli::folderOption(documentedOption("--pasta")),
    cli::helpOption(documentedOption("--help")),
    cli::versionOption(documentedOption("--version")),
};

// Exit statuses of fbcheck: the outcome of the test is in testacon.ini, never in the status.
inline constexpr int kExitUsage = cli::kExitUsage; // --pasta without a folder, or with one that is not there

constexpr ExitStatus exitStatus(int code, std::string_view name, ExitStatus::Unit unit)
{
    return { code, name, help::documentedStatus(doc::kExitStatusHelp, code), unit };
}

// Every status, in the order --help lists them.
inline constexpr ExitStatus kExitStatuses[] = {
    exitStatus(0, "success", ExitStatus::Unit::Success),
    exitStatus(kExitUsage, "kExitUsage", ExitStatus::Unit::Failure),
    exitStatus(129, "SIGHUP", ExitStatus::Unit::Failure),
    exitStatus(130, "SIGINT", ExitStatus::Unit::Failure),
    exitStatus(143, "SIGTERM", ExitStatus::Unit::Failure),
};

} // namespace zul::tester
