#include "common/Platform.h"

#include "common/Error.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#error "PlatformWindows.cpp covers Windows; Linux and other Unix systems have PlatformPosix.cpp"
#endif

// Winsock first: <windows.h> would bring in the old winsock.h otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <dpapi.h>
#include <shellapi.h>

namespace zul::platform {
namespace {

// --- UTF-8 and UTF-16 ---------------------------------------------------------------------

std::wstring wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(
            CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// The length of the UTF-8 sequence that starts at `at` in `units` taken as bytes (every unit
// below 0x100), 0 when none does.
std::size_t utf8SequenceAt(const std::wstring& units, std::size_t at)
{
    const unsigned lead = units[at];
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || at + length > units.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (units[at + i] < 0x80 || units[at + i] > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

// The name the system is given for `path`. The programs build their paths from UTF-8 text, and
// the MinGW runtime turns the text of std::filesystem::path("...") into UTF-16 one byte per
// character instead of as UTF-8 (while it writes path::string() as UTF-8); a path the system
// named (the program's folder, a folder's entries) is UTF-16 already, and the two are joined
// with operator/. So each run of characters below 0x100 that is a whole UTF-8 sequence is read
// as that sequence, and everything else is kept. A real name whose Latin-1 letters happen to
// spell UTF-8 ("Ã§") would be misread; no name a person gives a folder does.
std::wstring systemName(const std::filesystem::path& path)
{
    const std::wstring& units = path.native();
    std::wstring name;
    name.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        const std::size_t length = utf8SequenceAt(units, i);
        if (length == 0) {
            name.push_back(units[i]);
            ++i;
            continue;
        }
        std::string bytes;
        for (std::size_t k = 0; k < length; ++k)
            bytes.push_back(static_cast<char>(units[i + k]));
        name += wide(bytes);
        i += length;
    }
    return name;
}

namespace {

// `path` as a path whose UTF-16 is the system's name, for std::filesystem's own calls.
std::filesystem::path systemPath(const std::filesystem::path& path)
{
    return std::filesystem::path(systemName(path));
}

std::string environment(const char* name)
{
    const std::wstring key = wide(name);
    const wchar_t* value = _wgetenv(key.c_str());
    return value ? utf8(value) : std::string();
}

bool endsWithSeparator(const std::string& dir)
{
    return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

std::string withTrailingSeparator(std::string dir)
{
    if (!endsWithSeparator(dir))
        dir.push_back('\\');
    return dir;
}

// --- Errors -------------------------------------------------------------------------------

// The system's error codes (GetLastError) with the system's own text, compared with std::errc
// as POSIX's are: readFileIfExists and the callers ask for std::errc::no_such_file_or_directory.
class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override
    {
        wchar_t* buffer = nullptr;
        const DWORD size = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring text = size > 0 && buffer ? std::wstring(buffer, size) : std::wstring();
        if (buffer)
            LocalFree(buffer);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
            text.pop_back();
        return text.empty() ? "erro " + std::to_string(code) : utf8(text);
    }

    std::error_condition default_error_condition(int code) const noexcept override
    {
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return std::errc::no_such_file_or_directory;
        case ERROR_DIRECTORY:
            return std::errc::not_a_directory;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::errc::file_exists;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::errc::permission_denied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::errc::no_space_on_device;
        case ERROR_FILE_TOO_LARGE:
            return std::errc::file_too_large;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return std::errc::operation_not_supported;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::errc::not_enough_memory;
        case ERROR_INVALID_HANDLE:
            return std::errc::bad_file_descriptor;
        case ERROR_BROKEN_PIPE:
            return std::errc::broken_pipe;
        default:
            return { code, *this };
        }
    }
};

const std::error_category& windowsCategory()
{
    static const WindowsCategory category;
    return category;
}

std::error_code errorOf(DWORD code)
{
    return { static_cast<int>(code), windowsCategory() };
}

std::error_code lastError()
{
    return errorOf(GetLastError());
}

std::string quotedFailure(const char* what, const std::filesystem::path& path, const std::error_code& error)
{
    return std::string("Não foi possível ") + what + " o arquivo \"" + path.string() + "\": " + error.message();
}

std::string writeFailure(const std::filesystem::path& path, const std::error_code& error)
{
    return "Não foi possível gravar o arquivo " + path.string() + ": " + error.message();
}

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr int kDiskQuotaExceeded = 1295;

// A full disk says so in words of its own (the system's text follows), and is a CauseError, the
// failure a step logs after its own line; any other failure is a plain zul::Error.
[[noreturn]] void throwFileFailure(const char* what, const std::filesystem::path& path, const std::error_code& error)
{
    const char* cause = nullptr;
    switch (error.value()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        cause = "sem espaço em disco";
        break;
    case kDiskQuotaExceeded:
        cause = "cota de disco esgotada";
        break;
    case ERROR_FILE_TOO_LARGE:
        cause = "arquivo maior do que o sistema de arquivos permite";
        break;
    default:
        throw Error(quotedFailure(what, path, error));
    }
    throw CauseError(std::string("Não foi possível ") + what + " o arquivo \"" + path.string() + "\": " + cause + " ("
        + error.message() + ")");
}

// --- Files --------------------------------------------------------------------------------

// Every file is opened letting others read, write, rename and remove it, as on POSIX: a file
// this program holds open never stops another from replacing it by a rename.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openHandle(const std::wstring& name, DWORD access, DWORD disposition, DWORD flags, std::error_code& error)
{
    const HANDLE handle
        = CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return nullptr;
    }
    error.clear();
    return handle;
}

bool writeAll(HANDLE handle, std::string_view data, std::size_t* written = nullptr)
{
    if (written)
        *written = 0;
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD n = 0;
        if (!WriteFile(handle, data.data(), chunk, &n, nullptr))
            return false;
        if (n == 0) {
            SetLastError(ERROR_HANDLE_DISK_FULL);
            return false;
        }
        data.remove_prefix(n);
        if (written)
            *written += n;
    }
    return true;
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Letters and digits, for the names of temporary files.
std::string randomLettersAndDigits(int count)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string text;
    for (int i = 0; i < count; ++i)
        text.push_back(kLetters[pick(random)]);
    return text;
}

// A new, uniquely named file next to `target` (its system name), open for writing.
HANDLE createTemporaryNextTo(const std::wstring& target, std::wstring& temp, std::error_code& error)
{
    const std::filesystem::path path(target);
    const std::wstring folder = folderOf(path).native();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + L"\\." + path.filename().native() + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + wide(randomLettersAndDigits(8));
        const HANDLE handle = openHandle(temp, GENERIC_WRITE | DELETE, CREATE_NEW, 0, error);
        if (handle || (error.value() != ERROR_FILE_EXISTS && error.value() != ERROR_ALREADY_EXISTS))
            return handle;
    }
    return nullptr;
}

// A rename that another program may hold up for a moment (a virus scanner or an indexer opening
// the new file): tried again for about a second before its failure counts.
bool moveFile(const std::wstring& from, const std::wstring& to, DWORD flags)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags))
            return true;
        const DWORD error = GetLastError();
        if (attempt >= 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return false;
        Sleep(50);
        SetLastError(error);
    }
}

