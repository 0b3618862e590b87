#include "common/SharedFile.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "common/Error.h"
#include "common/Text.h"

namespace zul {
namespace {

Error fileError(const std::string& what, const std::filesystem::path& path, const std::error_code& error)
{
    return Error(what + " " + path.string() + ": " + error.message());
}

} // namespace

std::unique_ptr<FileLock> FileLock::tryAcquire(const std::filesystem::path& path)
{
    std::error_code error;
    platform::File file = platform::File::openOrCreate(path, error);
    if (error)
        throw fileError("Não foi possível abrir", path, error);
    if (!file.tryLockExclusively(error)) {
        if (!error)
            return nullptr;
        throw fileError("Não foi possível travar", path, error);
    }
    // One line, written over whatever an earlier holder left: "<pid> <since> <host>".
    const auto since
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string holder
        = std::to_string(platform::processId()) + " " + std::to_string(since) + " " + platform::hostName() + "\n";
    if (!file.truncate(0))
        file.write(holder);
    return std::unique_ptr<FileLock>(new FileLock(std::move(file)));
}

std::optional<FileLock::Holder> FileLock::readHolder(const std::filesystem::path& path)
{
    std::error_code error;
    platform::File file = platform::File::openForReading(path, error);
    if (error)
        return std::nullopt;
    char buffer[512];
    const std::size_t size = file.read(buffer, sizeof buffer, error);
    const std::string_view text(buffer, size);
    const std::size_t end = text.find('\n');
    if (error || end == std::string_view::npos)
        return std::nullopt;
    // "<pid> <since> <host>", the host possibly empty.
    const std::string_view line = text.substr(0, end);
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto pid = parseWholeNumber(line.substr(0, first), 1, std::numeric_limits<long>::max(), Sign::None);
    const auto since = parseWholeNumber(
        line.substr(first + 1, second - first - 1), 0, std::numeric_limits<long long>::max(), Sign::None);
    if (!pid || !since)
        return std::nullopt;
    return Holder { static_cast<long>(*pid), static_cast<std::int64_t>(*since), std::string(line.substr(second + 1)) };
}

FileLock::~FileLock() = default;

AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path)
    : path_(path)
{
    std::error_code error;
    file_ = platform::File::openForAppending(path, error);
    if (error)
        throw fileError("Não foi possível abrir", path, error);
}

AppendOnlyFile::~AppendOnlyFile() = default;

void AppendOnlyFile::append(std::string_view bytes)
{
    std::string text;
    if (mayEndMidLine_ && !endsAtLineStart()) {
        text = "\n";
        text += bytes;
        bytes = text;
    }
    // One write for the whole text and no other call: appended, the system places it at the end
    // in one piece. Only a short write (a disk filling up) needs a second one.
    std::size_t written = 0;
    if (const std::error_code error = file_.write(bytes, &written)) {
        // What a full disk let through goes again, so the file holds whole lines only.
        reservedEnd_ = 0; // cutting back gives up the room set aside
        if (written > 0) {
            std::error_code statusError;
            const std::uint64_t after = file_.status(statusError).size;
            mayEndMidLine_ = statusError || after < written || file_.truncate(after - written);
        }
        throw fileError("Não foi possível gravar em", path_, error);
    }
    mayEndMidLine_ = false;
}

void AppendOnlyFile::keepRoom(std::uint64_t least, std::uint64_t ahead)
{
    std::error_code error;
    const std::uint64_t size = file_.status(error).size;
    if (error)
        throw fileError("Não foi possível ler o tamanho de", path_, error);
    if (reservedEnd_ >= size + least)
        return;
    error = file_.reserve(size, ahead);
    if (error == std::errc::operation_not_supported)
        return;
    if (error)
        throw fileError("Não foi possível reservar espaço em", path_, error);
    reservedEnd_ = size + ahead;
}

std::string processDescription()
{
    return platform::hostName() + ", processo " + std::to_string(platform::processId());
}

bool AppendOnlyFile::endsAtLineStart() const
{
    std::error_code error;
    const platform::File::Status status = file_.status(error);
    if (error || status.size == 0)
        return true;
    // The file is open for writing only; a second, read-only opening looks at the last byte.
    platform::File reader = platform::File::openForReading(path_, error);
    if (error)
        return true;
    char last = '\n';
    const bool read = reader.readAt(status.size - 1, &last, 1, error) == 1;
    return !read || last == '\n';
}

} // namespace zul
