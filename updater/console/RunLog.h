#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "updater/download/HttpClient.h"

namespace zul {

class UpdaterView;

// The log of the program zulweb_scripts as its file zulweb_scripts.log keeps it: the lines of the
// run, kept as they come, saved at the close in Windows-1252 with CR LF between the lines (none
// after the last one), in place of the old file in one step. The window and the program without
// a window keep their log here, so that both write the same file.
class RunLog {
public:
    // Adds the line; a line holding line breaks is several lines of the file. Returns the lines
    // added, for a window that shows them too.
    std::vector<std::string> append(const std::string& line);
    void clear();

    // The lines so far. Only on the thread that appends.
    const std::vector<std::string>& lines() const { return lines_; }

    // Writes zulweb_scripts.log of the program folder with the lines so far. Throws zul::Error
    // naming the file when it cannot; the earlier file is then left whole.
    void save() const;
    // The same with one more line, which the log itself does not keep. Callable from any thread:
    // it is the last word of a program that a termination signal could not end in time.
    void saveWith(const std::string& lastLine) const;

private:
    std::vector<std::string> snapshot() const;

    std::vector<std::string> lines_;
    mutable std::mutex mutex_; // the lines are read by saveWith() from another thread
};

// What the close saves besides the log: the start page's proxy fields and the list entry chosen
// (-1: none), as [ZULweb_UPDATE] of Files/Update.ini keeps them.
struct CloseFields {
    ProxyFields proxy; // the password in clear, as the field holds it
    // The stored ProxyPassword is unreadable by this user and the field untouched: it stays.
    bool keepStoredPassword = false;
    int servidor = -1;
};

// The close of the updater (the window's FormClose): the password protected first, so that a
// reason it cannot be goes into the log (through `view`) saved next; then the log, then the
// settings in one replacement of Files/Update.ini. Throws zul::Error when the log or the settings
// cannot be saved; what was saved before stays.
void saveAtClose(UpdaterView& view, const RunLog& log, const CloseFields& fields);

// A message box of a run nobody watches: "title: text" as one entry on `out` (standard error),
// the text's Windows line breaks (CR LF, CR) written as the terminal's.
void writeUnattendedBox(std::ostream& out, const std::string& title, const std::string& text);

} // namespace zul
