#pragma once

#include "tester/ConnectionCheck.h"

#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QTimer;

namespace zul::tester {

// The tester's only window: a database picture and "Conectando..." until the outcome is known,
// then a check mark and "OK" or a cross and "ERRO". It has no buttons and asks nothing; its
// timer starts the one run half a second after it is shown, and the run ends the program.
class TfCon : public QWidget, public TesterView {
    Q_OBJECT

public:
    static constexpr int kOuterWidth = 303;
    static constexpr int kOuterHeight = 86;

    TfCon(std::string argument, std::unique_ptr<ConnectionCheck> test, std::filesystem::path resultPath,
        QWidget* parent = nullptr);
    ~TfCon() override;

    // Sleeps on the GUI thread while the outcome stays on screen (500 ms); replaceable so that
    // a test can see whether the pause happened.
    void setPause(std::function<void()> pause) { pause_ = std::move(pause); }

    void FormCreate();
    void FormShow();
    // The run: ConnectionCheck::run (the result file, the test TestarConexao, the outcome painted)
    // under the busy pointer, then the pause, then the end of the program.
    void Timer1Timer();

    // A termination signal arrived (GUI thread): before the test, the result file says the test
    // was interrupted and the program ends; during it, the test ends at its next step.
    void terminationSignalled(int signal);
    // The signal could not end the program in time (the watcher's thread; the GUI thread is stuck
    // in an attach that nothing can interrupt): the result file gets its last word.
    void terminationOverdue(int signal);

    // TesterView
    void setTitle(const std::string& title) override;
    void showOutcome(Outcome outcome) override;
    void pump() override;

    QTimer* Timer1 = nullptr;
    QLabel* lblConn = nullptr;
    QLabel* iOK = nullptr;
    QLabel* iErro = nullptr;
    QLabel* iDB = nullptr;

signals:
    // The run is over and the application has been told to end.
    void runEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // The width and height the window manager's frame adds (0 x 0 before it has framed the window).
    QSize frameExtra() const;
    void fitFrame();
    void applyOuterSize();
    void centreOnScreen();
    void finishRun();

    std::string argument_;
    std::unique_ptr<ConnectionCheck> test_;
    std::filesystem::path resultPath_;
    std::function<void()> pause_;
    QSize fittedFrame_ { -1, -1 };
    bool runStarted_ = false;
    std::atomic<bool> outcomeWritten_ { false };
};

} // namespace zul::tester
