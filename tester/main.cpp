#include "common/Platform.h"
#include "common/firebird/FbClient.h"
#include "tester/ConnectionCheck.h"
#include "tester/Logins.h"
#include "tester/Startup.h"
#include "tester/UConn.h"

#include <QApplication>

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>

// The program's start, its argument and its ways to end, read top to bottom.
int main(int argc, char** argv)
{
    // Before anything can start a thread or load the Firebird client (which installs handlers of
    // its own): from here on the termination signals reach only the watcher below.
    zul::platform::blockTerminationSignals();
    // Started by the product's own processes, possibly with no display at all: the test then runs
    // without a window rather than not at all.
    zul::platform::fallBackToNoDisplay();

    const zul::tester::Startup start = zul::tester::startUp(argc, argv);
    if (start.exitStatus)
        return *start.exitStatus;

    QApplication app(argc, argv);
    try {
        zul::tester::TfCon fCon(start.argument,
            std::make_unique<zul::tester::ConnectionCheck>(zul::tester::settingsFile(), start.localeName),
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
