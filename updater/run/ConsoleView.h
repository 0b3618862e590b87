#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "updater/run/UpdaterView.h"

namespace zul {

// The run without a window: its log lines go to a stream (standard error for --plan, so that
// standard output holds only the plan), one line each; pages, gauges and the wait window are
// nothing to show. A message box becomes a log line.
class ConsoleView : public UpdaterView {
public:
    explicit ConsoleView(std::ostream& log)
        : log_(log)
    {
    }

    void clearLog() override { }
    void appendLog(const std::string& line) override { log_ << line << '\n' << std::flush; }
    void switchLogToRed() override { }
    void setTabVisible(Page, bool) override { }
    void setActivePage(Page) override { }
    void setScriptAtual(const std::string&, const std::string&) override { }
    void setScript(const std::string&) override { }
    void setGaugeMaximum(int) override { }
    void setGaugeProgress(int) override { }
    void showWaitWindow(int) override { }
    void closeWaitWindow() override { }
    void showMessage(const std::string& title, const std::string& text) override { appendLog(title + ": " + text); }
    void closeWindow() override { }

    void setAndamentoText(const std::string&) override { }
    void setAndamentoMaximum(std::int64_t maximum) override { maximum_ = maximum; }
    void setAndamentoPosition(std::int64_t) override { }
    std::int64_t andamentoMaximum() const override { return maximum_; }
    void pump() override { }

private:
    std::ostream& log_;
    std::int64_t maximum_ = 0;
};

} // namespace zul
