#include "updater/run/ZipExtractor.h"

#include <zip.h>

#include "common/Error.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Text.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace zul {
namespace {

const char* const kTitle = "ZUL_UPDATE";
// An entry is written under this prefix and six letters or digits, and takes its name when whole.
const char* const kTemporaryPrefix = ".zul-extracao-";

// Large blocks keep the number of read and write calls low; entries are never held whole.
constexpr std::size_t kBlockSize = std::size_t { 1024 } * 1024;

// MS-DOS attribute bits kept in the low byte of the external attributes.
constexpr zip_uint32_t kDosReadOnly = 0x01;
constexpr zip_uint32_t kDosDirectory = 0x10;
// The Unix mode stored in the high half of the external attributes: the file type bits and the
// type of a regular file, as archives made on Unix record them.
constexpr unsigned kUnixTypeBits = 0170000;
constexpr unsigned kUnixRegularFile = 0100000;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The part of an entry name after its last "/" or "\".
std::string bareName(const std::string& name)
{
    std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// How an entry may be written, decided from its external attributes before anything is created.
// Returns false for entries that are not plain files (folders, links, devices, pipes, sockets).
bool fileMode(zip_t* archive, zip_uint64_t index, unsigned& mode)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;

    if (opsys == ZIP_OPSYS_UNIX) {
        const unsigned unixMode = attributes >> 16;
        if (unixMode != 0) {
            const unsigned type = unixMode & kUnixTypeBits;
            if (type != 0 && type != kUnixRegularFile)
                return false;
            mode = unixMode & 0755; // never setuid, setgid, sticky, group or world write
            return true;
        }
        // Some tools mark Unix but store no mode; fall back to the MS-DOS byte.
    }
    if (attributes & kDosDirectory)
        return false;
    mode = (attributes & kDosReadOnly) ? 0444 : 0644;
    return true;
}

enum class Entry { Written, Skipped, Refused };

LimitError entryTooLarge(const std::string& name, const ZipLimits& limits)
{
    return LimitError("A entrada " + name + " passa do limite de " + sizeText(limits.maxEntryBytes) + " ("
        + limits::settingText(limits::kEntradaMB) + ")");
}

// What an entry's header says of it: skipped (a folder, a link, an empty or dot name, a method or
// encryption that is not read, an unreadable header) or refused (a program's name), or nothing
// when it is a plain file to write, with the mode it gets. A size the archive declares beyond
// the limit is refused before a byte is written.
std::optional<Entry> screenEntry(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, const std::string& name,
    const ZipLimits& limits, unsigned& mode)
{
    if (name.empty() || name == "." || name == "..")
        return Entry::Skipped;
    if (isProgramFileName(name))
        return Entry::Refused;
    if (!(stat.valid & ZIP_STAT_COMP_METHOD)
        || (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
        return Entry::Skipped;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return Entry::Skipped;
    if (!fileMode(archive, index, mode))
        return Entry::Skipped;
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limits.maxEntryBytes)
        throw entryTooLarge(name, limits);
    return std::nullopt;
}

// The entry's data into `out`, checked against its CRC-32 and its declared size; false when it
// is damaged or cannot be written. Closes the entry. Past the size limit (the declared size may
// lie: what is written counts) the temporary file is removed and the entry refused.
bool copyData(zip_file_t* entry, const zip_stat_t& stat, platform::File& out, std::vector<char>& buffer,
    const ZipLimits& limits, const std::string& name, platform::Folder& folder, const std::string& temporary)
{
    bool ok = true;
    zip_uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0) { // damaged data, or the CRC-32 check at the end of the entry failed
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (total + static_cast<zip_uint64_t>(n) > limits.maxEntryBytes) {
            zip_fclose(entry);
            folder.removeIfStill(temporary, out);
            throw entryTooLarge(name, limits);
        }
        if (out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
        total += static_cast<zip_uint64_t>(n);
    }
    if (zip_fclose(entry) != 0)
        ok = false;
    return ok && (!(stat.valid & ZIP_STAT_SIZE) || total == stat.size);
}

// Copies one entry to a new file; nothing is left behind when the entry is skipped or refused.
Entry extractEntry(zip_t* archive, zip_uint64_t index, platform::Folder& folder, std::vector<char>& buffer,
    const ZipLimits& limits, std::string& name)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        return Entry::Skipped;
    name = bareName(stat.name);
    unsigned mode = 0;
    if (const auto verdict = screenEntry(archive, index, stat, name, limits, mode))
        return *verdict;

    // An existing file (or a link planted under the name) is never opened, let alone replaced.
    if (folder.contains(name))
        return Entry::Skipped;
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        return Entry::Skipped;

    // The entry is written under a temporary name and takes its own only when whole, so that an
    // extraction cut off at any moment never leaves a part of it under its name. The temporary
    // file is locked while it is written: what no process holds is a leftover (removeLeftovers).
    std::error_code error;
    std::string temporary;
    platform::File out = folder.createUnique(kTemporaryPrefix, temporary, error);
    if (error) {
        zip_fclose(entry);
        return Entry::Skipped;
    }
    if (!out.tryLockExclusively(error)) {
        zip_fclose(entry);
        folder.removeIfStill(temporary, out);
        return Entry::Skipped;
    }
    bool ok = copyData(entry, stat, out, buffer, limits, name, folder, temporary);
    if (ok) {
        // The time goes last: every write before it would move it again.
        ok = !out.setMode(mode);
        if (ok && (stat.valid & ZIP_STAT_MTIME))
            ok = !out.setModifiedTime(stat.mtime);
    }
    // The whole file, its CRC-32 checked, takes its name; a file that took the name meanwhile
    // keeps it.
    if (ok)
        ok = !folder.linkNew(temporary, name);
    folder.removeIfStill(temporary, out);
    if (!ok)
        return Entry::Skipped;
    if (out.close()) {
        folder.remove(name);
        return Entry::Skipped;
    }
    return Entry::Written;
}

// Removes the temporary files of extractions that were cut off (a killed run): those no process
// holds locked. An extraction under way in the same folder keeps its own.
void removeLeftovers(platform::Folder& folder, const std::string& folderPath)
{
    const std::string prefix = kTemporaryPrefix;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folderPath, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    for (const std::string& name : names) {
        std::error_code error;
        platform::File file = folder.openForReading(name, error);
        if (!error && file.tryLockExclusively(error))
            folder.removeIfStill(name, file);
    }
}

std::string zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace

bool isProgramFileName(const std::string& name)
{
    const std::string lower = lowerAscii(name);
    for (const char* program : { "zulweb_scripts", "fbcheck", "zulpack" }) {
        if (lower == program)
            return true;
    }
    for (const char* file : { files::kResult, files::kTesterResult, files::kConfigIni, files::kUpdateIni }) {
        if (lower == lowerAscii(std::filesystem::path(file).filename().string()))
            return true;
    }
    // Every file named after a program: its log, history, settings, lock...
    for (const char* program : { "zulweb_scripts.", "fbcheck.", "zulpack." }) {
        if (lower.compare(0, std::strlen(program), program) == 0)
            return true;
    }
    return false;
}

bool isZipArchive(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[4] = {};
    if (!in.read(header, sizeof header) || std::string_view(header, sizeof header) != std::string_view("PK\3\4", 4))
        return false;
    int code = 0;
    const Archive archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
    return archive != nullptr;
}

std::optional<std::string> readZipEntry(
    const std::string& archivePath, const std::string& wantedName, std::uint64_t maxBytes)
{
    int code = 0;
    const Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
    if (!archive)
        return std::nullopt;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !equalsNoCase(bareName(st.name), wantedName))
            continue;
        if ((st.valid & ZIP_STAT_SIZE) && st.size > maxBytes)
            throw Error(wantedName + ": maior que " + sizeText(maxBytes));
        zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
        if (!file)
            throw Error(wantedName + ": " + zip_strerror(archive.get()));
        std::string bytes;
        char block[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, block, sizeof block)) > 0) {
            bytes.append(block, static_cast<std::size_t>(got));
            if (bytes.size() > maxBytes)
                break;
        }
        const std::string message = got < 0 ? zip_file_strerror(file) : std::string();
        zip_fclose(file);
        if (got < 0)
            throw Error(wantedName + ": " + message);
        if (bytes.size() > maxBytes)
            throw Error(wantedName + ": maior que " + sizeText(maxBytes));
        return bytes;
    }
    return std::nullopt;
}

