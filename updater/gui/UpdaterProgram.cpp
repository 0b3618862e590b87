#include "updater/gui/UpdaterProgram.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/firebird/FbClient.h"
#include "doc/zulweb_scripts_help.h"
#include "updater/gui/ConsoleCommands.h"
#include "updater/gui/MessageBox.h"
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

// Longer than most: the run and each way it can end (finished, stopped, interrupted, refused), with
// the exit status each one gives, in one place.
void UpdaterProgram::btnInicioClick()
{
    RunChoices choices = window_->runChoices();

    UpdateRun run(*window_, *components_, platform::programDir(), window_->Destino());
    if (configureRun)
        configureRun(run);

    struct Active {
        UpdaterProgram& program;
        Active(UpdaterProgram& p, RunHistory& history)
            : program(p)
        {
            program.runActive_ = true;
            const std::lock_guard<std::mutex> lock(program.runHistoryMutex_);
            program.runHistory_ = &history;
        }
        ~Active()
        {
            program.runActive_ = false;
            const std::lock_guard<std::mutex> lock(program.runHistoryMutex_);
            program.runHistory_ = nullptr;
        }
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;
    } active(*this, run.history());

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
        switch (run.btnInicioClick(choices)) {
        case UpdateRun::Outcome::Finished:
            break;
        case UpdateRun::Outcome::Stopped:
            exitCode_ = kExitStopped;
            window_->closeWindow();
            break;
        case UpdateRun::Outcome::Failed:
            exitCode_ = kExitStopped; // reached its end with nothing to apply: no catalog in the archive
            break;
        case UpdateRun::Outcome::SignatureRefused:
            exitCode_ = kExitSignature;
            window_->closeWindow();
            break;
        case UpdateRun::Outcome::UpdaterTooOld:
            exitCode_ = kExitUpdaterTooOld;
            window_->closeWindow();
            break;
        case UpdateRun::Outcome::Interrupted:
            endInterrupted(platform::terminationSignal());
            break;
        case UpdateRun::Outcome::Busy:
            exitCode_ = kExitBusy;
            window_->closeWindow();
            break;
        case UpdateRun::Outcome::Stuck:
            exitCode_ = kExitStuck;
            window_->closeWindow();
            break;
        }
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
            if (runActive_ || interruptedBy_ != 0)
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
    const std::string text = interruptionText(signal);
    std::cerr << "zulweb_scripts: " << text << std::endl;
    try {
        window_->saveLogWith(text + ": " + logTimestamp());
        if (runActive_)
            IniFile(platform::programFile(files::kResult)).writeString("SCRIPT", "Erro", text);
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
    }
    // The history gets the run's end too: without it the run would read as killed.
    const std::lock_guard<std::mutex> lock(runHistoryMutex_);
    if (runHistory_)
        runHistory_->runInterrupted(text);
}

namespace {

int usage(const std::string& problem)
{
    std::cerr << "zulweb_scripts: " << problem << " (veja --help)\n";
    return kExitUsage;
}

} // namespace

// Longer than most: the program's start, its options and its ways to end, read top to bottom.
int runUpdater(int argc, char* argv[])
{
    // Before anything can start a thread or load the Firebird client, which installs handlers of
    // its own: from here on the termination signals reach only the watcher below.
    platform::blockTerminationSignals();
    // Started by a scheduler with no display, it runs without a window rather than not at all.
    platform::fallBackToNoDisplay();

    // --help and --version answer without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << doc::kHelpText;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << doc::kVersionText;
            return 0;
        }
    }
    // --pasta DIR (or --pasta=DIR) chooses the program folder before anything reads a file of
    // it; the other arguments go on as they came.
    std::vector<char*> kept { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument != "--pasta" && argument.rfind("--pasta=", 0) != 0) {
            kept.push_back(argv[i]);
            continue;
        }
        if (argument == "--pasta" && i + 1 == argc)
            return usage("--pasta pede a pasta do produto");
        const std::string folder = argument == "--pasta" ? argv[++i] : std::string(argument.substr(8));
        try {
            platform::serveProgramFolder(folder);
        } catch (const std::exception& error) {
            return usage(std::string("--pasta: ") + error.what());
        }
    }
    int keptCount = static_cast<int>(kept.size());
    kept.push_back(nullptr);

    // The commands without a window need no display either.
    for (int i = 1; i < keptCount; ++i) {
        if (std::strcmp(kept[i], "--plan") == 0)
            return keptCount == 2 ? planCommand() : usage("--plan não se combina com outras opções");
        if (std::strcmp(kept[i], "--history") == 0)
            return keptCount == 3 && i == 1 ? historyCommand(kept[2]) : historyCommand("");
    }

    QApplication app(keptCount, kept.data());
    QApplication::setApplicationName(QStringLiteral("ZUL_UPDATE"));

    // Qt has taken its own options (-platform ...) out of the arguments by now.
    UpdaterProgram::Options options;
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--auto")) {
            options.autoStart = true;
        } else {
            std::cerr << "zulweb_scripts: opção desconhecida: " << arguments[i].toStdString() << " (veja --help)\n";
            return kExitUsage;
        }
    }
    if (options.autoStart)
        MessageBox::setUnattended(true);

    std::unique_ptr<UpdaterProgram> program;
    try {
        program = std::make_unique<UpdaterProgram>(options);
    } catch (const std::exception& error) {
        MessageBox::critical(nullptr, QStringLiteral("ZUL_UPDATE"), QString::fromUtf8(error.what()));
        return kExitStopped;
    }

    const auto watcher = program->watchTerminationSignals();
    program->start();
    const int status = QApplication::exec();
    return program->exitCode() != 0 ? program->exitCode() : status;
}

} // namespace zul::gui
