#include "common/CodePage.h"
#include "common/Options.h"
#include "common/Platform.h"
#include "common/firebird/FbClient.h"
#include "tester/CommandLine.h"
#include "tester/ConnectionCheck.h"
#include "tester/Logins.h"
#include "tester/UConn.h"
#include "tester/Usage.h"

#include <QApplication>

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// The program's start, its argument and its ways to end, read top to bottom.
int main(int argc, char** argv)
{
    // Before anything can start a thread or load the Firebird client (which installs handlers of
    // its own): from here on the termination signals reach only the watcher below.
    zul::platform::blockTerminationSignals();
    // Started by the product's own processes, possibly with no display at all: the test then runs
    // without a window rather than not at all.
    zul::platform::fallBackToNoDisplay();

    // The product passes one argument, the locator. An option counts only as the first argument
    // (kOptions): any other first argument is the locator, as it always was.
    const zul::cli::Parsed parsed = zul::cli::parse(
        std::vector<std::string>(argv + 1, argv + argc), zul::tester::kOptions, { /*firstArgumentOnly=*/true });
    if (parsed.answer)
        return zul::cli::answer(parsed, zul::doc::kHelpText, zul::doc::kVersionText, std::cout);
    try {
        zul::cli::serveFolder(parsed);
    } catch (const zul::cli::UsageError& error) {
        return zul::cli::usage(std::cerr, "fbcheck", error.what());
    }

    // The locale in force at start decides how the path is upper-cased for the login rules.
    const std::string localeName = zul::tester::startupLocaleName();
    // Only the first argument (after the options) counts, read by the command-line rule (quotes
    // dropped); taken before Qt looks at argv.
    const std::vector<std::string> operands = parsed.operands();
    std::vector<const char*> locatorArguments { argv[0] };
    for (const std::string& operand : operands)
        locatorArguments.push_back(operand.c_str());
    const std::string argument = zul::asUtf8(zul::tester::firstArgument(
        zul::tester::commandLineOf(static_cast<int>(locatorArguments.size()), locatorArguments.data())));

    // The result file is the tester's own, as the updater's are: a symbolic link planted under its
    // name is replaced by a file, never written through into whatever it names.
    zul::platform::removeIfSymbolicLink(zul::tester::resultFile());

    QApplication app(argc, argv);
    try {
        zul::tester::TfCon fCon(argument,
            std::make_unique<zul::tester::ConnectionCheck>(zul::tester::settingsFile(), localeName),
            zul::tester::resultFile());
        const zul::platform::TerminationWatcher watcher(
            [&fCon](int signal) {
                zul::fb::cancelOperations();
                QMetaObject::invokeMethod(
                    &fCon, [&fCon, signal] { fCon.terminationSignalled(signal); }, Qt::QueuedConnection);
            },
            [&fCon](int signal) { fCon.terminationOverdue(signal); }, zul::platform::kTerminationGrace);
        fCon.show();
        app.exec();
    } catch (const std::exception&) {
        // The caller learns the outcome from testacon.ini only.
    }
    // Always 0, but for a termination signal, which the status tells as a shell would.
    const int signal = zul::platform::terminationSignal();
    return signal != 0 ? zul::platform::interruptedExitStatus(signal) : 0;
}
