#include "tester/Startup.h"

#include <iostream>
#include <vector>

#include "common/CodePage.h"
#include "common/Options.h"
#include "common/Platform.h"
#include "tester/CommandLine.h"
#include "tester/ConnectionCheck.h"
#include "tester/Logins.h"
#include "tester/Usage.h"

namespace zul::tester {

Startup startUp(int argc, const char* const* argv)
{
    Startup start;
    // The product passes one argument, the locator. An option counts only as the first argument
    // (kOptions): any other first argument is the locator, as it always was.
    const cli::Parsed parsed
        = cli::parse(std::vector<std::string>(argv + 1, argv + argc), kOptions, { /*firstArgumentOnly=*/true });
    if (parsed.answer) {
        start.exitStatus = cli::answer(parsed, doc::kHelpText, doc::kVersionText, std::cout);
        return start;
    }
    try {
        cli::serveFolder(parsed);
    } catch (const cli::UsageError& error) {
        start.exitStatus = cli::usage(std::cerr, "fbcheck", error.what());
        return start;
    }

    start.localeName = startupLocaleName();
    // Only the first argument (after the options) counts, read by the command-line rule.
    const std::vector<std::string> operands = parsed.operands();
    std::vector<const char*> locatorArguments { argv[0] };
    for (const std::string& operand : operands)
        locatorArguments.push_back(operand.c_str());
    start.argument
        = asUtf8(firstArgument(commandLineOf(static_cast<int>(locatorArguments.size()), locatorArguments.data())));

    // The result file is the tester's own, as the updater's are: a symbolic link planted under its
    // name is replaced by a file, never written through into whatever it names.
    platform::removeIfSymbolicLink(resultFile());
    return start;
}

} // namespace zul::tester
