#include "updater/gui/UpdaterProgram.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <iostream>

#include "common/Platform.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/gui/MessageBox.h"

namespace zul::gui {

UpdaterProgram::UpdaterProgram(Options options) : options_(options)
{
    components_ = std::make_unique<UpdaterComponents>(DatabaseSettings::load());
    window_ = std::make_unique<TfrmDudidodered>();
    window_->setInicioHandler([this] { btnInicioClick(); });
}

UpdaterProgram::~UpdaterProgram()
{
    window_.reset();
    components_.reset();
}

void UpdaterProgram::start()
{
    window_->show();
    if (options_.autoStart)
        QTimer::singleShot(0, window_.get(), [this] {
            if (window_->terminationRequested())
                exitCode_ = 1; // no connection file: nothing could be updated
            else
                window_->btnInicio->click();
        });
}

void UpdaterProgram::btnInicioClick()
{
    RunChoices choices;
    choices.serverRoot = window_->selectedServerRoot();
    choices.chProxy = window_->isProxyChecked();
    choices.edServidor = window_->proxyServer();
    choices.edPorta = window_->proxyPort();
    choices.edUsuario = window_->proxyUser();
    choices.edSenha = window_->proxyPassword();

    UpdateRun run(*window_, *components_, platform::programDir(), window_->Destino());
    if (configureRun)
        configureRun(run);

    if (!options_.autoStart) {
        run.btnInicioClick(choices); // an unguarded failure goes on to the standard error dialog
        return;
    }
    // Unattended: a run that does not reach its end still closes the window, so the log and the
    // settings are saved, and the exit status tells the caller.
    try {
        const UpdateRun::Outcome outcome = run.btnInicioClick(choices);
        if (outcome == UpdateRun::Outcome::Stopped) {
            exitCode_ = 1;
            window_->closeWindow();
        } else if (outcome == UpdateRun::Outcome::Failed) {
            exitCode_ = 1; // reached its end with nothing to apply: no catalog in the archive
        }
    } catch (const std::exception& error) {
        std::cerr << "zulweb_scripts: " << error.what() << std::endl;
        exitCode_ = 2;
        window_->closeWindow();
    }
}

int runUpdater(int argc, char* argv[])
{
    // --help answers without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << "Uso: zulweb_scripts [--auto]\n"
                         "  --auto   inicia a atualização sozinho, sem ninguém diante da tela: uma\n"
                         "           atualização que para fecha a janela e termina com código diferente de 0\n"
                         "  --help   mostra esta ajuda\n";
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZUL_UPDATE"));

    // Qt has taken its own options (-platform ...) out of the arguments by now.
    UpdaterProgram::Options options;
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--auto")) {
            options.autoStart = true;
        } else {
            std::cerr << "zulweb_scripts: opção desconhecida: " << arguments[i].toStdString() << " (veja --help)\n";
            return 64;
        }
    }
    if (options.autoStart)
        MessageBox::setUnattended(true);

    std::unique_ptr<UpdaterProgram> program;
    try {
        program = std::make_unique<UpdaterProgram>(options);
    } catch (const std::exception& error) {
        MessageBox::critical(nullptr, QStringLiteral("ZUL_UPDATE"), QString::fromUtf8(error.what()));
        return 1;
    }
    program->start();
    const int status = QApplication::exec();
    return program->exitCode() != 0 ? program->exitCode() : status;
}

} // namespace zul::gui
