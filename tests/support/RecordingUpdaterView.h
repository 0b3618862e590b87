/*
 * Implements the view by storing the arguments of the run's calls in public fields, which a test
 * reads afterwards; nothing is drawn and no call waits for a user. Log lines, pages shown and
 * messages pile up in call order, while the other fields hold the latest value or a count. There
 * is no locking, so a test must not read the fields while another thread is still calling the
 * view.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "updater/run/UpdaterView.h"

namespace zul::test {

// The updater window's stand-in for tests of the run: it keeps what the run showed. One entry
// of `lines` per line the run logged (the window splits a line holding breaks; this keeps it whole).
class RecordingUpdaterView : public UpdaterView {
public:
    struct Message {
        std::string title;
        std::string text;
    };

    std::vector<std::string> lines;
    // Stays true once set; clearLog empties the lines but leaves this alone.
    bool red = false;
    // A page has an entry only after setTabVisible was called for it. Reading with [] adds a false
    // one, so use find or count to tell "hidden" from "never set".
    std::map<Page, bool> tabVisible;
    Page activePage = Page::Inicio;
    std::vector<Page> pagesShown; // every page made active, in order
    std::string scriptAtualNumero;
    std::string scriptAtualData;
    std::string script;
    int gaugeMaximum = 0;
    int gaugeProgress = 0;
    bool waitWindowOpen = false;
    // Keeps its value after closeWaitWindow, so a test can still check it once the window is gone.
    int waitWindowGauge = 0;
    std::vector<Message> messages;
    bool closed = false;
    int pumps = 0;

    // Compares whole lines, not parts of them, and sees only what was logged since the last
    // clearLog.
    bool hasLine(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    void clearLog() override { lines.clear(); }
    void appendLog(const std::string& line) override { lines.push_back(line); }
    void switchLogToRed() override { red = true; }
    void setTabVisible(Page page, bool visible) override { tabVisible[page] = visible; }
    void setActivePage(Page page) override
    {
        activePage = page;
        pagesShown.push_back(page);
    }
    void setScriptAtual(const std::string& numero, const std::string& data) override
    {
        scriptAtualNumero = numero;
        scriptAtualData = data;
    }
    void setScript(const std::string& text) override { script = text; }
    void setGaugeMaximum(int maximum) override { gaugeMaximum = maximum; }
    void setGaugeProgress(int progress) override { gaugeProgress = progress; }
    void showWaitWindow(int gaugeMaximum) override
    {
        waitWindowOpen = true;
        waitWindowGauge = gaugeMaximum;
    }
    void closeWaitWindow() override { waitWindowOpen = false; }
    void showMessage(const std::string& title, const std::string& text) override
    {
        messages.push_back({ title, text });
    }
    // Only sets the flag; calls that come later are still recorded.
    void closeWindow() override { closed = true; }

    void setAndamentoText(const std::string&) override { }
    void setAndamentoMaximum(std::int64_t maximum) override { andamentoMaximum_ = maximum; }
    void setAndamentoPosition(std::int64_t) override { }
    // Gives back what setAndamentoMaximum stored, 0 before the first call, which is why this value
    // is kept while text and position are dropped.
    std::int64_t andamentoMaximum() const override { return andamentoMaximum_; }
    void pump() override { ++pumps; }

private:
    std::int64_t andamentoMaximum_ = 0;
};

} // namespace zul::test
