/*
 * Provides the Unix side of the platform layer on top of direct system calls: program and settings
 * folders, files, sockets, locale, shared libraries and termination signals. Code that writes a
 * whole file fills a uniquely named file in the target's folder and gives it the final name only
 * once complete. File and Folder each own one descriptor, with -1 for none, and report failures
 * through std::error_code, while most free functions throw Error. Two calls belong at program
 * start: serveProgramFolder() before threads read the folder, and blockTerminationSignals() before
 * other threads exist, since TerminationWatcher waits for signals that must be blocked everywhere.
 */
#include "common/Platform.h"

#include "common/Error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__unix__)
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#else
#error "PlatformPosix.cpp covers Linux and other Unix systems; Windows has PlatformWindows.cpp"
#endif

namespace zul::platform {
namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and one set to nothing both come back empty, so callers can't tell them
    // apart and treat both as not given.
    return value ? std::string(value) : std::string();
}

std::string withTrailingSlash(std::string dir)
{
    // "/opt/zul" becomes "/opt/zul/" and "/opt/zul/" stays as it is; an empty string becomes "/",
    // the root folder.
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    return dir;
}

std::string homeDir()
{
    std::string home = environment("HOME");
    if (!home.empty())
        return home;
    // No HOME (started by a service manager, for instance): ask the user database.
    struct passwd entry { };
    struct passwd* found = nullptr;
    // The strings that entry points to live in this buffer, so pw_dir is copied into the returned
    // string before the buffer goes away.
    std::string buffer(16384, '\0');
    // getpwuid_r() returns 0 with a null found when the user has no entry, so both have to be
    // tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    throw Error("Não foi possível determinar a pasta pessoal do usuário.");
}

// Takes the errno value as an argument because the cleanup calls made before the message is built
// may change errno.
std::string writeFailure(const std::filesystem::path& path, int error)
{
    return "Não foi possível gravar o arquivo " + path.string() + ": " + std::strerror(error);
}

// Repeats write() until everything is out, since one call may take only part: of 10 bytes it may
// accept 4, and the next round offers the other 6. On false, errno is that of the failed write and
// *written tells how many bytes went out before it. Empty data succeeds without a system call.
bool writeAll(int fd, std::string_view data, std::size_t* written = nullptr)
{
    if (written)
        *written = 0;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
        if (written)
            *written += static_cast<std::size_t>(n);
    }
    return true;
}

std::error_code lastError()
{
    // Reads errno, so it has to run directly after the failing call, before anything else can
    // overwrite it.
    return { errno, std::system_category() };
}

int openHandle(const std::filesystem::path& path, int flags, std::error_code& error)
{
    // O_CLOEXEC keeps the descriptor out of programs started later. The 0644 counts only when
    // flags holds O_CREAT, and the umask narrows it further.
    const int handle = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    error = handle < 0 ? lastError() : std::error_code();
    return handle;
}

std::string quotedFailure(const char* what, const std::filesystem::path& path, const std::error_code& error)
{
    return std::string("Não foi possível ") + what + " o arquivo \"" + path.string() + "\": " + error.message();
}

// A full disk says so in words of its own (the system's text follows), and is a CauseError, the
// failure a step logs after its own line; any other failure is a plain zul::Error.
[[noreturn]] void throwFileFailure(const char* what, const std::filesystem::path& path, const std::error_code& error)
{
    const char* cause = nullptr;
    // The values compare directly with errno constants because the codes passed in are built with
    // std::system_category(). The default case throws, so cause is set whenever the code after the
    // switch runs.
    switch (error.value()) {
    case ENOSPC:
        cause = "sem espaço em disco";
        break;
    case EDQUOT:
        cause = "cota de disco esgotada";
        break;
    case EFBIG:
        cause = "arquivo maior do que o sistema de arquivos permite";
        break;
    default:
        throw Error(quotedFailure(what, path, error));
    }
    throw CauseError(std::string("Não foi possível ") + what + " o arquivo \"" + path.string() + "\": " + cause + " ("
        + error.message() + ")");
}

