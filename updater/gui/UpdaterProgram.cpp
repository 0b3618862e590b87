#include "updater/gui/UpdaterProgram.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "common/Options.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/firebird/FbClient.h"
#include "doc/zulweb_scripts_help.h"
#include "updater/console/ConsoleCommands.h"
#include "updater/gui/MessageBox.h"
#include "updater/gui/Usage.h"
#include "updater/run/UpdaterSettings.h"

namespace zul::gui {

UpdaterProgram::UpdaterProgram(Options options)
    : options_(options)
{
    components_ = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
    window_ = std::make_unique<TfrmDudidodered>();
    window_->setInicioHandler([this] { btnInicioClick(); });
    // Nobody is there to answer a failed save: the window closes all the same.
    window_->setEndsEvenWhenSavingFails(options_.autoStart);
}

UpdaterProgram::~UpdaterProgram()
{
    window_.reset();
    components_.reset();
}

int UpdaterProgram::exitCode() const
{
    if (interruptedBy_ != 0)
        return platform::interruptedExitStatus(interruptedBy_);
    if (window_->saveFailed())
        return kExitNotSaved;
    return exitCode_;
}

void UpdaterProgram::start()
{
    window_->show();
    if (options_.autoStart)
        QTimer::singleShot(0, window_.get(), [this] {
            if (window_->terminationRequested())
                exitCode_ = kExitStopped; // no connection file: nothing could be updated
            else if (!platform::terminationRequested())
                window_->btnInicio->click();
        });
}

// The run and each way it can end (finished, stopped, interrupted, refused), with the window's
// close each one takes, in one place.
void UpdaterProgram::btnInicioClick()
{
    RunChoices choices = window_->runChoices();

    UpdateRun run(*window_, *components_, platform::programDir(), window_->Destino());
    // The report carries the status the program ends with, for a run from the window too.
    run.exitStatus = console::reportedExitStatus;
    if (configureRun)
        configureRun(run);

    const console::ActiveRun::Scope active(activeRun_, run.history());

    if (!options_.autoStart) {
        // An unguarded failure goes on to the standard error dialog.
        if (run.btnInicioClick(choices) == UpdateRun::Outcome::Interrupted)
            endInterrupted(platform::terminationSignal());
        return;
    }
    // Unattended: a run that does not reach its end still closes the window, so the log and the
    // settings are saved, and the exit status tells the caller.
    try {
        // Nobody ticks the proxy box, which starts cleared: the proxy saved in Files/Update.ini is
        // the one to use.
        choices.useSavedProxy(UpdaterSettings::load().proxy);
        const UpdateRun::Outcome outcome = run.btnInicioClick(choices);
        if (outcome == UpdateRun::Outcome::Interrupted) {
            endInterrupted(platform::terminationSignal());
            return;
        }
        if (const int status = console::unattendedExitStatus(outcome); status != 0)
            exitCode_ = status;
        // A run that reached its end (with or without a catalog) has asked the window to close.
        if (outcome != UpdateRun::Outcome::Finished && outcome != UpdateRun::Outcome::Failed)
            window_->closeWindow();
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
        exitCode_ = kExitFailure;
        window_->closeWindow();
    }
}

std::unique_ptr<platform::TerminationWatcher> UpdaterProgram::watchTerminationSignals()
{
    return std::make_unique<platform::TerminationWatcher>(
        [this](int signal) {
            // A statement running on the database is cancelled; the run then rolls its script back.
            fb::cancelOperations();
            QMetaObject::invokeMethod(
                qApp, [this, signal] { terminationSignalled(signal); }, Qt::QueuedConnection);
        },
        [this](int signal) { terminationOverdue(signal); }, platform::kTerminationGrace);
}

void UpdaterProgram::terminationSignalled(int signal)
{
    // From now on nobody is expected to answer: no box waits, and a failed save ends all the same.
    MessageBox::setUnattended(true);
    window_->setEndsEvenWhenSavingFails(true);
    MessageBox::dismissOpenBoxes();
    // Once the handler that showed a dismissed box has gone on (the missing connection file ends
    // the program its own way), an idle window closes; a run sees the signal at its next step
    // and ends itself, then endInterrupted().
    QMetaObject::invokeMethod(
        qApp,
        [this, signal] {
            if (activeRun_.active() || interruptedBy_ != 0)
                return;
            window_->appendLog(interruptionText(signal) + ": " + logTimestamp());
            endInterrupted(signal);
        },
        Qt::QueuedConnection);
}

void UpdaterProgram::endInterrupted(int signal)
{
    interruptedBy_ = signal;
    window_->closeWindow();
    QCoreApplication::exit(platform::interruptedExitStatus(signal));
}

void UpdaterProgram::terminationOverdue(int signal) const
{
    activeRun_.overdue(window_->log(), signal);
}

namespace {

// The window's options among the arguments Qt has left (it takes its own, -platform ..., out).
std::optional<UpdaterProgram::Options> windowOptions(const QStringList& arguments)
{
    UpdaterProgram::Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--auto")) {
            console::usage("opção desconhecida: " + arguments[i].toStdString());
            return std::nullopt;
        }
        options.autoStart = true;
    }
    return options;
}

} // namespace

// The program's start, its options and its ways to end, read top to bottom.
int runUpdater(int argc, char* argv[])
{
    // Before anything can start a thread or load the Firebird client, which installs handlers of
    // its own: from here on the termination signals reach only the watcher below.
    platform::blockTerminationSignals();
    // Started by a scheduler with no display, it runs without a window rather than not at all.
    platform::fallBackToNoDisplay();

    const cli::Parsed parsed = cli::parse(std::vector<std::string>(argv + 1, argv + argc), kOptions);
    // --help and --version answer without a display, wherever they stand.
    if (parsed.answer)
        return cli::answer(parsed, doc::kHelpText, doc::kVersionText, std::cout);
    // --pasta chooses the program folder before anything reads a file of it.
    try {
        cli::serveFolder(parsed);
    } catch (const cli::UsageError& error) {
        return console::usage(error.what());
    }
    // The other arguments go on as they came, to the commands and then to Qt.
    std::vector<const cli::Argument*> rest;
    std::vector<char*> kept { argv[0] };
    for (const cli::Argument& argument : parsed.arguments) {
        if (!argument.option || argument.option->kind != cli::Option::Kind::Folder) {
            rest.push_back(&argument);
            kept.push_back(argv[argument.index + 1]);
        }
    }
    if (const std::optional<int> status = console::consoleCommand(rest))
        return *status;

    int keptCount = static_cast<int>(kept.size());
    kept.push_back(nullptr);
    QApplication app(keptCount, kept.data());
    QApplication::setApplicationName(QStringLiteral("ZUL_UPDATE"));
    const std::optional<UpdaterProgram::Options> options = windowOptions(QApplication::arguments());
    if (!options)
        return kExitUsage;
    if (options->autoStart)
        MessageBox::setUnattended(true);

    std::unique_ptr<UpdaterProgram> program;
    try {
        program = std::make_unique<UpdaterProgram>(*options);
    } catch (const std::exception& error) {
        MessageBox::critical(nullptr, QString::fromUtf8(console::kBoxTitle), QString::fromUtf8(error.what()));
        return kExitStopped;
    }

    const auto watcher = program->watchTerminationSignals();
    program->start();
    const int status = QApplication::exec();
    return program->exitCode() != 0 ? program->exitCode() : status;
}

} // namespace zul::gui
