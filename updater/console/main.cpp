// zulweb_scripts without a window, for a build that has none: the unattended run (--auto), --plan,
// --history, --help and --version, with the options, files and exit statuses of the program with
// the window.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "common/Options.h"
#include "common/Platform.h"
#include "doc/zulweb_scripts_help.h"
#include "updater/console/ConsoleCommands.h"
#include "updater/console/Unattended.h"
#include "updater/gui/Usage.h"

// The program's start, its options and its ways to end, read top to bottom.
int main(int argc, char* argv[])
{
    // Before anything can start a thread or load the Firebird client, which installs handlers of
    // its own: from here on the termination signals reach only the run's watcher.
    zul::platform::blockTerminationSignals();

    namespace cli = zul::cli;
    const cli::Parsed parsed = cli::parse(std::vector<std::string>(argv + 1, argv + argc), zul::gui::kOptions);
    if (parsed.answer)
        return cli::answer(parsed, zul::doc::kHelpText, zul::doc::kVersionText, std::cout);
    // --pasta chooses the program folder before anything reads a file of it.
    try {
        cli::serveFolder(parsed);
    } catch (const cli::UsageError& error) {
        return zul::console::usage(error.what());
    }
    std::vector<const cli::Argument*> rest;
    for (const cli::Argument& argument : parsed.arguments) {
        if (!argument.option || argument.option->kind != cli::Option::Kind::Folder)
            rest.push_back(&argument);
    }
    if (const std::optional<int> status = zul::console::consoleCommand(rest))
        return *status;

    // What is left is --auto, said once or more; there is no window to open without it.
    for (const cli::Argument* argument : rest) {
        if (!argument->option || argument->option->name != std::string_view("--auto"))
            return zul::console::usage("opção desconhecida: " + argument->text);
    }
    if (rest.empty())
        return zul::console::usage("esta versão não tem janela e só faz a atualização sem ninguém à tela: use --auto");
    try {
        return zul::console::runUnattended();
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
        return zul::gui::kExitFailure;
    }
}