// Flushing a file doesn't flush the folder entry that names it, so a new or renamed file could
// lose its name in a power failure without this. It is best effort: the file is already in place,
// and a failure here is ignored.
void syncFolder(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    // A bare name such as "a.txt" has an empty parent path, which open() would reject, so the
    // current folder is named explicitly.
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Letters and digits, for the names of temporary files.
std::string randomLettersAndDigits(int count)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::random_device random;
    // The bounds are inclusive: sizeof counts 62 characters plus the terminating zero, 63 in all,
    // so the last valid index is 63 - 2 = 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string text;
    for (int i = 0; i < count; ++i)
        text.push_back(kLetters[pick(random)]);
    return text;
}

// Opens a new, uniquely named file next to target. Mode 0666 (or the given one) is narrowed by
// the process umask, as for any file the tools create.
int createTemporaryNextTo(const std::filesystem::path& target, unsigned mode, std::filesystem::path& temp)
{
    thread_local std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "zul.conf" in process 1234 the name looks like ".zul.conf.tmp1234-987654". It stays
        // in the target's folder because rename() and link() work only within one file system.
        temp = folderOf(target)
            / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        // Only a name collision is worth another try. On any other failure errno is left as open()
        // set it, for the caller's message.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::filesystem::path executablePath()
{
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            throw Error(std::string("Não foi possível determinar o caminho do programa: ") + std::strerror(errno));
        // readlink() neither adds a terminating zero nor reports truncation. A result that fills
        // the buffer may have been cut, so it is read again with twice the room: 4096, then 8192,
        // and so on.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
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
    // The order of precedence is the folder given to serveProgramFolder(), then the environment,
    // then the executable's folder. The result ends with a slash in each case, so callers can
    // append a file name directly.
    if (!servedFolder.empty())
        return servedFolder;
    const std::string overridden = environment("ZUL_PROGRAM_DIR");
    if (!overridden.empty())
        return withTrailingSlash(overridden);
    return withTrailingSlash(executablePath().parent_path().string());
}

void serveProgramFolder(const std::string& folder)
{
    std::error_code error;
    // Made absolute before chdir(), since a relative folder would afterwards be resolved against
    // the new working directory.
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    // The error from absolute() is tested first, because is_directory() reuses the same variable
    // and would overwrite it.
    if (error || folder.empty() || !std::filesystem::is_directory(absolute, error))
        throw Error("A pasta " + folder + " não existe ou não é uma pasta");
    // This moves the working directory of the whole process, so relative paths used after it
    // resolve inside the served folder. servedFolder is set only once this has succeeded.
    if (::chdir(absolute.c_str()) != 0)
        throw Error("Não foi possível entrar na pasta " + absolute.string() + ": " + std::strerror(errno));
    servedFolder = withTrailingSlash(absolute.string());
}

std::filesystem::path userConfigDir()
{
    // XDG Base Directory rules: a relative XDG_CONFIG_HOME is invalid and ignored.
    std::string base = environment("XDG_CONFIG_HOME");
    if (base.empty() || base.front() != '/')
        base = homeDir() + "/.config";

    std::error_code ec;
    // Creates missing parents with default permissions and succeeds when the folder is already
    // there.
    std::filesystem::create_directories(base, ec);
    if (ec)
        throw Error("Não foi possível criar a pasta " + base + ": " + ec.message());

    std::filesystem::path dir = std::filesystem::path(base) / "zul";
    // mkdir() is used for the last level so that it is created with mode 0700, open to this user
    // alone. A folder that already exists keeps the mode it has.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw Error("Não foi possível criar a pasta " + dir.string() + ": " + std::strerror(errno));
    struct stat st { };
    // EEXIST also comes back when a plain file holds the name, so the type is checked here. stat()
    // follows links, so a link to a folder is accepted.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error("Não foi possível criar a pasta " + dir.string() + ": não é uma pasta");
    return dir;
}

void replaceFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path target = path;
    std::error_code ec;
    // rename() would replace the link itself and leave the file it points to untouched, so the
    // write is redirected to the link's destination. If that can't be resolved, the link's own
    // path stays the target.
    if (std::filesystem::is_symlink(target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }

    struct stat old { };
    // The old owner and mode are read now because the rename makes a different file, with its own
    // attributes, take over the name.
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode))
        throw Error(writeFailure(path, EISDIR));

    std::filesystem::path temp;
    const int fd = createTemporaryNextTo(target, 0666, temp);
    if (fd < 0)
        throw Error(writeFailure(path, errno));

    int error = 0;
    // The short circuit skips fsync() after a failed write, so errno still belongs to the first
    // step that failed.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno;
    if (error == 0 && existed) {
        // The file keeps its permission bits and, where allowed, its owner.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // An ordinary user usually can't give a file to another owner, so failure is
            // tolerated. It comes before fchmod() because changing the owner can clear the setuid
            // and setgid bits.
            [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
        }
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            error = errno;
    }
    // Some file systems report a write failure only at close(), so its result counts too, unless
    // an earlier error is already recorded.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The rename swaps the name in one step: others opening the path get either the whole old file
    // or the whole new one.
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        throw Error(writeFailure(path, error));
    }
    syncFolder(folderOf(target));
}

