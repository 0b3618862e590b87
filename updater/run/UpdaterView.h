#pragma once

#include <string>

#include "updater/download/ProgressStrip.h"

namespace zul {

enum class Page { Inicio, Log, Scripts };

// The points a run passes that a caller may time (the run's benchmark), in the order a run that
// applies its scripts passes them.
enum class RunPhase {
    Downloaded, // the downloads and the archive's checks are done: the extraction begins
    Extracted,
    Connected, // the database's connection is open
    VersionRead,
    Selected, // the pending scripts are selected: the walk begins
    ScriptCommitted, // a script and its VERSAO advance were committed
    Walked, // every selected script was applied
};

// What the update run sees of the updater window: its log, its pages, the progress page,
// the wait window and the one message box the run shows. TfrmDudidodered implements it;
// tests drive the run through it without widgets.
class UpdaterView : public ProgressStrip {
public:
    // The log (mmLog). A line is in the log file's lines at once; the window's box may show the
    // lines of a frame together, at its next frame.
    virtual void clearLog() = 0;
    virtual void appendLog(const std::string& line) = 0;
    void appendLogAndPump(const std::string& line)
    {
        appendLog(line);
        pump();
    }
    void downloadNote(const std::string& line) override { appendLogAndPump(line); }
    // Sets the colour of the whole log box to red; nothing sets it back.
    virtual void switchLogToRed() = 0;

    // Pages of PageControl1.
    virtual void setTabVisible(Page page, bool visible) = 0;
    virtual void setActivePage(Page page) = 0;
    // Only the start page, as the window opens.
    void showStartPage() { showOnly(Page::Inicio); }
    // Only the log page, as a run begins; the run may still make the progress page active.
    void showLogPage() { showOnly(Page::Log); }

    // The progress page tsScripts.
    virtual void setScriptAtual(const std::string& numero, const std::string& data) = 0; // lbScriptAtualNumero/Data
    virtual void setScript(const std::string& text) = 0; // lbScript
    virtual void setGaugeMaximum(int maximum) = 0; // Gauge1
    virtual void setGaugeProgress(int progress) = 0;

    // The wait window TfrmAguarde: created owned by the main window, shown not modal.
    virtual void showWaitWindow(int gaugeMaximum) = 0;
    virtual void closeWaitWindow() = 0;

    // A modal message box with an OK button (the extractor's unreadable-archive box).
    virtual void showMessage(const std::string& title, const std::string& text) = 0;

    // Window close processing (log and settings saved) and the end of the program.
    virtual void closeWindow() = 0;

    // The run has passed `phase`. Nothing by default: the window does not time the run.
    virtual void phaseReached(RunPhase /*phase*/) { }

private:
    void showOnly(Page page)
    {
        for (const Page each : { Page::Inicio, Page::Log, Page::Scripts })
            setTabVisible(each, each == page);
        setActivePage(page);
    }
};

} // namespace zul