// FileRenameInfoEx and its flags, which MinGW's headers declare only for newer targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the open file `handle` (opened with DELETE) to `target` in one step, replacing a file
// there even while another program holds that one open (the POSIX rename, Windows 10 and later).
bool renameOpenFile(HANDLE handle, const std::wstring& target)
{
    const DWORD nameBytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // Flags share the first field with the older ReplaceIfExists.
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(handle, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
}

// Gives the complete file `temp`, still open as `handle`, the name `target`, replacing a file
// there. The one-step rename first; where the system has none and the old file is held open
// (a reader, a virus scanner), the old file is first renamed aside (allowed while it is open)
// and removed once the new one has the name: a crash in between leaves it under the aside name.
bool replaceByRename(HANDLE handle, const std::wstring& temp, const std::wstring& target, bool writeThrough)
{
    if (renameOpenFile(handle, target))
        return true;
    const DWORD through = writeThrough ? MOVEFILE_WRITE_THROUGH : 0;
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | through))
        return true;
    const DWORD failure = GetLastError();
    if (failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION)
        return false;
    const std::wstring aside = target + L".old-" + wide(randomLettersAndDigits(6));
    if (!moveFile(target, aside, through)) {
        SetLastError(failure);
        return false;
    }
    if (!moveFile(temp, target, through)) {
        const DWORD error = GetLastError();
        MoveFileExW(aside.c_str(), target.c_str(), 0);
        SetLastError(error);
        return false;
    }
    DeleteFileW(aside.c_str());
    return true;
}

std::string homeFolder()
{
    std::string home = environment("USERPROFILE");
    if (home.empty())
        throw Error("Não foi possível determinar a pasta pessoal do usuário.");
    return home;
}

