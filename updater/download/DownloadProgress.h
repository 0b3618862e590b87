#pragma once

#include "updater/download/ProgressStrip.h"

#include <cstdint>
#include <string>

namespace zul {

// Kilobytes of 1024 bytes, rounded to the nearest whole number with halves going to the
// even neighbour: 512 -> 0, 513 -> 1, 1536 -> 2, 2560 -> 2.
std::int64_t kilobytes(std::int64_t bytes);

// The progress notifications of a GET body. The HEAD raises none, nor does an empty body.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    // total: the declared length of the body, 0 when none is declared or the body is chunked.
    virtual void HTTPWorkBegin(std::int64_t total) = 0;
    // One call per block of at most 32,768 bytes, with the running total.
    virtual void HTTPWork(std::int64_t soFar) = 0;
    virtual void HTTPWorkEnd() = 0;
    // A line for the log about the download under way: it continues a cut one, or starts over.
    virtual void downloadNote(const std::string& /*line*/) { }
};

// Turns the notifications into updates of the log page's progress strip.
class DownloadProgressHandlers : public DownloadProgress {
public:
    explicit DownloadProgressHandlers(ProgressStrip& strip)
        : strip_(strip)
    {
    }

    void HTTPWorkBegin(std::int64_t total) override;
    void HTTPWork(std::int64_t soFar) override;
    void HTTPWorkEnd() override;
    void downloadNote(const std::string& line) override { strip_.downloadNote(line); }

private:
    ProgressStrip& strip_;
};

} // namespace zul
