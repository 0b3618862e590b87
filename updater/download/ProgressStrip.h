#pragma once

#include <cstdint>
#include <string>

namespace zul {

// The download progress strip of the log page (lbAndamento and pbAndamento) and the pump
// that keeps the window alive during a transfer. The window implements it.
class ProgressStrip {
public:
    virtual ~ProgressStrip() = default;
    virtual void setAndamentoText(const std::string& text) = 0; // lbAndamento
    virtual void setAndamentoMaximum(std::int64_t maximum) = 0; // pbAndamento
    virtual void setAndamentoPosition(std::int64_t position) = 0; // pbAndamento
    virtual std::int64_t andamentoMaximum() const = 0;
    // Processes every pending window message before returning.
    virtual void pump() = 0;
    // A line about the download under way for the log box; nothing by default.
    virtual void downloadNote(const std::string& /*line*/) { }
};

} // namespace zul
