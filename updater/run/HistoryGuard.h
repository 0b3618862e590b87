#pragma once

#include <filesystem>
#include <string>

#include "common/DateTime.h"
#include "common/Error.h"
#include "updater/report/HistoryTable.h"
#include "updater/report/RunHistory.h"

namespace zul {

// Thrown from the runner's hooks when the line of the statement about to be sent is not in the
// history: the statement is not sent.
class HistoryNotWritten : public Error {
public:
    using Error::Error;
};

// The run's history: the lines this run writes (RunHistory), the history as this program folder
// had it when the run took the folder (read once, before the run writes a line of its own: the
// release checks, the drift warning and the resume all work on it), and where the run stopped
// because the history could not take a line.
class HistoryGuard {
public:
    HistoryGuard(const std::filesystem::path& file, const Clock& clock)
        : file_(file)
        , lines(file, clock)
    {
    }

    // The earlier runs, read from the file; an unreadable history remembers nothing.
    void readEarlier()
    {
        try {
            earlier_ = readHistory(file_);
        } catch (const std::exception&) {
            earlier_ = History {};
        }
    }
    const History& earlier() const { return earlier_; }
    // The earlier runs are no longer needed (the resume was found): their memory goes.
    void forgetEarlier() { earlier_ = History {}; }

    // The history has no room for the line the run needs before it goes on: the run stops before
    // the script (statement 0) or before that statement of it.
    void require(int statement)
    {
        if (lines.error().empty())
            return;
        stopAt = statement;
        throw HistoryNotWritten(lines.error());
    }

private:
    std::filesystem::path file_;
    History earlier_;

public:
    RunHistory lines;
    int stopAt = 0; // the statement not sent because its line is not in the history
    bool stopped = false; // the run stopped for the history and said so in red
    std::string redLine; // the run's last red line, which a stopped run's end records
};

} // namespace zul