// Seconds since 1970 as a FILETIME (100 ns since 1601).
FILETIME fileTimeOf(std::int64_t secondsSinceEpoch)
{
    const auto ticks = static_cast<std::uint64_t>((secondsSinceEpoch + 11644473600LL) * 10000000LL);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

bool sameFile(HANDLE one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION a {};
    BY_HANDLE_FILE_INFORMATION b {};
    return GetFileInformationByHandle(one, &a) && GetFileInformationByHandle(other, &b)
        && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

// --- The program's folders ----------------------------------------------------------------

std::filesystem::path executablePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            throw Error("Não foi possível determinar o caminho do programa: " + lastError().message());
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Set once at start by serveProgramFolder(), before any thread reads it.
std::string servedFolder;

} // namespace

// ZUL_PROGRAM_DIR, when set, stands in for the executable's folder: tests and demonstrations
// use it to run the tools against a prepared folder of configuration files.
std::string programDir()
{
    if (!servedFolder.empty())
        return servedFolder;
    const std::string overridden = environment("ZUL_PROGRAM_DIR");
    if (!overridden.empty())
        return withTrailingSeparator(overridden);
    return withTrailingSeparator(executablePath().parent_path().u8string());
}

void serveProgramFolder(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path absolute
        = std::filesystem::absolute(std::filesystem::u8path(folder), error).lexically_normal();
    if (error || folder.empty() || !std::filesystem::is_directory(absolute, error))
        throw Error("A pasta " + folder + " não existe ou não é uma pasta");
    if (!SetCurrentDirectoryW(absolute.c_str()))
        throw Error("Não foi possível entrar na pasta " + absolute.u8string() + ": " + lastError().message());
    servedFolder = withTrailingSeparator(absolute.u8string());
}

std::filesystem::path userConfigDir()
{
    // The user's roaming application data (%APPDATA%), as Windows programs keep their settings.
    std::string base = environment("APPDATA");
    if (base.empty())
        base = homeFolder() + "\\AppData\\Roaming";
    const std::filesystem::path dir = std::filesystem::u8path(base) / "zul";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec))
        throw Error("Não foi possível criar a pasta " + dir.u8string() + ": "
            + (ec ? ec.message() : std::string("não é uma pasta")));
    return dir;
}

// --- Whole files --------------------------------------------------------------------------

void replaceFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path target = systemPath(path);
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Error(writeFailure(path, errorOf(ERROR_DIRECTORY)));

    std::wstring temp;
    std::error_code error;
    const HANDLE handle = createTemporaryNextTo(target.native(), temp, error);
    if (!handle)
        throw Error(writeFailure(path, error));
    if (!writeAll(handle, bytes) || !FlushFileBuffers(handle))
        error = lastError();
    if (!error && !replaceByRename(handle, temp, target.native(), true))
        error = lastError();
    CloseHandle(handle);
    if (error) {
        DeleteFileW(temp.c_str());
        throw Error(writeFailure(path, error));
    }
}

bool createFileExclusively(const std::filesystem::path& path, std::string_view bytes, unsigned mode)
{
    // The permission bits stay POSIX's: a new file here takes its folder's access rules (the
    // user's own folder keeps a key private to the user).
    (void)mode;
    const std::wstring target = systemName(path);
    std::wstring temp;
    std::error_code error;
    const HANDLE handle = createTemporaryNextTo(target, temp, error);
    if (!handle)
        throw Error(writeFailure(path, error));
    if (!writeAll(handle, bytes) || !FlushFileBuffers(handle))
        error = lastError();
    CloseHandle(handle);
    // A rename without MOVEFILE_REPLACE_EXISTING gives the complete file its name only while the
    // name is free: it never replaces a file.
    bool created = false;
    if (!error) {
        if (moveFile(temp, target, MOVEFILE_WRITE_THROUGH))
            created = true;
        else if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            error = lastError();
    }
    if (!created)
        DeleteFileW(temp.c_str());
    if (error)
        throw Error(writeFailure(path, error));
    return created;
}

void removeIfSymbolicLink(const std::filesystem::path& path)
{
    const std::wstring name = systemName(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(name.c_str());
    else
        DeleteFileW(name.c_str());
}

std::string utf8Name(const std::filesystem::path& path)
{
    return utf8(systemName(path));
}

std::FILE* openStream(const std::filesystem::path& path, const char* mode)
{
    return _wfopen(systemName(path).c_str(), wide(mode).c_str());
}

// --- Open files and folders ---------------------------------------------------------------

File::~File()
{
    close();
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

File File::openForReading(const std::filesystem::path& path, std::error_code& error)
{
    return File(openHandle(systemName(path), GENERIC_READ, OPEN_EXISTING, 0, error));
}

File File::openForAppending(const std::filesystem::path& path, std::error_code& error)
{
    // Append data and no write data: the system puts each write at the end in one piece, even
    // while another process appends.
    return File(openHandle(systemName(path),
        FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, OPEN_ALWAYS, 0,
        error));
}

File File::openOrCreate(const std::filesystem::path& path, std::error_code& error)
{
    return File(openHandle(systemName(path), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0, error));
}

std::size_t File::read(char* buffer, std::size_t size, std::error_code& error)
{
    error.clear();
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(handle_, buffer, chunk, &n, nullptr))
        return n;
    const DWORD failure = GetLastError();
    if (failure != ERROR_BROKEN_PIPE && failure != ERROR_HANDLE_EOF)
        error = errorOf(failure);
    return 0;
}

std::size_t File::readAt(std::uint64_t offset, char* buffer, std::size_t size, std::error_code& error)
{
    error.clear();
    // A read at an offset moves the position of a handle opened for plain reads: it is put back.
    LARGE_INTEGER zero {};
    LARGE_INTEGER position {};
    const bool kept = SetFilePointerEx(handle_, zero, &position, FILE_CURRENT);
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    const bool ok = ReadFile(handle_, buffer, chunk, &n, &at);
    const DWORD failure = ok ? 0 : GetLastError();
    if (kept)
        SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN);
    if (ok)
        return n;
    if (failure != ERROR_HANDLE_EOF)
        error = errorOf(failure);
    return 0;
}

