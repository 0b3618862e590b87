#include "common/Platform.h"

#include "common/Error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

// What every system shares: built on the system's own part (PlatformPosix.cpp or
// PlatformWindows.cpp, chosen in CMakeLists.txt), with no system header of its own.
namespace zul::platform {

std::filesystem::path programFile(std::string_view relative)
{
    // Either separator is taken, and written as the system's own ('/' here, '\\' on Windows).
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    std::string name(relative);
    for (char& c : name) {
        if (c == '\\' || c == '/')
            c = separator;
    }
    // The name is always taken below the program folder, even when it starts with a separator.
    const auto first = name.find_first_not_of(separator);
    name.erase(0, first == std::string::npos ? name.size() : first);
    // Both halves are UTF-8: u8path reads them so on every system (a plain path() would read
    // them in the system's narrow code page on Windows).
    return std::filesystem::u8path(programDir() + name);
}

// Keeps "no file" (nullopt) apart from "empty file" (an empty string). Any other failure to open
// or read throws, so a caller cannot mistake an unreadable file for a missing one.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path)
{
    std::error_code error;
    File file = File::openForReading(path, error);
    // not_a_directory means that a parent in the path is a plain file, so the file cannot exist
    // either.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    // When opening failed the loop is skipped, and the error is thrown below.
    while (!error) {
        const std::size_t n = file.read(buffer, sizeof buffer, error);
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    if (error)
        throw Error("Não foi possível ler o arquivo " + path.string() + ": " + error.message());
    return bytes;
}

// Returns null for a file that cannot be opened, is not regular, is empty or exceeds maxBytes;
// tooLarge singles out the last case. Otherwise size is the number of bytes read, without the NUL
// that follows them.
std::unique_ptr<char[]> readWholeFile(
    const std::filesystem::path& path, std::uint64_t maxBytes, std::size_t& size, bool& tooLarge)
{
    size = 0;
    tooLarge = false;
    std::error_code error;
    File file = File::openForReading(path, error);
    if (error)
        return nullptr;
    // Asked of the open handle rather than the path, so the size belongs to the very file that is
    // read even if the name is replaced meanwhile.
    const File::Status status = file.status(error);
    if (error || !status.regular || status.size == 0)
        return nullptr;
    // Checked before the allocation, so an oversized file costs no memory.
    if (status.size > maxBytes) {
        tooLarge = true;
        return nullptr;
    }
    const auto length = static_cast<std::size_t>(status.size);
    // The extra byte is for the closing NUL. Plain new char[] leaves the memory unset, which
    // spares filling a large buffer twice.
    std::unique_ptr<char[]> buffer(new char[length + 1]);
    std::size_t done = 0;
    // One read may return less than asked; reading stops at the length first measured, so a file
    // that grows meanwhile cannot overrun the buffer.
    while (done < length) {
        const std::size_t got = file.read(buffer.get() + done, length - done, error);
        if (got == 0)
            break;
        done += got;
    }
    if (done == 0)
        return nullptr;
    // A file that shrank while being read is taken as far as it was read.
    buffer[done] = '\0';
    size = done;
    return buffer;
}

} // namespace zul::platform
