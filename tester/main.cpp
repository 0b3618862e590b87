#include "common/CodePage.h"
#include "common/Platform.h"
#include "common/firebird/FbClient.h"
#include "doc/fbcheck_help.h"
#include "tester/CommandLine.h"
#include "tester/ConnectionCheck.h"
#include "tester/Logins.h"
#include "tester/UConn.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// --pasta without a folder, or with one that is not there.
constexpr int kExitUsage = 64;

} // namespace

// Longer than most: the program's start, its argument and its ways to end, read top to bottom.
int main(int argc, char** argv)
{
    // Before anything can start a thread or load the Firebird client (which installs handlers of
    // its own): from here on the termination signals reach only the watcher below.
    zul::platform::blockTerminationSignals();
    // Started by the product's own processes, possibly with no display at all: the test then runs
    // without a window rather than not at all.
    zul::platform::fallBackToNoDisplay();

    // The product passes one argument, the locator. An option counts only as the first argument,
    // spelt exactly as below: any other first argument is the locator, as it always was.
    int locatorFrom = 1;
    if (argc > 1) {
        const std::string_view option = argv[1];
        if (option == "--help") {
            std::cout << zul::doc::kHelpText;
            return 0;
        }
        if (option == "--version") {
            std::cout << zul::doc::kVersionText;
            return 0;
        }
        if (option == "--pasta" || option.rfind("--pasta=", 0) == 0) {
            if (option == "--pasta" && argc < 3) {
                std::cerr << "fbcheck: --pasta pede a pasta do produto (veja --help)\n";
                return kExitUsage;
            }
            locatorFrom = option == "--pasta" ? 3 : 2;
            try {
                zul::platform::serveProgramFolder(
                    option == "--pasta" ? std::string(argv[2]) : std::string(option.substr(8)));
            } catch (const std::exception& error) {
                std::cerr << "fbcheck: --pasta: " << error.what() << " (veja --help)\n";
                return kExitUsage;
            }
        }
    }

    // The locale in force at start decides how the path is upper-cased for the login rules.
    const std::string localeName = zul::tester::startupLocaleName();
    // Only the first argument (after the options) counts, read by the command-line rule (quotes
    // dropped); taken before Qt looks at argv.
    std::vector<const char*> locatorArguments { argv[0] };
    locatorArguments.insert(locatorArguments.end(), argv + std::min(locatorFrom, argc), argv + argc);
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
