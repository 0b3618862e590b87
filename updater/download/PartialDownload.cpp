#include "updater/download/PartialDownload.h"

#include <chrono>
#include <exception>
#include <limits>
#include <system_error>

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/ProgramFiles.h"
#include "common/Text.h"

namespace zul {
namespace {

const char* const kSection = "Parcial";

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A value as the INI file gives it back: reading takes off one enclosing pair of quotes, and an
// ETag has quotes of its own.
std::string inQuotes(const std::string& value)
{
    return value.empty() ? value : "'" + value + "'";
}

std::filesystem::path besideDestination(const std::string& destination, const char* name)
{
    const std::filesystem::path target(destination);
    return target.has_parent_path() ? target.parent_path() / name : std::filesystem::path(name);
}

void removeFile(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// What the state file says; nothing when it is missing or does not read as a state.
struct State {
    std::string url;
    std::string etag;
    std::string lastModified;
    std::int64_t total = 0;
    std::int64_t startedAt = 0;

    std::string validator() const { return etag.empty() ? lastModified : etag; }
};

std::optional<State> readState(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    try {
        const IniFile ini(path);
        State state { ini.readString(kSection, "URL", ""), ini.readString(kSection, "ETag", ""),
            ini.readString(kSection, "LastModified", ""), 0, 0 };
        const auto total = parseWholeNumber(
            ini.readString(kSection, "Tamanho", ""), 1, std::numeric_limits<long long>::max(), Sign::None);
        const auto startedAt = parseWholeNumber(
            ini.readString(kSection, "IniciadoEm", ""), 0, std::numeric_limits<long long>::max(), Sign::None);
        if (state.url.empty() || state.validator().empty() || !total || !startedAt)
            return std::nullopt;
        state.total = *total;
        state.startedAt = *startedAt;
        return state;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool tooOld(const State& state)
{
    const std::int64_t age = secondsNow() - state.startedAt;
    return age < 0 || age >= PartialDownload::kMaxAgeSeconds;
}

[[noreturn]] void writeFailure(const std::string& destination, const std::error_code& error)
{
    const std::string start = "Não foi possível gravar o arquivo \"" + destination + "\": ";
    // A full disk says so in words of its own, as for every other download.
    if (error == std::errc::no_space_on_device)
        throw CauseError(start + "sem espaço em disco (" + error.message() + ")");
    if (error == std::errc::file_too_large)
        throw CauseError(start + "arquivo maior do que o sistema de arquivos permite (" + error.message() + ")");
    throw Error(start + error.message());
}

} // namespace

std::string rangeValidator(const FileValidators& validators)
{
    if (!validators.etag.empty() && !startsWithNoCase(validators.etag, "W/"))
        return validators.etag;
    return validators.lastModified;
}

std::string megabytesText(std::int64_t bytes)
{
    const std::int64_t tenths = (bytes * 10 + (std::int64_t { 1 } << 19)) >> 20;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

bool PartialDownload::covers(const std::string& destination)
{
    return std::filesystem::path(destination).filename() == files::kArchive;
}

void PartialDownload::removeStale(const std::string& destination)
{
    if (!covers(destination))
        return;
    const std::filesystem::path partial = besideDestination(destination, files::kPartialArchive);
    const std::filesystem::path state = besideDestination(destination, files::kPartialArchiveState);
    std::error_code ec;
    const bool havePartial = std::filesystem::is_regular_file(partial, ec);
    const std::optional<State> kept = readState(state);
    if (havePartial && kept && !tooOld(*kept))
        return;
    removeFile(partial);
    removeFile(state);
}

PartialDownload::PartialDownload(const std::string& destination)
    : destination_(destination)
    , partial_(besideDestination(destination, files::kPartialArchive))
    , state_(besideDestination(destination, files::kPartialArchiveState))
{
}

// A partial that was begun and not finished stays, with its state, for the next run.
PartialDownload::~PartialDownload() = default;

PartialDownload::Offer PartialDownload::offer(const std::string& url, std::int64_t declared, const FileValidators& head)
{
    Offer offer;
    std::error_code ec;
    const bool havePartial = std::filesystem::is_regular_file(partial_, ec);
    const std::optional<State> state = readState(state_);
    if (!havePartial || !state) {
        drop(); // one without the other cannot be continued
        return offer;
    }
    const auto size = std::filesystem::file_size(partial_, ec);
    const auto held = ec ? std::int64_t { 0 } : static_cast<std::int64_t>(size);
    if (state->url != withoutPassword(url))
        offer.restart = "o download anterior era de outro endereço (" + state->url + ")";
    else if (tooOld(*state))
        offer.restart = "o download anterior começou há mais de um dia";
    else if (declared != state->total || (!state->etag.empty() && !head.etag.empty() && head.etag != state->etag)
        || (state->etag.empty() && !head.lastModified.empty() && head.lastModified != state->lastModified))
        offer.restart = "o arquivo mudou no servidor";
    else if (held >= state->total)
        offer.restart
            = "o arquivo parcial tem " + std::to_string(held) + " de " + std::to_string(state->total) + " bytes";
    if (!offer.restart.empty() || held == 0) {
        drop(); // nothing received yet is nothing to continue
        return offer;
    }
    offer.offset = held;
    offer.validator = state->validator();
    offer.total = state->total;
    return offer;
}

bool PartialDownload::beginWhole(const std::string& url, std::int64_t length, const FileValidators& validators)
{
    drop();
    const std::string validator = rangeValidator(validators);
    if (validator.empty() || length <= 0)
        return false;
    std::error_code error;
    file_ = platform::File::openForAppending(partial_, error);
    if (error)
        writeFailure(destination_, error);
    // The state goes after the empty partial and before its first byte: whatever moment a kill comes,
    // the state describes the bytes there are.
    const bool etag = validator == validators.etag;
    try {
        IniFile(state_).writeStrings(kSection,
            { { "URL", withoutPassword(url) }, { "ETag", etag ? inQuotes(validators.etag) : std::string() },
                { "LastModified", etag ? std::string() : inQuotes(validators.lastModified) },
                { "Tamanho", std::to_string(length) }, { "IniciadoEm", std::to_string(secondsNow()) } });
    } catch (const std::exception&) {
        // A state that cannot be written (a validator the file cannot hold) only costs the resume.
        drop();
        return false;
    }
    return true;
}

void PartialDownload::beginRest()
{
    std::error_code error;
    file_ = platform::File::openForAppending(partial_, error);
    if (error)
        writeFailure(destination_, error);
}

void PartialDownload::write(std::string_view bytes)
{
    if (const std::error_code error = file_->write(bytes))
        writeFailure(destination_, error);
}

void PartialDownload::finish()
{
    if (const std::error_code error = file_->close())
        writeFailure(destination_, error);
    file_.reset();
    std::error_code error;
    std::filesystem::rename(partial_, destination_, error);
    if (error)
        throw Error("Não foi possível criar o arquivo \"" + destination_ + "\": " + error.message());
    removeFile(state_);
}

void PartialDownload::drop()
{
    if (file_) {
        file_->close();
        file_.reset();
    }
    removeFile(state_);
    removeFile(partial_);
}

} // namespace zul