std::error_code File::write(std::string_view bytes, std::size_t* written)
{
    return writeAll(handle_, bytes, written) ? std::error_code() : lastError();
}

std::error_code File::truncate(std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end))
        return {};
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return lastError();
    // A file opened for appending has no right to write in place: a second handle to the same
    // file, with that right, cuts it.
    const HANDLE writer = ReOpenFile(handle_, GENERIC_WRITE, kShareAll, 0);
    if (writer == INVALID_HANDLE_VALUE)
        return lastError();
    const bool ok = SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end);
    const std::error_code error = ok ? std::error_code() : lastError();
    CloseHandle(writer);
    return error;
}

std::error_code File::reserve(std::uint64_t offset, std::uint64_t length)
{
    // The file's allocation past its end: the file system keeps it while the file is open.
    FILE_ALLOCATION_INFO allocation {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(offset + length);
    if (SetFileInformationByHandle(handle_, FileAllocationInfo, &allocation, sizeof allocation))
        return {};
    const std::error_code error = lastError();
    if (error == std::errc::operation_not_supported || error.value() == ERROR_ACCESS_DENIED
        || error.value() == ERROR_INVALID_PARAMETER)
        return std::make_error_code(std::errc::operation_not_supported);
    return error;
}

File::Status File::status(std::error_code& error) const
{
    BY_HANDLE_FILE_INFORMATION info {};
    const DWORD type = GetFileType(handle_);
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
            error = lastError();
            return {};
        }
        error.clear();
        return {};
    }
    if (!GetFileInformationByHandle(handle_, &info)) {
        error = lastError();
        return {};
    }
    error.clear();
    Status status;
    status.regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return status;
}

std::error_code File::setMode(unsigned mode)
{
    // Windows keeps access rules of its own, which a file takes from its folder; the bits have
    // nothing to say there.
    (void)mode;
    return {};
}

std::error_code File::setModifiedTime(std::int64_t secondsSinceEpoch)
{
    const FILETIME time = fileTimeOf(secondsSinceEpoch);
    return SetFileTime(handle_, nullptr, &time, &time) ? std::error_code() : lastError();
}

void File::willReadSequentially()
{
    // Windows takes the hint only when a file is opened; its read-ahead finds the pattern itself.
}

// The lock is one byte far past any file's end. LockFileEx's locks are ranges of bytes that
// other handles can neither read nor write, so a lock on the content would hide the holder's
// line from those who read it; a range no file reaches stops nothing but the other locks.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;

bool File::tryLockExclusively(std::error_code& error)
{
    error.clear();
    OVERLAPPED at {};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING)
        error = lastError();
    return false;
}

std::error_code File::close()
{
    const HANDLE handle = std::exchange(handle_, kNoHandle);
    if (handle == kNoHandle || CloseHandle(handle))
        return {};
    return lastError();
}

Folder::~Folder()
{
    if (handle_ != kNoHandle)
        CloseHandle(handle_);
}

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle))
    , path_(std::move(other.path_))
{
}

