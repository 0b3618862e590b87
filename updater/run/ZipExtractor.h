#pragma once

#include "common/Limits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zul {

// Shows a modal message to the user (title, text). The update run passes the window's
// showMessage; tests collect the calls.
using ShowMessage = std::function<void(const std::string& title, const std::string& text)>;

// What one extraction did. The update run ignores it (it only looks for FB_ZUL.xml afterwards);
// tests and the benchmark read it.
struct ZipSummary {
    bool archiveOpened = false; // false: the archive could not be read and the user was told
    std::vector<std::string> written; // bare names of the files created, in archive order
    std::size_t skipped = 0; // entries not written (folders, existing files, bad entries...)
    std::vector<std::string> refused; // entries named like a file of the programs, never written
};

struct ZipLimits {
    // EntradaMB of [Limites] (common/Limits.h): an entry that unpacks to more is a failure of the
    // whole extraction.
    std::uint64_t maxEntryBytes = limits::kEntradaMB.defaultAmount();
};

// Whether a bare file name is one the programs own (their result, log, history and settings
// files, the programs themselves), compared without regard to letter case: an archive must never
// plant one of these where the programs or the product would read it.
bool isProgramFileName(const std::string& name);

// Extracts every entry of the ZIP archive archivePath into the folder baseDir ("" = the current
// working directory), flat: each file lands under its bare name, whatever folders the archive
// stores it in ("/" and "\" both separate folders).
//
// Entries that are skipped without a word: folders; names whose bare part is empty, "." or "..";
// a name that already exists in baseDir (it is never replaced, not even through a race);
// compression other than stored or deflated; encrypted entries; symbolic links, devices and
// other special files; entries whose data is damaged or whose CRC-32 does not match (the partial
// output is removed); entries that cannot be written.
//
// An entry named like a file of the programs (isProgramFileName) is skipped and listed in
// `refused`, for the caller to log.
//
// Each entry is written to a temporary file in baseDir (".zul-extracao-" and six letters or digits)
// and takes its name only once it is whole and its CRC-32 checked, so a file under an entry's name
// is always whole, even after an extraction that was killed; the temporary files such an
// extraction left are removed by the next one.
//
// Each written file gets the stored modification time and, for archives made on Unix, the stored
// permission bits without setuid, setgid, sticky, group write and world write; otherwise 0644, or
// 0444 for an entry marked read-only. The archive itself is left as it is.
//
// An archive that cannot be read (missing, damaged, not a ZIP) or a target folder that cannot be
// opened is reported once through showMessage with the title "ZUL_UPDATE", and nothing is thrown.
// The one failure thrown (zul::Error, naming the limit and its setting) is an entry that unpacks
// beyond limits.maxEntryBytes: its temporary file is removed and the extraction ends there.
// Whether the file at `path` is a ZIP archive by its bytes: it starts with a local file header
// ("PK\3\4") and libzip opens it (its central directory is there). An HTML page, an empty
// archive or a missing file is none.
bool isZipArchive(const std::string& path);

// The bytes of the first entry whose bare name is `wantedName` (letter case aside), read without
// extracting anything; nullopt when the archive cannot be opened or has no such entry. Throws
// zul::Error when the entry is damaged or unpacks beyond maxBytes.
std::optional<std::string> readZipEntry(
    const std::string& archivePath, const std::string& wantedName, std::uint64_t maxBytes);

ZipSummary ExtrairZip(const std::string& archivePath, const std::string& baseDir, const ShowMessage& showMessage,
    const ZipLimits& limits = {});

} // namespace zul
