#include "common/SharedFile.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "common/Error.h"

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
    return std::unique_ptr<FileLock>(new FileLock(std::move(file)));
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
