#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Platform.h"
#include "updater/download/HttpClient.h"

namespace zul {

// The validator an If-Range may carry: a strong ETag, else Last-Modified; empty when the server
// sent neither (a weak ETag cannot be used there).
std::string rangeValidator(const FileValidators& validators);

// A size in megabytes with one decimal, as the resume line shows it: "38,4 MB".
std::string megabytesText(std::int64_t bytes);

// The download of the archive that a later run may continue where this one was cut. Its bytes
// reach the partial file (files::kPartialArchive, beside the destination) as they arrive; the state
// file beside it (files::kPartialArchiveState, section [Parcial]) is written once the reply's header
// has come, before the first byte: the URL (without a password), the validator, the declared length
// and when the download began. A killed process writes nothing at its end, so the offset the next
// run asks from is the partial file's size, never a number written down.
class PartialDownload {
public:
    // How long a partial stays worth continuing, from when its download began.
    static constexpr std::int64_t kMaxAgeSeconds = 86400;

    // Whether downloads into `destination` keep their partial file (the archive only: the small
    // files come whole in a moment).
    static bool covers(const std::string& destination);
    // Removes the partial file and its state beside `destination` when they can no longer be
    // continued: one without the other, a state that cannot be read, or begun more than a day ago.
    static void removeStale(const std::string& destination);

    explicit PartialDownload(const std::string& destination);
    ~PartialDownload();
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    // What the GET asks for.
    struct Offer {
        std::int64_t offset = 0; // 0: the whole file
        std::string validator; // the If-Range value when offset > 0
        std::int64_t total = 0; // the length the partial is a part of
        std::string restart; // why a partial that was there is not continued; empty when none was
    };
    // Decides from the state, the partial's size and what the HEAD said now (the URL, the declared
    // length and the validators) whether the partial is continued. One that is not is removed.
    Offer offer(const std::string& url, std::int64_t declared, const FileValidators& head);

    // The reply's body is the whole file: the partial starts empty, with a new state. False (and no
    // partial left) when a later run could not continue it: no validator or no declared length.
    bool beginWhole(const std::string& url, std::int64_t length, const FileValidators& validators);
    // The reply continues the partial: the bytes go to its end.
    void beginRest();
    // Throws zul::Error naming the destination (a zul::CauseError for a full disk).
    void write(std::string_view bytes);
    // The whole file has arrived: it takes the destination's name and the state goes.
    void finish();
    // The bytes are no file to keep (past the size limit, a failed write): both files go.
    void drop();
    // Whether this download wrote a partial file that stays for a later run when it ends unfinished.
    bool begun() const { return file_.has_value(); }

private:
    std::string destination_;
    std::filesystem::path partial_;
    std::filesystem::path state_;
    std::optional<platform::File> file_;
};

} // namespace zul