ZipSummary ExtrairZip(
    const std::string& archivePath, const std::string& baseDir, const ShowMessage& showMessage, const ZipLimits& limits)
{
    ZipSummary summary;
    auto tell = [&](const std::string& text) {
        if (showMessage)
            showMessage(kTitle, text);
    };

    int code = 0;
    Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        tell("Não foi possível abrir o arquivo " + archivePath + ": " + zipErrorText(code));
        return summary;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);

    const std::string folderPath = baseDir.empty() ? std::string(".") : baseDir;
    std::error_code error;
    std::optional<platform::Folder> folder = platform::Folder::open(folderPath, error);
    if (!folder) {
        tell("Não foi possível abrir a pasta " + folderPath + ": " + error.message());
        return summary;
    }
    summary.archiveOpened = true;
    removeLeftovers(*folder, folderPath);

    std::vector<char> buffer(kBlockSize);
    for (zip_int64_t i = 0; i < count; ++i) {
        std::string name;
        switch (extractEntry(archive.get(), static_cast<zip_uint64_t>(i), *folder, buffer, limits, name)) {
        case Entry::Written:
            summary.written.push_back(std::move(name));
            break;
        case Entry::Refused:
            summary.refused.push_back(std::move(name));
            ++summary.skipped;
            break;
        case Entry::Skipped:
            ++summary.skipped;
            break;
        }
    }
    return summary;
}

} // namespace zul