// Returns true when the file was created and false when the name was already taken, leaving the
// existing file as it is; other failures throw. The bytes are written in full before the name is
// tried, so a partly written file never appears under path.
bool createFileExclusively(const std::filesystem::path& path, std::string_view bytes, unsigned mode)
{
    std::filesystem::path temp;
    const int fd = createTemporaryNextTo(path, mode, temp);
    if (fd < 0)
        throw Error(writeFailure(path, errno));

    int error = 0;
    // fchmod() sets the exact mode, because the umask narrowed the one given to open(): with umask
    // 022, a requested 0666 was created as 0644.
    if (!writeAll(fd, bytes) || ::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // link() gives the complete file its name only if the name is free: never replaces a file.
    bool created = false;
    // After link() the file has two names, and removing the temporary one leaves the final one.
    // When the name was taken, the same removal discards the file.
    if (error == 0) {
        if (::link(temp.c_str(), path.c_str()) == 0)
            created = true;
        else if (errno != EEXIST)
            error = errno;
    }
    ::unlink(temp.c_str());
    if (error != 0)
        throw Error(writeFailure(path, error));
    if (created)
        syncFolder(folderOf(path));
    return created;
}

void removeIfSymbolicLink(const std::filesystem::path& path)
{
    struct stat info { };
    // lstat() looks at the link itself, where stat() would describe its destination. Regular files
    // and folders are left alone, and so is a missing path.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        ::unlink(path.c_str());
}

std::string utf8Name(const std::filesystem::path& path)
{
    // The name's own bytes: the programs' paths are UTF-8 already.
    return path.string();
}

std::FILE* openStream(const std::filesystem::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

File::~File()
{
    // A close failure is lost here; code that must know whether its data was accepted calls
    // close() itself first.
    close();
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1))
{
}

File& File::operator=(File&& other) noexcept
{
    // Without this test, moving a File onto itself would close its descriptor and leave it empty.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

File File::openForReading(const std::filesystem::path& path, std::error_code& error)
{
    // O_NONBLOCK only spares the opening of a pipe the wait for a writer; regular files ignore it.
    return File(openHandle(path, O_RDONLY | O_NONBLOCK, error));
}

File File::openForAppending(const std::filesystem::path& path, std::error_code& error)
{
    // With O_APPEND the system moves to the end of the file before each write, so bytes added by
    // another process in the meantime are not overwritten.
    return File(openHandle(path, O_WRONLY | O_APPEND | O_CREAT, error));
}

File File::openOrCreate(const std::filesystem::path& path, std::error_code& error)
{
    // There is no O_TRUNC, so an existing file keeps its content.
    return File(openHandle(path, O_RDWR | O_CREAT, error));
}

// Returns 0 both at the end of the file and on failure, so callers have to look at error to tell
// them apart. A count below size is not the end either: pipes and the like may deliver less than
// asked. Interrupted calls are repeated.
std::size_t File::read(char* buffer, std::size_t size, std::error_code& error)
{
    error.clear();
    for (;;) {
        const ssize_t n = ::read(handle_, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            error = lastError();
            return 0;
        }
    }
}

std::size_t File::readAt(std::uint64_t offset, char* buffer, std::size_t size, std::error_code& error)
{
    error.clear();
    for (;;) {
        // pread() leaves the file position alone, so it can be mixed with read() on the same File.
        const ssize_t n = ::pread(handle_, buffer, size, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            error = lastError();
            return 0;
        }
    }
}

std::error_code File::write(std::string_view bytes, std::size_t* written)
{
    return writeAll(handle_, bytes, written) ? std::error_code() : lastError();
}

std::error_code File::truncate(std::uint64_t size)
{
    for (;;) {
        // ftruncate() also lengthens: a size past the current end adds zero bytes.
        if (::ftruncate(handle_, static_cast<off_t>(size)) == 0)
            return {};
        if (errno != EINTR)
            return lastError();
    }
}

std::error_code File::reserve(std::uint64_t offset, std::uint64_t length)
{
#if defined(__linux__)
    for (;;) {
        // FALLOC_FL_KEEP_SIZE reserves disk blocks without changing the size others see, so a lack
        // of space shows up here instead of in a later write. File systems without support for it
        // return an error.
        if (::fallocate(handle_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0)
            return {};
        if (errno != EINTR)
            return lastError();
    }
#else
    (void)offset;
    (void)length;
    return std::make_error_code(std::errc::operation_not_supported);
#endif
}

File::Status File::status(std::error_code& error) const
{
    struct stat info { };
    if (::fstat(handle_, &info) != 0) {
        error = lastError();
        return {};
    }
    error.clear();
    Status status;
    status.regular = S_ISREG(info.st_mode);
    // st_size is signed, so a value below zero is turned into 0 before the cast can make it a huge
    // unsigned number.
    status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return status;
}

std::error_code File::setMode(unsigned mode)
{
    // The mask drops the file type bits, so a raw st_mode works too: 0100644 becomes 0644.
    return ::fchmod(handle_, static_cast<mode_t>(mode & 07777)) == 0 ? std::error_code() : lastError();
}

std::error_code File::setModifiedTime(std::int64_t secondsSinceEpoch)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(secondsSinceEpoch);
    times[0].tv_nsec = 0;
    // futimens() takes the access time first and the modification time second; both get the same
    // value.
    times[1] = times[0];
    return ::futimens(handle_, times) == 0 ? std::error_code() : lastError();
}

void File::willReadSequentially()
{
    ::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Never waits. False with error clear means that someone else holds the lock, and false with error
// set means that locking failed. The lock belongs to the open file, so closing it releases the
// lock.
bool File::tryLockExclusively(std::error_code& error)
{
    error.clear();
    int result;
    do {
        result = ::flock(handle_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    if (errno != EWOULDBLOCK)
        error = lastError();
    return false;
}

std::error_code File::close()
{
    // The handle is forgotten before close() and whatever its result, so a second call does
    // nothing. Closing the same number again could hit an unrelated file that has since received
    // it.
    const int handle = std::exchange(handle_, -1);
    if (handle < 0 || ::close(handle) == 0)
        return {};
    return lastError();
}

Folder::~Folder()
{
    if (handle_ >= 0)
        ::close(handle_);
}

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1))
{
}

// The other Folder methods resolve names against this descriptor, so they keep working on the same
// folder even if its path is renamed or replaced. O_DIRECTORY makes the open fail when path is not
// a folder.
std::optional<Folder> Folder::open(const std::filesystem::path& path, std::error_code& error)
{
    const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    return Folder(handle);
}

File Folder::createUnique(const std::string& prefix, std::string& name, std::error_code& error)
{
    // Six characters out of 62 give about 57 billion names, so collisions are rare and 100 tries
    // are ample. Only a taken name leads to another try; other errors end the loop with error set
    // and an empty File returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + randomLettersAndDigits(6);
        // O_EXCL with O_NOFOLLOW: an existing file, or a link planted under the name, is never opened.
        const int handle = ::openat(handle_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle >= 0) {
            error.clear();
            return File(handle);
        }
        error = lastError();
        if (error != std::errc::file_exists)
            break;
    }
    return File();
}

File Folder::openForReading(const std::string& name, std::error_code& error) const
{
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the content can't come
    // from somewhere else. O_NONBLOCK avoids waiting for a writer when the name is a pipe.
    const int handle = ::openat(handle_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    error = handle < 0 ? lastError() : std::error_code();
    return File(handle);
}

bool Folder::contains(const std::string& name) const
{
    struct stat there { };
    // A dangling link counts as present because links are not followed. So does a name that can't
    // be examined, for example for lack of permission: only ENOENT shows that a name is free.
    return ::fstatat(handle_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// On success the file has both names; the caller still has to remove the existing one.
std::error_code Folder::linkNew(const std::string& existing, const std::string& name)
{
    // link() never replaces: the name is free and now the file's, or it fails with EEXIST.
    return ::linkat(handle_, existing.c_str(), handle_, name.c_str(), 0) == 0 ? std::error_code() : lastError();
}

void Folder::removeIfStill(const std::string& name, const File& file)
{
    struct stat own { };
    struct stat there { };
    if (::fstat(file.handle_, &own) != 0 || ::fstatat(handle_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // Device and inode number together identify a file. If another process has put a different
    // file under the name since, they differ and that file is kept.
    if (own.st_dev == there.st_dev && own.st_ino == there.st_ino)
        ::unlinkat(handle_, name.c_str(), 0);
}

void Folder::remove(const std::string& name)
{
    ::unlinkat(handle_, name.c_str(), 0);
}

TemporaryFile::TemporaryFile(const std::filesystem::path& finalPath, Flush flush)
    : finalPath_(finalPath)
    , flush_(flush)
{
    const std::string prefix = finalPath.filename().string() + ".part-";
    // Starting with EEXIST lets the loop run its first round, and it is also the error reported
    // when all 100 names were taken.
    int failure = EEXIST;
    for (int attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
        // For "backup.zip" this gives a name such as "backup.zip.part-aB3xY9".
        const std::string name = prefix + randomLettersAndDigits(6);
        const std::filesystem::path candidate = folderOf(finalPath) / name;
        const int handle = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0) {
            file_ = File(handle);
            // A path_ that isn't empty means there is still a file for the destructor to remove,
            // so it is set only after the open succeeds.
            path_ = candidate;
            return;
        }
        failure = errno;
    }
    throwFileFailure("criar", finalPath_, std::error_code(failure, std::system_category()));
}

TemporaryFile::~TemporaryFile()
{
    file_.close();
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void TemporaryFile::write(std::string_view bytes)
{
    // Failures name the final path, the one the user knows, rather than the temporary one.
    if (const std::error_code error = file_.write(bytes))
        throwFileFailure("gravar", finalPath_, error);
}

// The order matters: contents to disk, close, rename, then the folder entry. Renaming before the
// flush could leave the final name on incomplete data after a power failure. If a step up to the
// rename throws, path_ is still set and the destructor removes the temporary file.
void TemporaryFile::commit()
{
    if (flush_ == Flush::ToDisk && ::fsync(file_.handle_) != 0)
        throwFileFailure("gravar", finalPath_, lastError());
    if (const std::error_code error = file_.close())
        throwFileFailure("gravar", finalPath_, error);
    if (::rename(path_.c_str(), finalPath_.c_str()) != 0)
        throwFileFailure("criar", finalPath_, lastError());
    path_.clear();
    if (flush_ == Flush::ToDisk)
        syncFolder(folderOf(finalPath_));
}

std::vector<std::string> programArguments(int argc, char** argv)
{
    // argc can be 0, in which case argv + 1 would lie beyond argv + argc; testing for more than 1
    // covers that.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

long processId()
{
    return static_cast<long>(::getpid());
}

std::string hostName()
{
    char host[256] = {};
    // A long name may be cut without a terminating zero; leaving out the last byte of the zeroed
    // array guarantees one.
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

namespace {

// Calls visit(descriptor, identity) for each network stream socket open in the process.
template <typename Visit> void forEachStreamSocket(Visit visit)
{
    // Without a readable /proc nothing is visited, so openStreamSockets() returns an empty list.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor opendir() itself is using
        // for this listing.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat info { };
        if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        int domain = 0;
        int type = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
            continue;
        // getsockopt() writes the actual size back into length, so it is set again before each
        // call.
        length = sizeof type;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0)
            continue;
        // The inode number serves as identity because a descriptor number is reused after a close,
        // so a new socket can get the number of an old one. Unix domain sockets fail the family
        // test and are left alone.
        if ((domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM)
            visit(static_cast<int>(fd), static_cast<std::uint64_t>(info.st_ino));
    }
    ::closedir(dir);
}

} // namespace

std::vector<std::uint64_t> openStreamSockets()
{
    std::vector<std::uint64_t> sockets;
    forEachStreamSocket([&sockets](int, std::uint64_t identity) { sockets.push_back(identity); });
    return sockets;
}

// Meant to follow openStreamSockets(): sockets in that earlier list are spared, and TCP sockets
// opened since, by whichever thread, are shut down. The descriptors stay open, so their owners
// still close them, but threads blocked reading on them wake up.
void shutDownStreamSocketsExcept(const std::vector<std::uint64_t>& known)
{
    forEachStreamSocket([&known](int fd, std::uint64_t identity) {
        if (std::find(known.begin(), known.end(), identity) == known.end())
            ::shutdown(fd, SHUT_RDWR);
    });
}

std::optional<LocaleTimeFormats> localeTimeFormats()
{
    // A locale object of its own: the process-wide locale is neither read nor changed.
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return std::nullopt;
    LocaleTimeFormats formats;
    // These strings belong to the locale object, so freelocale() has to come after the last of
    // these reads.
    formats.name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale);
    formats.dateFormat = nl_langinfo_l(D_FMT, locale);
    formats.timeFormat = nl_langinfo_l(T_FMT, locale);
    freelocale(locale);
    return formats;
}

void useUtf8CharacterType()
{
    // Under the plain "C" locale glibc reports "ANSI_X3.4-1968" here, which triggers the switch.
    // Only LC_CTYPE changes, so number and date formats stay as they were.
    if (const char* codeset = nl_langinfo(CODESET); !codeset || std::strcmp(codeset, "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::tm localTime(std::time_t t)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    return tm;
}

std::optional<std::time_t> utcSeconds(std::tm& tm)
{
    // timegm() reads the fields as UTC and also normalizes tm in place: 31 April becomes 1 May in
    // the caller's struct.
    const std::time_t seconds = timegm(&tm);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return seconds;
}

// Entry b - 0x80 holds the UTF-8 text of byte b: for WINDOWS-1252, byte 0xE9 ("é") lands at index
// 105 as the two bytes C3 A9. A byte that the code page leaves undefined keeps an empty string.
std::array<std::string, 128> codePageUpperHalf(const char* codePage)
{
    iconv_t cd = iconv_open("UTF-8", codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv cannot convert ") + codePage + " to UTF-8");
    std::array<std::string, 128> upperHalf;
    for (unsigned b = 0x80; b < 0x100; ++b) {
        char in = static_cast<char>(b);
        char buffer[8];
        char* src = &in;
        size_t srcLeft = 1;
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        // Puts the converter back in its initial state, so a failed byte can't affect the next
        // one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && dst != buffer)
            upperHalf[b - 0x80].assign(buffer, static_cast<size_t>(dst - buffer));
    }
    iconv_close(cd);
    return upperHalf;
}

void* loadLibrary(const std::string& name, std::string& error)
{
    // Clears any older message, so the text read after a failure belongs to this dlopen().
    // RTLD_NOW resolves symbols at once, making an unusable library fail here rather than at a
    // later call.
    dlerror();
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "unknown error";
    }
    return handle;
}

void* librarySymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void fallBackToNoDisplay()
{
    if (!environment("QT_QPA_PLATFORM").empty())
        return;
    // Qt tries the listed platforms from left to right, so "offscreen" is reached only when no
    // display works. The variable may exist but be empty, which is why setenv() is told to
    // overwrite. This has to run before the Qt application object is created.
    const char* platforms = environment("WAYLAND_DISPLAY").empty() ? "xcb;offscreen" : "wayland;xcb;offscreen";
    ::setenv("QT_QPA_PLATFORM", platforms, 1);
}

namespace {

std::atomic<int> firstSignal { 0 };

// Blocking and waiting share this one set, because sigwait() is only reliable for signals that are
// blocked.
sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void blockTerminationSignals()
{
    const sigset_t set = terminationSet();
    // The mask applies to the calling thread and is inherited by threads it starts later. A thread
    // without it could receive SIGTERM with its default action, ending the process at once and
    // bypassing the watcher.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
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
    std::atomic<bool> stopping { false };
    std::thread thread;

    void run()
    {
        const sigset_t set = terminationSet();
        int signal = 0;
        while (signal == 0) {
            int received = 0;
            if (sigwait(&set, &received) != 0)
                continue;
            // The destructor wakes this thread with a real SIGHUP, so stopping is checked before
            // the signal is taken for a request to end.
            if (stopping.load())
                return;
            signal = received;
        }
        const auto first = std::chrono::steady_clock::now();
        // Stored before the callback, so terminationRequested() is already true for code that
        // onSignal sets in motion.
        firstSignal.store(signal);
        onSignal(signal);

        // The program ends by itself now, normally well within the grace; a second signal, or
        // the grace running out, ends it from here. The same signal again within a second is
        // the same request delivered twice (`timeout` signals the program, then its whole
        // process group), not a second one.
        const auto ms = grace.count();
        struct timespec wait { };
        // timespec wants whole seconds and the rest in nanoseconds: a grace of 2500 ms becomes 2 s
        // and 500000000 ns.
        wait.tv_sec = static_cast<time_t>(ms / 1000);
        wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        const auto deadline = first + grace;
        for (;;) {
            const int received = sigtimedwait(&set, nullptr, &wait);
            if (stopping.load())
                return;
            // After SIGTERM, another SIGTERM 0.2 s later is ignored, while SIGINT at that moment,
            // or SIGTERM after 1 s or more, ends the wait.
            if (received > 0 && (received != signal || std::chrono::steady_clock::now() - first >= kSameDelivery))
                break;
            if (received <= 0 && errno == EAGAIN)
                break;
            // EINTR, or the same delivery again: wait for what is left of the grace.
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            wait.tv_sec = static_cast<time_t>(left.count() / 1000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000) * 1000000L;
        }
        // Runs on the watcher thread, and the process ends only after it returns, so it must not
        // block. _exit() then skips destructors and atexit handlers, which could hang on whatever
        // kept the program from ending.
        onOverdue(signal);
        ::_exit(interruptedExitStatus(signal));
    }
};

TerminationWatcher::TerminationWatcher(
    std::function<void(int)> onSignal, std::function<void(int)> onOverdue, std::chrono::milliseconds grace)
    : state_(std::make_unique<State>())
{
    state_->onSignal = std::move(onSignal);
    state_->onOverdue = std::move(onOverdue);
    state_->grace = grace;
    // Started last, because run() reads the fields set above without a lock. The raw pointer stays
    // valid since the destructor joins the thread before state_ is released.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

TerminationWatcher::~TerminationWatcher()
{
    // Set before the signal is sent, so the woken thread is sure to see it. SIGHUP is blocked in
    // that thread, having been blocked before the watcher was built, so it stays pending if
    // onSignal is still running and the wake-up isn't lost.
    state_->stopping.store(true);
    // Wakes the thread wherever it waits; it sees `stopping` and returns.
    pthread_kill(state_->thread.native_handle(), SIGHUP);
    state_->thread.join();
}

} // namespace zul::platform