std::optional<Folder> Folder::open(const std::filesystem::path& path, std::error_code& error)
{
    std::wstring name = systemName(path);
    if (name.empty()) {
        error = errorOf(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // No FILE_SHARE_DELETE: nobody renames or removes the folder while it is open.
    const HANDLE handle = CreateFileW(name.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        error = errorOf(ERROR_DIRECTORY);
        return std::nullopt;
    }
    error.clear();
    if (name.back() != L'\\' && name.back() != L'/')
        name.push_back(L'\\');
    return Folder(handle, std::move(name));
}

File Folder::createUnique(const std::string& prefix, std::string& name, std::error_code& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + randomLettersAndDigits(6);
        // CREATE_NEW: an existing file, or a link planted under the name, is never opened.
        const HANDLE handle
            = openHandle(path_ + wide(name), GENERIC_WRITE | DELETE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, error);
        if (handle)
            return File(handle);
        if (error != std::errc::file_exists)
            break;
    }
    return File();
}

File Folder::openForReading(const std::string& name, std::error_code& error) const
{
    return File(openHandle(path_ + wide(name), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, error));
}

bool Folder::contains(const std::string& name) const
{
    const std::wstring full = path_ + wide(name);
    if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::error_code Folder::linkNew(const std::string& existing, const std::string& name)
{
    const std::wstring from = path_ + wide(existing);
    const std::wstring to = path_ + wide(name);
    // A hard link never replaces: the name is free and now the file's, or it fails.
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    // A file system without hard links (FAT): a rename that never replaces does the same, the
    // temporary name then being gone already.
    if (MoveFileExW(from.c_str(), to.c_str(), 0))
        return {};
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return lastError();
}

void Folder::removeIfStill(const std::string& name, const File& file)
{
    const std::wstring full = path_ + wide(name);
    const HANDLE there = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE)
        return;
    const bool same = sameFile(file.handle_, there);
    CloseHandle(there);
    if (same)
        DeleteFileW(full.c_str());
}

void Folder::remove(const std::string& name)
{
    const std::wstring full = path_ + wide(name);
    DeleteFileW(full.c_str());
}

// The temporary file is anyone's to open until commit(), as on POSIX: it is written with no leave
// to remove or rename it (DELETE), which every other open of the file would have to share, and it
// is held open only from its first write(), for a file held open is never replaced by a rename
// (libzip replaces the archive it writes so). The rename at commit() opens it once more, with DELETE.
TemporaryFile::TemporaryFile(const std::filesystem::path& finalPath, Flush flush)
    : finalPath_(finalPath)
    , flush_(flush)
{
    const std::filesystem::path target = systemPath(finalPath);
    const std::wstring prefix = folderOf(target).native() + L"\\" + target.filename().native() + L".part-";
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = prefix + wide(randomLettersAndDigits(6));
        // CREATE_NEW: the name is new, never a file or a link that was there.
        const HANDLE handle = openHandle(candidate, GENERIC_WRITE, CREATE_NEW, 0, error);
        if (handle) {
            CloseHandle(handle);
            path_ = std::filesystem::path(candidate);
            return;
        }
        if (error != std::errc::file_exists)
            break;
    }
    throwFileFailure("criar", finalPath_, error);
}

TemporaryFile::~TemporaryFile()
{
    file_.close();
    if (!path_.empty())
        DeleteFileW(path_.c_str());
}

void TemporaryFile::write(std::string_view bytes)
{
    if (file_.handle_ == kNoHandle) {
        std::error_code error;
        file_ = File(openHandle(path_.native(), GENERIC_WRITE, OPEN_EXISTING, 0, error));
        LARGE_INTEGER zero {};
        if (!error && !SetFilePointerEx(file_.handle_, zero, nullptr, FILE_END))
            error = lastError();
        if (error) {
            file_.close();
            throwFileFailure("gravar", finalPath_, error);
        }
    }
    if (const std::error_code error = file_.write(bytes))
        throwFileFailure("gravar", finalPath_, error);
}

void TemporaryFile::commit()
{
    if (const std::error_code error = file_.close())
        throwFileFailure("gravar", finalPath_, error);
    // Whoever wrote the file, its bytes reach the disk through any handle to it.
    std::error_code error;
    const HANDLE handle = openHandle(path_.native(), GENERIC_WRITE | DELETE, OPEN_EXISTING, 0, error);
    if (!handle)
        throwFileFailure("criar", finalPath_, error);
    if (flush_ == Flush::ToDisk && !FlushFileBuffers(handle)) {
        error = lastError();
        CloseHandle(handle);
        throwFileFailure("gravar", finalPath_, error);
    }
    // Renamed while open (its handle may rename it), then closed.
    if (!replaceByRename(handle, path_.native(), systemName(finalPath_), flush_ == Flush::ToDisk)) {
        error = lastError();
        CloseHandle(handle);
        throwFileFailure("criar", finalPath_, error);
    }
    path_.clear();
    if (!CloseHandle(handle))
        throwFileFailure("gravar", finalPath_, lastError());
}

// --- The running process ------------------------------------------------------------------

std::vector<std::string> programArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    std::vector<std::string> utf8Arguments;
    for (int i = 1; i < count; ++i)
        utf8Arguments.push_back(utf8(arguments[i]));
    LocalFree(arguments);
    return utf8Arguments;
}

long processId()
{
    return static_cast<long>(GetCurrentProcessId());
}

std::string hostName()
{
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return utf8(std::wstring_view(name, size));
}

