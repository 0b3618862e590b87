#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "updater/download/HttpClient.h"
#include "updater/run/UpdaterSettings.h"

namespace zul {

class UpdaterView;

// The copy of the last archive that passed its checks, kept in the program folder for the
// conditional download ([Servidores] DownloadCondicional), with what the server said of it
// (files::kKeptArchiveIni, section [Arquivo]: ETag, LastModified, SHA256, BaixadoEm). The run
// offers its validators to the server; on "304" the copy becomes the run's archive and goes
// through every check a downloaded one goes through; an archive downloaded whole becomes the
// next copy once it has passed them.
class KeptArchive {
public:
    KeptArchive(UpdaterView& view, const std::string& programDir);

    // A new run, with [Servidores] and [Limites] DownloadMB as it starts.
    void start(const ConditionalDownload& settings, std::int64_t maxBytes);
    bool on() const { return settings_.on; }

    // The validators of the copy when it may be offered to the server: recorded with it, not
    // older than DownloadCompletoDias, within DownloadMB, and with the bytes it was kept with. A
    // copy that fails a check is discarded; one that is due for a whole download is not offered.
    std::optional<FileValidators> offer();
    // The server said the copy is current: it is copied to `archivePath` for this run.
    void useFor(const std::string& archivePath);
    // The archive was downloaded whole, with these validators (none: nothing to keep).
    void downloaded(const FileValidators& received);
    // This run's archive is the kept copy.
    bool inUse() const { return inUse_; }
    void discard(const std::string& why);
    // The signature refused an archive this run did not download whole from its first byte: the
    // kept copy (discarded), or a download that continued an earlier run's partial (`resumed`).
    // True when it is to be fetched whole once before it is refused, with its line in the log.
    bool fetchWholeAgain(bool resumed);
    // After the archive downloaded whole passed its checks and was extracted: it becomes the kept
    // copy. A copy that cannot be kept only costs the next run a whole download.
    void keep(const std::string& archivePath);

private:
    std::string file(const char* name) const { return programDir_ + name; }

    UpdaterView& view_;
    std::string programDir_;
    ConditionalDownload settings_;
    std::int64_t maxBytes_ = 0;
    bool inUse_ = false; // the archive is the kept copy the server said is current
    std::optional<FileValidators> toKeep_; // the archive was downloaded whole, with these validators
};

} // namespace zul
