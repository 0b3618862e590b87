#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "updater/console/RunLog.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterView.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace zul::gui {

class TfrmAguarde;

// The updater's main window: start page with the server and proxy choice, the run log and
// the progress page. Settings live in Files/Update.ini, the log goes to zulweb_scripts.log
// when the window closes.
class TfrmDudidodered : public QWidget, public UpdaterView {
    Q_OBJECT

public:
    explicit TfrmDudidodered(QWidget* parent = nullptr);
    ~TfrmDudidodered() override;

    // The two download server roots the list offers unless Files/Update.ini [Servidores] names others.
    static const char* const kServidorPadrao0;
    static const char* const kServidorPadrao1;

    // Event handlers. A failure escaping one of them is shown in the standard error dialog.
    void FormShow();
    void chProxyClick();
    void btnSairClick();
    // Saves the log and the settings; returns false when saving failed. The window then stays
    // open, unless it has to end all the same (setEndsEvenWhenSavingFails).
    bool FormClose();
    // The update run. Does nothing until a handler is plugged in with setInicioHandler().
    virtual void btnInicioClick();
    void setInicioHandler(std::function<void()> handler);

    // What the run takes from the start page: the server and, when the box is ticked, the proxy.
    RunChoices runChoices() const;
    // The start page's fields. The server root is the entry's as written: the list shows it
    // without a password.
    std::string selectedServerRoot() const;
    bool isProxyChecked() const;
    std::string proxyServer() const;
    std::string proxyPort() const;
    std::string proxyUser() const;
    std::string proxyPassword() const;
    // Download folder prefix; nothing ever sets it, so files land in the working directory.
    const std::string& Destino() const { return Destino_; }

    // The log as the lines it holds, and as zulweb_scripts.log is saved from it.
    const std::vector<std::string>& logLines() const { return log_.lines(); }
    const RunLog& log() const { return log_; }
    // True once the missing connection file has told the program to end.
    bool terminationRequested() const { return terminating_; }

    // Nobody is at the screen, or the program was told to end: a close whose saving fails
    // (reported through the standard error dialog) closes the window all the same.
    void setEndsEvenWhenSavingFails(bool ends) { endsEvenWhenSavingFails_ = ends; }
    // True once a close went on although the log or the settings could not be saved.
    bool saveFailed() const { return saveFailed_; }

    // UpdaterView
    void clearLog() override;
    void appendLog(const std::string& line) override;
    void switchLogToRed() override;
    void setTabVisible(Page page, bool visible) override;
    void setActivePage(Page page) override;
    void setScriptAtual(const std::string& numero, const std::string& data) override;
    void setScript(const std::string& text) override;
    void setGaugeMaximum(int maximum) override;
    void setGaugeProgress(int progress) override;
    void showWaitWindow(int gaugeMaximum) override;
    void closeWaitWindow() override;
    void showMessage(const std::string& title, const std::string& text) override;
    void closeWindow() override;

    // ProgressStrip
    void setAndamentoText(const std::string& text) override;
    void setAndamentoMaximum(std::int64_t maximum) override;
    void setAndamentoPosition(std::int64_t position) override;
    std::int64_t andamentoMaximum() const override;
    void pump() override;

    TfrmAguarde* frmAguarde() const { return frmAguarde_.get(); }

    // Components, named as on the form.
    QFrame* pnTitulo = nullptr;
    QLabel* lbTitulo = nullptr;
    QFrame* pnRodape = nullptr;
    QPushButton* btnSair = nullptr;
    QFrame* pnDireita = nullptr;
    QLabel* imgLogo = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* tsInicio = nullptr;
    QWidget* tsLog = nullptr;
    QWidget* tsScripts = nullptr;
    QComboBox* cbServidor = nullptr;
    QGroupBox* gbProxy = nullptr;
    QCheckBox* chProxy = nullptr;
    QLineEdit* edServidor = nullptr;
    QLineEdit* edPorta = nullptr;
    QLineEdit* edUsuario = nullptr;
    QLineEdit* edSenha = nullptr;
    QPushButton* btnInicio = nullptr;
    QPlainTextEdit* mmLog = nullptr;
    QFrame* pnAndamento = nullptr;
    QLabel* lbAndamento = nullptr;
    QProgressBar* pbAndamento = nullptr;
    QLabel* lbScriptAtualNumero = nullptr;
    QLabel* lbScriptAtualData = nullptr;
    QLabel* lbScript = nullptr;
    QProgressBar* Gauge1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildTitulo();
    void buildRodape();
    void buildDireita();
    void buildInicio();
    void buildProxyBox(QVBoxLayout* layout);
    void buildLog();
    void buildScripts();
    void loadServerList();
    void paintProxyFields(bool enabled);
    // Hands the widgets what changed since the last frame: the log box's lines, the gauge and the
    // script number. The first change after a frame starts a one-frame timer, so what a run leaves
    // queued is shown once control is back in the event loop.
    void showPending();
    void frameDue();
    // The start page's fields as the close saves them.
    CloseFields closeFields() const;
    // Runs a handler; a failure escaping it goes to the standard error dialog. Returns false then.
    bool guarded(const std::function<void()>& handler);
    void showStandardError(const std::string& message);

    std::string Destino_;
    RunLog log_; // what zulweb_scripts.log is saved from
    QStringList pendingLog_; // the log box's lines not shown yet: the box takes them once a frame
    std::optional<int> pendingGauge_; // the gauge's value and the script number not shown yet
    std::optional<QString> pendingScript_;
    bool frameTimerStarted_ = false;
    std::int64_t andamentoMaximum_ = 0;
    std::int64_t andamentoPosition_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastPump_; // pump() works at most once a frame
    bool terminating_ = false;
    bool endsEvenWhenSavingFails_ = false;
    bool saveFailed_ = false;
    bool keepStoredPassword_ = false; // the stored ProxyPassword is unreadable here and edSenha untouched
    std::function<void()> inicioHandler_;
    std::unique_ptr<TfrmAguarde> frmAguarde_;
};

} // namespace zul::gui