namespace {

// Winsock's sockets are kernel handles, multiples of four from four up, that a small process
// keeps low: each is asked whether it is a TCP socket. Its identity is the handle and its local
// port together, so that a socket closed and another opened on the same handle are told apart.
// Winsock answers nothing before a library of the process has started it (WSAStartup), and then
// there is no socket to find either.
constexpr std::uintptr_t kHighestSocketHandle = 0x10000;

template <typename Visit> void forEachStreamSocket(Visit visit)
{
    for (std::uintptr_t value = 4; value <= kHighestSocketHandle; value += 4) {
        const auto socket = static_cast<SOCKET>(value);
        int type = 0;
        int length = sizeof type;
        if (getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0
            || type != SOCK_STREAM)
            continue;
        sockaddr_storage address {};
        int size = sizeof address;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            continue;
        std::uint16_t port = 0;
        if (address.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        else if (address.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        else
            continue;
        visit(socket, (static_cast<std::uint64_t>(value) << 16) | port);
    }
}

} // namespace

std::vector<std::uint64_t> openStreamSockets()
{
    std::vector<std::uint64_t> sockets;
    forEachStreamSocket([&sockets](SOCKET, std::uint64_t identity) { sockets.push_back(identity); });
    return sockets;
}

void shutDownStreamSocketsExcept(const std::vector<std::uint64_t>& known)
{
    forEachStreamSocket([&known](SOCKET socket, std::uint64_t identity) {
        if (std::find(known.begin(), known.end(), identity) != known.end())
            return;
        // A shutdown alone does not wake a thread blocked in recv on the socket (it does not
        // under Wine, nor always on Windows): its pending reads are cancelled first.
        CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
        shutdown(socket, SD_BOTH);
    });
}

// --- Time, the locale and the regional settings -------------------------------------------

namespace {

// A Windows picture of a date or time ("dd/MM/yyyy", "HH:mm:ss") as a strftime format. Nothing
// when it holds a part strftime has no form for (a day's or a month's name).
std::optional<std::string> strftimeOfPicture(const std::string& picture)
{
    std::string format;
    for (std::size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        if (c == '\'') {
            // Quoted text, '' for a quote.
            const std::size_t end = picture.find('\'', i + 1);
            const std::string quoted = picture.substr(i + 1, (end == std::string::npos ? picture.size() : end) - i - 1);
            format += quoted.empty() ? "'" : quoted;
            i = end == std::string::npos ? picture.size() : end + 1;
            continue;
        }
        // One letter or two: strftime writes numbers with their leading zero only ("M/d/yyyy" is
        // written as POSIX's en_US "%m/%d/%Y" is).
        const char* part = nullptr;
        if (c == 'd' && run <= 2)
            part = "%d";
        else if (c == 'M' && run <= 2)
            part = "%m";
        else if (c == 'y' && run == 4)
            part = "%Y";
        else if (c == 'y' && run == 2)
            part = "%y";
        else if (c == 'H' && run <= 2)
            part = "%H";
        else if (c == 'h' && run <= 2)
            part = "%I";
        else if (c == 'm' && run <= 2)
            part = "%M";
        else if (c == 's' && run <= 2)
            part = "%S";
        else if (c == 't')
            part = "%p";
        else if (std::isalpha(static_cast<unsigned char>(c)))
            return std::nullopt;
        if (part)
            format += part;
        else if (c == '%')
            format.append(run * 2, '%');
        else
            format.append(run, c);
        i += run;
    }
    return format;
}

std::string localeInfo(const wchar_t* locale, LCTYPE type)
{
    wchar_t text[128] = {};
    const int n = GetLocaleInfoEx(locale, type, text, static_cast<int>(std::size(text)));
    return n > 1 ? utf8(std::wstring_view(text, static_cast<std::size_t>(n - 1))) : std::string();
}

// "pt-BR" as "pt_BR".
std::string underscoredLocaleName(std::string name)
{
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

} // namespace

std::optional<LocaleTimeFormats> localeTimeFormats()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0)
        return std::nullopt;
    LocaleTimeFormats formats;
    formats.name = underscoredLocaleName(utf8(name));
    // A picture strftime cannot write leaves the format empty: the settings' own default holds.
    formats.dateFormat = strftimeOfPicture(localeInfo(name, LOCALE_SSHORTDATE)).value_or(std::string());
    formats.timeFormat = strftimeOfPicture(localeInfo(name, LOCALE_STIMEFORMAT)).value_or(std::string());
    return formats;
}

void useUtf8CharacterType()
{
    // The Firebird client for Windows takes file names as they are given; nothing to set.
}

std::tm localTime(std::time_t t)
{
    std::tm tm {};
    localtime_s(&tm, &t);
    return tm;
}

std::optional<std::time_t> utcSeconds(std::tm& tm)
{
    const std::time_t seconds = _mkgmtime(&tm);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return seconds;
}

std::string userLocaleName()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0 || name[0] == L'\0')
        return "en_US";
    return underscoredLocaleName(utf8(name));
}

