/*
 * Keeps one archive between runs, with a record of its validators, hash and time, so that a later
 * run can avoid a download. In a run, offer() comes first and clears the state; then either
 * useFor() marks the kept copy as the run's archive or downloaded() notes the validators of a new
 * one. fetchWholeAgain() reacts to a refused archive, and keep() stores a new one at the end. A
 * copy counts only together with its record, so keep() and discard() handle both files.
 */
#include "updater/run/KeptArchive.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/IniFile.h"
#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "updater/run/UpdaterView.h"

namespace zul {
namespace {

const char* const kKeptSection = "Arquivo";

// A value as the INI file gives it back: reading takes off one enclosing pair of quotes, and an
// ETag has quotes of its own.
std::string inQuotes(const std::string& value)
{
    // An empty value stays empty, so that offer() reads it back as absent.
    return value.empty() ? value : "'" + value + "'";
}

long long secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void removeFile(const std::string& path)
{
    // The error code is dropped: a file that is already gone is no failure here.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Copies `from` to `to`, over what has that name. The C++ library on Windows refuses to copy
// onto a file that exists (it takes any two files there for the same one), so that goes first.
void copyOver(const std::string& from, const std::string& to)
{
    removeFile(to);
    std::filesystem::copy_file(from, to);
}

} // namespace

// programDir must end with a separator, since file() appends the name directly; the view is held
// by reference and must outlive this object.
KeptArchive::KeptArchive(UpdaterView& view, const std::string& programDir)
    : view_(view)
    , programDir_(programDir)
{
}

void KeptArchive::start(const ConditionalDownload& settings, std::int64_t maxBytes)
{
    settings_ = settings;
    maxBytes_ = maxBytes;
    inUse_ = false;
    toKeep_.reset();
}

std::optional<FileValidators> KeptArchive::offer()
{
    inUse_ = false;
    toKeep_.reset();
    const std::string archive = file(files::kKeptArchive);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(archive, ec))
        return std::nullopt;
    const IniFile ini(file(files::kKeptArchiveIni));
    FileValidators validators { ini.readString(kKeptSection, "ETag", ""),
        ini.readString(kKeptSection, "LastModified", "") };
    const std::string sha256 = ini.readString(kKeptSection, "SHA256", "");
    const auto keptAt = parseWholeNumber(
        ini.readString(kKeptSection, "BaixadoEm", ""), 0, std::numeric_limits<long long>::max(), Sign::None);
    const auto size = std::filesystem::file_size(archive, ec);
    // The order matters: ec is tested before size, which means nothing after an error, and the
    // hash comes last so that an oversized file is not read through.
    if (validators.empty() || sha256.empty() || !keptAt || ec || size > static_cast<std::uintmax_t>(maxBytes_)
        || sha256FileHex(archive) != sha256) {
        discard("não confere com o que foi guardado");
        return std::nullopt;
    }
    const long long age = secondsNow() - *keptAt;
    // With fullEveryDays 7 the copy is offered up to an age of 604799 seconds. A negative age
    // means the clock went back. In both cases the files stay on disk.
    if (age < 0 || age >= static_cast<long long>(settings_.fullEveryDays) * 86400)
        return std::nullopt;
    return validators;
}

void KeptArchive::useFor(const std::string& archivePath)
{
    // A failed copy throws before inUse_ is set.
    copyOver(file(files::kKeptArchive), archivePath);
    inUse_ = true;
}

void KeptArchive::downloaded(const FileValidators& received)
{
    if (!received.empty())
        toKeep_ = received;
}

void KeptArchive::discard(const std::string& why)
{
    view_.appendLogAndPump("Cópia guardada do arquivo FB_ZUL.zip descartada: " + why);
    removeFile(file(files::kKeptArchive));
    removeFile(file(files::kKeptArchiveIni));
}

bool KeptArchive::fetchWholeAgain(bool resumed)
{
    if (inUse_) {
        discard("a assinatura não confere");
        // Cleared so that a second refusal in this run cannot take this branch and ask for yet
        // another download.
        inUse_ = false;
        return true;
    }
    if (resumed)
        view_.appendLogAndPump(
            "Download retomado de FB_ZUL.ZIP não confere com a assinatura: baixando o arquivo inteiro");
    return resumed;
}

void KeptArchive::keep(const std::string& archivePath)
{
    // toKeep_ is empty when the run used the kept copy, which therefore keeps its old date and
    // still comes due.
    if (!settings_.on || !toKeep_)
        return;
    try {
        const std::string archive = file(files::kKeptArchive);
        const std::string temporary = archive + ".novo";
        copyOver(archivePath, temporary);
        const std::string sha256 = sha256FileHex(temporary);
        // The old record goes before the archive is replaced. If a later step fails, offer() finds
        // an archive without a hash and discards it, rather than pairing new bytes with old
        // validators.
        removeFile(file(files::kKeptArchiveIni));
        std::filesystem::rename(temporary, archive);
        const std::string etag = inQuotes(toKeep_->etag);
        const std::string lastModified = inQuotes(toKeep_->lastModified);
        const std::string keptAt = std::to_string(secondsNow());
        IniFile(file(files::kKeptArchiveIni))
            .writeStrings(kKeptSection,
                { { "ETag", etag }, { "LastModified", lastModified }, { "SHA256", sha256 }, { "BaixadoEm", keptAt } });
    } catch (const std::exception& error) {
        view_.appendLog("Cópia do arquivo FB_ZUL.zip não guardada: " + std::string(error.what()));
    }
}

} // namespace zul
