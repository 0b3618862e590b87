// fbcheck without a window, for a build that has none: the same test, the same testacon.ini and
// the same exit statuses as the program with the window, which only shows the outcome on screen.

#include "common/Platform.h"
#include "common/firebird/FbClient.h"
#include "tester/ConnectionCheck.h"
#include "tester/Logins.h"
#include "tester/Startup.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>

namespace {

// Nothing to show: the outcome is in the result file, which the test writes before it shows it.
class NoWindow : public zul::tester::TesterView {
public:
    void setTitle(const std::string&) override { }
    void showOutcome(zul::tester::Outcome) override { outcomeWritten = true; }
    // A termination signal ends the test at this step.
    void pump() override
    {
        if (zul::platform::terminationRequested())
            throw zul::platform::Interrupted {};
    }

    std::atomic<bool> outcomeWritten { false };
};

// The interruption in the result file unless the outcome is there already; nothing more can be
// said when it cannot be written.
void writeInterruptedUnlessDone(const NoWindow& view, const std::string& argument, int signal)
{
    if (view.outcomeWritten)
        return;
    try {
        zul::tester::writeInterrupted(zul::tester::resultFile(), argument, signal);
    } catch (...) {
    }
}

} // namespace

// The program's start, its argument and its ways to end, read top to bottom.
int main(int argc, char** argv)
{
    // Before anything can start a thread or load the Firebird client (which installs handlers of
    // its own): from here on the termination signals reach only the watcher below.
    zul::platform::blockTerminationSignals();

    const zul::tester::Startup start = zul::tester::startUp(argc, argv);
    if (start.exitStatus)
        return *start.exitStatus;

    NoWindow view;
    {
        // A signal cancels what the database is doing; the test then ends at its next step. One
        // that cannot end it in time (an attach nothing interrupts) leaves its word in the file.
        const zul::platform::TerminationWatcher watcher([](int) { zul::fb::cancelOperations(); },
            [&view, &start](int signal) { writeInterruptedUnlessDone(view, start.argument, signal); },
            zul::platform::kTerminationGrace);
        try {
            if (zul::platform::terminationRequested())
                throw zul::platform::Interrupted {}; // told to end before the test began
            zul::tester::ConnectionCheck test(zul::tester::settingsFile(), start.localeName);
            test.run(start.argument, zul::tester::resultFile(), view);
        } catch (const zul::platform::Interrupted&) {
            writeInterruptedUnlessDone(view, start.argument, zul::platform::terminationSignal());
        } catch (...) {
            // A result file that cannot be written ends the run at once; the caller learns the
            // outcome from testacon.ini only.
        }
    }
    // Always 0, but for a termination signal, which the status tells as a shell would.
    const int signal = zul::platform::terminationSignal();
    return signal != 0 ? zul::platform::interruptedExitStatus(signal) : 0;
}