std::string upperCaseInLocale(std::string_view text, const std::string& localeName)
{
    std::string name = localeName;
    std::replace(name.begin(), name.end(), '_', '-');
    const std::wstring locale = wide(name);
    const std::wstring in = wide(text);
    if (in.empty())
        return {};
    // Linguistic casing: the locale's own rules (Turkish dotted i, for one), as Qt's toUpper.
    const DWORD flags = LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING;
    const int size
        = LCMapStringEx(locale.c_str(), flags, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0)
        return std::string(text);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    LCMapStringEx(locale.c_str(), flags, in.data(), static_cast<int>(in.size()), out.data(), size, nullptr, nullptr, 0);
    // Windows maps one character to one: the sharp s, whose capitals are "SS" (as Qt and
    // Unicode write them), stays as it was.
    std::wstring full;
    for (const wchar_t c : out) {
        if (c == L'\u00DF')
            full += L"SS";
        else
            full.push_back(c);
    }
    return utf8(full);
}

// --- Secrets --------------------------------------------------------------------------------

namespace {

// Mixed into every sealed value: another program of the same user unseals nothing of ours by
// simply asking.
constexpr char kSealEntropy[] = "zul: segredo guardado";

DATA_BLOB blobOf(std::string_view bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// The output of CryptProtectData/CryptUnprotectData, wiped and given back to the system.
std::string takeBlob(DATA_BLOB& blob)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

} // namespace

std::optional<std::string> sealForUser(std::string_view bytes)
{
    DATA_BLOB in = blobOf(bytes);
    DATA_BLOB entropy = blobOf(std::string_view(kSealEntropy, sizeof kSealEntropy - 1));
    DATA_BLOB out {};
    if (!CryptProtectData(&in, L"zul", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}

std::optional<std::string> unsealForUser(std::string_view sealed)
{
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB entropy = blobOf(std::string_view(kSealEntropy, sizeof kSealEntropy - 1));
    DATA_BLOB out {};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}

// --- Code pages ---------------------------------------------------------------------------

std::array<std::string, 128> codePageUpperHalf(const char* codePage)
{
    // "WINDOWS-1252" or "CP1252": the number is the code page.
    const std::string name(codePage);
    const std::size_t digits = name.find_first_of("0123456789");
    const unsigned number
        = digits == std::string::npos ? 0u : static_cast<unsigned>(std::strtoul(name.c_str() + digits, nullptr, 10));
    CPINFO info {};
    if (number == 0 || !GetCPInfo(number, &info) || info.MaxCharSize != 1)
        throw std::runtime_error(std::string("Windows cannot convert ") + codePage + " to UTF-8");
    std::array<std::string, 128> upperHalf;
    for (unsigned b = 0x80; b < 0x100; ++b) {
        const char in = static_cast<char>(b);
        wchar_t out[2] = {};
        const int n = MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, &in, 1, out, 2);
        // Windows gives a byte the code page leaves undefined its own value as a control character
        // (0x81 as U+0081); POSIX's converter, like the code page's table, leaves it undefined.
        if (n <= 0 || (b < 0xA0 && out[0] == static_cast<wchar_t>(b)))
            continue;
        upperHalf[b - 0x80] = utf8(std::wstring_view(out, static_cast<std::size_t>(n)));
    }
    return upperHalf;
}

// --- Libraries and the display ------------------------------------------------------------

namespace {

std::string loaderFailure(DWORD code)
{
    return errorOf(code).message() + " (" + std::to_string(code) + ")";
}

// A library by its full path, its own dependencies from its folder first; never the current
// folder nor PATH.
HMODULE loadFrom(const std::wstring& path)
{
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

} // namespace

// A bare name ("fbclient.dll") is taken from the program's folder first, then from the system's
// folder; a name with a folder in it is taken from there alone. Neither the current folder nor
// PATH is searched: a library planted there is never loaded.
void* loadLibrary(const std::string& name, std::string& error)
{
    const std::wstring file = systemName(std::filesystem::u8path(name));
    if (file.find_first_of(L"\\/:") != std::wstring::npos) {
        if (HMODULE module = loadFrom(file))
            return reinterpret_cast<void*>(module);
        error = loaderFailure(GetLastError());
        return nullptr;
    }
    const std::wstring beside = systemName(executablePath().parent_path() / file);
    if (HMODULE module = loadFrom(beside))
        return reinterpret_cast<void*>(module);
    const DWORD besideFailure = GetLastError();
    if (HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        return reinterpret_cast<void*>(module);
    // The program folder's failure says more when the file is there but cannot be loaded.
    const DWORD failure = besideFailure != ERROR_MOD_NOT_FOUND ? besideFailure : GetLastError();
    error = loaderFailure(failure);
    return nullptr;
}

void* librarySymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void fallBackToNoDisplay()
{
    // Windows always has a screen for Qt's own platform; a program with no desktop has no
    // window to fall back from.
}

// --- Termination signals ------------------------------------------------------------------

namespace {

// The POSIX numbers, so that names and exit statuses are the same on every system.
constexpr int kHangUp = 1;
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;

std::atomic<int> firstSignal { 0 };

// What the console handler hands over to the watcher: the signals that arrived and were not yet
// taken, in order. The handler runs on a thread the system starts for each event.
struct Delivery {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> pending;
    bool stopping = false;
};

Delivery& delivery()
{
    static Delivery* shared = new Delivery; // never destroyed: a late event may still come
    return *shared;
}

std::atomic<long long> graceMilliseconds { kTerminationGrace.count() * 1000 };

BOOL WINAPI onConsoleEvent(DWORD event)
{
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT:
        signal = kInterrupt;
        break;
    case CTRL_BREAK_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal = kTerminate;
        break;
    case CTRL_CLOSE_EVENT:
        signal = kHangUp;
        break;
    default:
        return FALSE;
    }
    {
        Delivery& d = delivery();
        const std::lock_guard<std::mutex> lock(d.mutex);
        d.pending.push_back(signal);
    }
    delivery().arrived.notify_all();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this returns: it waits here instead, while the
        // program ends by itself and, past the grace, its watcher ends it.
        Sleep(static_cast<DWORD>(graceMilliseconds.load() + 2000));
    }
    return TRUE;
}

// The next signal within `wait` (forever when nothing), 0 when none came or the watcher stops.
int nextSignal(std::optional<std::chrono::milliseconds> wait)
{
    Delivery& d = delivery();
    std::unique_lock<std::mutex> lock(d.mutex);
    const auto ready = [&d] { return d.stopping || !d.pending.empty(); };
    if (wait)
        d.arrived.wait_for(lock, *wait, ready);
    else
        d.arrived.wait(lock, ready);
    if (d.stopping || d.pending.empty())
        return 0;
    const int signal = d.pending.front();
    d.pending.erase(d.pending.begin());
    return signal;
}

bool stopping()
{
    Delivery& d = delivery();
    const std::lock_guard<std::mutex> lock(d.mutex);
    return d.stopping;
}

} // namespace

void blockTerminationSignals()
{
    // Ctrl-C may come disabled from the parent (a process group of its own): it counts here.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool terminationRequested()
{
    return firstSignal.load() != 0;
}

int terminationSignal()
{
    return firstSignal.load();
}

std::string signalName(int signal)
{
    switch (signal) {
    case kTerminate:
        return "SIGTERM";
    case kInterrupt:
        return "SIGINT";
    case kHangUp:
        return "SIGHUP";
    default:
        return "sinal " + std::to_string(signal);
    }
}

// A repeat of the first signal within this time is the same request.
constexpr std::chrono::seconds kSameDelivery { 1 };

struct TerminationWatcher::State {
    std::function<void(int)> onSignal;
    std::function<void(int)> onOverdue;
    std::chrono::milliseconds grace;
    std::thread thread;

    void run()
    {
        const int signal = nextSignal(std::nullopt);
        if (signal == 0)
            return;
        const auto first = std::chrono::steady_clock::now();
        firstSignal.store(signal);
        onSignal(signal);

        // As on POSIX: a second signal, or the grace running out, ends the program from here;
        // the same signal again within a second is the same request delivered twice.
        const auto deadline = first + grace;
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const int received = nextSignal(left);
            if (stopping())
                return;
            if (received != 0 && (received != signal || std::chrono::steady_clock::now() - first >= kSameDelivery))
                break;
        }
        onOverdue(signal);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(interruptedExitStatus(signal)));
    }
};

TerminationWatcher::TerminationWatcher(
    std::function<void(int)> onSignal, std::function<void(int)> onOverdue, std::chrono::milliseconds grace)
    : state_(std::make_unique<State>())
{
    state_->onSignal = std::move(onSignal);
    state_->onOverdue = std::move(onOverdue);
    state_->grace = grace;
    graceMilliseconds.store(grace.count());
    {
        Delivery& d = delivery();
        const std::lock_guard<std::mutex> lock(d.mutex);
        d.stopping = false;
    }
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

TerminationWatcher::~TerminationWatcher()
{
    {
        Delivery& d = delivery();
        const std::lock_guard<std::mutex> lock(d.mutex);
        d.stopping = true;
    }
    delivery().arrived.notify_all();
    state_->thread.join();
}

} // namespace zul::platform
