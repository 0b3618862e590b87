/*
 * Carries out the commands that need no window and turns each result into a process exit status.
 * consoleCommand scans the arguments and hands over to planCommand or historyCommand, or to usage
 * when --plan has company; with neither option it returns nothing and the caller goes on. The plan
 * and the history table go to standard output, messages and errors to standard error. Exceptions
 * derived from std::exception thrown while loading, planning or reading the history are caught
 * here and become a status.
 */
#include "updater/console/ConsoleCommands.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Text.h"
#include "common/firebird/FbClient.h"
#include "updater/gui/Usage.h"
#include "updater/report/HistoryTable.h"
#include "updater/report/RunHistory.h"
#include "updater/run/ConsoleView.h"
#include "updater/run/RunReport.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"

namespace zul::console {
namespace {

// What an unattended run (--auto) takes: the server the window's list selects at its start (from
// ZUL_UPDATE/Servidor, the entries possibly renamed under [Servidores]) and the saved proxy, so
// that the plan says what the next unattended run would do.
RunChoices choicesOfAnUnattendedRun(const UpdaterSettings& settings)
{
    RunChoices choices;
    // With no entry selected, serverRoot keeps the value RunChoices gives it.
    if (const std::optional<std::size_t> entry = settings.selectedEntry())
        choices.serverRoot = settings.serverRoot(*entry);
    choices.useSavedProxy(settings.proxy);
    return choices;
}

} // namespace

int planCommand()
{
    // Checked before the settings and the client library are loaded, so a folder without
    // Config.ini gets this message even when those would fail too.
    if (!std::filesystem::is_regular_file(platform::programFile(files::kConfigIni))) {
        std::cerr << "zulweb_scripts: Não foi encontrado o arquivo de conexão do ZUL (Config.ini)!\n";
        return gui::kExitStopped;
    }
    // A termination signal cancels what the database is doing; the plan then ends as interrupted.
    const platform::TerminationWatcher watcher([](int) { fb::cancelOperations(); },
        [](int signal) { std::cerr << "zulweb_scripts: " << interruptionText(signal) << std::endl; },
        platform::kTerminationGrace);
    // Declared outside the first try because the run in the second one uses them, and after the
    // watcher, so they are destroyed while it still stands.
    std::unique_ptr<UpdaterComponents> components;
    UpdaterSettings settings;
    try {
        settings = UpdaterSettings::load();
        components = std::make_unique<UpdaterComponents>(settings.banco);
    } catch (const std::exception& error) {
        // The client library or the settings: the same status as the unattended run.
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
        return gui::kExitStopped;
    }
    try {
        // The view writes to standard error, which leaves standard output to the plan alone, fit
        // for a pipe.
        ConsoleView view(std::cerr);
        UpdateRun run(view, *components, platform::programDir());
        const UpdateRun::PlanOutcome outcome = run.plan(choicesOfAnUnattendedRun(settings), std::cout);
        // Asked before the outcome is looked at: after a signal the signal's status wins, whatever
        // the cut-short plan returned.
        if (platform::terminationRequested())
            return platform::interruptedExitStatus(platform::terminationSignal());
        switch (outcome) {
        case UpdateRun::PlanOutcome::NothingPending:
            return 0;
        case UpdateRun::PlanOutcome::Pending:
            return gui::kExitPlanPending;
        case UpdateRun::PlanOutcome::Busy:
            return gui::kExitBusy;
        case UpdateRun::PlanOutcome::Stuck:
            return gui::kExitStuck;
        case UpdateRun::PlanOutcome::SignatureRefused:
            return gui::kExitSignature;
        case UpdateRun::PlanOutcome::UpdaterTooOld:
            return gui::kExitUpdaterTooOld;
        // Leaves the switch for the return below it, which also serves a value outside the
        // enumerators.
        case UpdateRun::PlanOutcome::Stopped:
            break;
        }
        return gui::kExitStopped;
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
        return gui::kExitFailure;
    }
}

int historyCommand(const std::string& count)
{
    // The length is tested first: "1000000" is refused unparsed, and so is "0000005", although its
    // value is 5.
    const std::optional<long long> n
        = count.size() <= 6 ? parseWholeNumber(count, 1, 999999, Sign::None) : std::nullopt;
    if (!n) {
        std::cerr << "zulweb_scripts: --history pede o número de execuções a mostrar (por exemplo --history 5)\n";
        return gui::kExitUsage;
    }
    try {
        // Read before anything is printed, so a failure here leaves standard output empty.
        const History history = readHistory(platform::programFile(files::kHistory));
        // The id support asks for: the one this folder's reports carry.
        if (const std::optional<std::string> id = readInstallationId(platform::programDir()))
            std::cout << "Instalação: " << *id << "\n\n";
        // n is at least 1 here, so the cast to an unsigned type cannot wrap.
        std::cout << formatHistory(history, static_cast<std::size_t>(*n));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
        return gui::kExitStopped;
    }
}

int usage(const std::string& problem)
{
    return cli::usage(std::cerr, "zulweb_scripts", problem);
}

std::optional<int> consoleCommand(const std::vector<const cli::Argument*>& rest)
{
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An argument that is no option gets an empty name, which matches neither command.
        const std::string_view name = rest[i]->option ? rest[i]->option->name : std::string_view();
        if (name == "--plan")
            return rest.size() == 1 ? planCommand() : usage("--plan não se combina com outras opções");
        // "--history 5" is two arguments, the count being the second. Any other shape, such as "5
        // --history" or "--history 5 --plan", passes an empty count, which historyCommand refuses
        // with its own usage message.
        if (name == "--history")
            return rest.size() == 2 && i == 0 ? historyCommand(rest[1]->text) : historyCommand("");
    }
    return std::nullopt;
}

} // namespace zul::console
