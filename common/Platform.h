#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// Every call into the operating system that the tools need, behind one small unit: what every
// system shares is Platform.cpp, the system's own part PlatformPosix.cpp or PlatformWindows.cpp.
// Paths and names are UTF-8 here on every system (on Windows the system's side is UTF-16).
namespace zul::platform {

// The system's handle of an open file or folder: a descriptor (-1 for none), or on Windows a
// HANDLE (nullptr for none).
#if defined(_WIN32)
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// --- The program's folders --------------------------------------------------------------------

// Full path of the running executable.
std::filesystem::path executablePath();

// Folder of the running executable with a trailing separator ("/opt/zul/").
// A folder given to serveProgramFolder() takes its place; otherwise the environment variable
// ZUL_PROGRAM_DIR, when set: a test or a demonstration runs the tools against a prepared folder
// of configuration and result files that way.
std::string programDir();

// The program serves this product folder (the option --pasta) as a copy of it placed and started
// there would: every program file is taken from it and it becomes the working directory, where
// downloads land. A relative name is taken from the current working directory. Call it at start,
// before any thread. Throws zul::Error naming the folder when it is no folder or cannot be entered.
void serveProgramFolder(const std::string& folder);

// programDir() + a relative name given with either separator ("Files\\Config.ini" -> ".../Files/Config.ini").
std::filesystem::path programFile(std::string_view relative);

// The user's own configuration folder (created when missing), e.g. ~/.config/zul on Linux.
std::filesystem::path userConfigDir();

// --- Whole files ----------------------------------------------------------------------------

// The whole content of a file, or nothing when the file does not exist.
// Throws zul::Error naming the file when it exists but cannot be read.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// The whole content of a regular file of at most maxBytes bytes, with one zero byte after it, for
// a reader that keeps pointers into it. Returns nullptr (size 0) when the file is missing,
// unreadable, no regular file or empty; when it holds more than maxBytes, returns nullptr with
// tooLarge set and reads nothing. A file that shrinks while it is read is taken as far as it was
// read. Never throws for the file's sake.
std::unique_ptr<char[]> readWholeFile(
    const std::filesystem::path& path, std::uint64_t maxBytes, std::size_t& size, bool& tooLarge);

// Replaces (or creates) a file in one step: the bytes go to a temporary file in the same folder,
// are flushed to the disk and then take the file's name, so a crash leaves the old file or the
// new one, never a mix. An existing file keeps its permission bits; a symbolic link keeps
// pointing to the file it names. Throws zul::Error naming the file on failure.
void replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Creates a file with these bytes and permission bits only when no file of that name exists,
// in one step (another process never sees it half-written). Returns false when one exists
// already, which is left as it is. Throws zul::Error naming the file on any other failure.
bool createFileExclusively(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Removes `path` when it is a symbolic link (the link, never the file it names); anything else
// under the name stays. For a program's own result file, which is never written through a link.
void removeIfSymbolicLink(const std::filesystem::path& path);

// --- Names for libraries that open files themselves -----------------------------------------

// The name the system knows `path` by, in UTF-8, for a library that takes its file names as
// UTF-8 on every system (libzip). On Windows a path built from UTF-8 text gives that text back,
// where path::u8string() would give its bytes read one per character.
std::string utf8Name(const std::filesystem::path& path);

// `path` opened as a C stream with fopen's `mode` ("rb", "wb"), for a writer or a reader that
// takes a FILE*; nullptr when it cannot be opened (errno says why). On Windows the name reaches
// the system as its UTF-16, where fopen would take it in the narrow code page.
std::FILE* openStream(const std::filesystem::path& path, const char* mode);

// --- Open files and folders -------------------------------------------------------------------
// Failures come back as a std::error_code holding the system's reason (its message() is the
// system's own text, "No such file or directory"), for the caller to word; nothing here throws.

// An open file, closed when the object goes.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An existing file, for reading. Opening a pipe never waits for a program to write to it.
    static File openForReading(const std::filesystem::path& path, std::error_code& error);
    // A file for adding to its end, created when missing (permission bits 0644, narrowed by the
    // process umask). Each write() lands at the end of the file in one piece, even while another
    // process appends to it.
    static File openForAppending(const std::filesystem::path& path, std::error_code& error);
    // A file for reading and writing, created empty when missing (0644, narrowed by the umask).
    static File openOrCreate(const std::filesystem::path& path, std::error_code& error);

    // Up to `size` bytes from the current position; 0 at the end of the file or on failure.
    std::size_t read(char* buffer, std::size_t size, std::error_code& error);
    // Up to `size` bytes from `offset`, leaving the current position as it is.
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size, std::error_code& error);
    // Writes all the bytes: a write the system cuts short (a disk filling up) goes on with the rest.
    // `written`, when given, receives how many of them reached the file, on failure too.
    std::error_code write(std::string_view bytes, std::size_t* written = nullptr);
    // Cuts the file back to `size` bytes (a file opened for writing).
    std::error_code truncate(std::uint64_t size);
    // Sets aside the disk space for `length` bytes from `offset` without changing the file's size,
    // so that writes into them later succeed on a full disk; cutting the file back gives the space
    // up. std::errc::operation_not_supported where the file system cannot do it.
    std::error_code reserve(std::uint64_t offset, std::uint64_t length);

    // Whether the file is a regular one (no folder, device or pipe) and its size in bytes.
    struct Status {
        bool regular = false;
        std::uint64_t size = 0;
    };
    Status status(std::error_code& error) const;

    // Permission bits (07777 at most).
    std::error_code setMode(unsigned mode);
    // Both the access and the modification time, in whole seconds since 1970-01-01 UTC.
    std::error_code setModifiedTime(std::int64_t secondsSinceEpoch);
    // Tells the system that the file is read once from start to end (a hint; it may ignore it).
    void willReadSequentially();

    // An exclusive lock that belongs to this open file: it goes when the file is closed, and
    // with the process however it ends (a crash, SIGKILL). Taken at once or not at all: false,
    // with no error, when another open file holds it (in this process or another).
    bool tryLockExclusively(std::error_code& error);

    // Closes now; a late write error shows up here. The object holds no file afterwards.
    std::error_code close();

private:
    friend class Folder;
    friend class TemporaryFile;
    explicit File(NativeHandle handle)
        : handle_(handle)
    {
    }
    NativeHandle handle_ = kNoHandle;
};

// An open folder. Names are looked up in the folder that was opened, even when its path is
// renamed or replaced by a link meanwhile.
class Folder {
public:
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&&) = delete;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder `path` ("" is no folder: give "." for the working directory).
    static std::optional<Folder> open(const std::filesystem::path& path, std::error_code& error);

    // A new file in this folder, for writing, private (0600) until File::setMode, named `prefix`
    // and six letters or digits (`name` gets the whole name). Never opens a file that exists
    // already, nor follows a symbolic link planted under the name: the file is new or there is
    // none (error set).
    File createUnique(const std::string& prefix, std::string& name, std::error_code& error);
    // `name` in this folder for reading, or no file (error set).
    File openForReading(const std::string& name, std::error_code& error) const;

    // Whether anything has the name `name` in this folder (a link counts, even one to nothing).
    bool contains(const std::string& name) const;
    // Gives the file `existing` of this folder the further name `name` in one step, and only
    // while no file has that name: what has it already (a file, a link) is never replaced
    // (std::errc::file_exists).
    std::error_code linkNew(const std::string& existing, const std::string& name);

    // Removes `name` from this folder, but only while the name still stands for `file` (a file
    // created by createUnique): a file put under the name by someone else meanwhile stays.
    void removeIfStill(const std::string& name, const File& file);
    // Removes `name` from this folder (a file or a link, never a folder).
    void remove(const std::string& name);

private:
#if defined(_WIN32)
    // Windows looks names up by path: the folder stays open, without leave to be renamed or
    // removed, so that its path names the folder that was opened for as long as it is.
    Folder(NativeHandle handle, std::wstring path)
        : handle_(handle)
        , path_(std::move(path))
    {
    }
    NativeHandle handle_;
    std::wstring path_;
#else
    explicit Folder(NativeHandle handle)
        : handle_(handle)
    {
    }
    NativeHandle handle_;
#endif
};

// A file that takes its final name only when it is complete, so the final name never shows a
// half-written file. It is created beside the final name, named after it: the final name +
// ".part-" + six letters or digits (a new file, never an existing one), with the permission bits
// of any new file (0666 narrowed by the process umask). Until commit() it has its own name, and
// going away without commit() removes it.
// Until commit() the file under path() is open to others as well: a library may read it, write
// it or replace it by a rename of its own (libzip writes an archive so), as long as it has closed
// it by then; commit() gives the final name to the file that has path() at that moment. On
// Windows, where a file held open cannot be replaced, the object holds the file open only from its
// first write() on.
class TemporaryFile {
public:
    enum class Flush {
        // commit() first flushes the bytes to the disk: after a power failure the final name
        // holds the old file or the whole new one.
        ToDisk,
        // commit() only renames: cheaper, for a file that is fetched again anyway.
        No,
    };

    // Throws zul::Error: Não foi possível criar o arquivo "<finalPath>": <reason>. Here and below, a
    // full disk (no space, no quota, a file past the file system's size) is a zul::CauseError
    // whose reason says so in words of its own before the system's.
    explicit TemporaryFile(const std::filesystem::path& finalPath, Flush flush = Flush::ToDisk);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The file's own name until commit().
    const std::filesystem::path& path() const { return path_; }

    // Adds bytes at the end. Throws zul::Error: Não foi possível gravar o arquivo "<finalPath>": <reason>.
    void write(std::string_view bytes);

    // Gives the complete file its final name in one step, replacing a file of that name.
    // Throws zul::Error ("gravar" when the bytes could not be written, "criar" when the name
    // could not be given); the final name is then left as it was, and the temporary file goes
    // with the object.
    void commit();

private:
    std::filesystem::path finalPath_;
    std::filesystem::path path_;
    Flush flush_;
    File file_;
};

// --- The running process ----------------------------------------------------------------------

// The program's arguments after its name, in UTF-8. On Windows they are read from the command
// line in UTF-16, as the system has them: main's argv holds them in the narrow code page, which
// has no room for most letters.
std::vector<std::string> programArguments(int argc, char** argv);

// The process's number, as the system shows it to other tools (ps, the lock's holder).
long processId();
// This machine's name on the network, or "" when the system does not say.
std::string hostName();

// The network stream (TCP) sockets the process has open, each by the system's identity of the
// socket (not its descriptor number, which a closed socket hands on to the next file).
std::vector<std::uint64_t> openStreamSockets();
// Shuts down, in both directions, every network stream socket of the process that is not in
// `known` (a list from openStreamSockets()). A call blocked on one of them in any thread (a
// connect still waiting for the peer, a read waiting for an answer) returns at once with an error.
void shutDownStreamSocketsExcept(const std::vector<std::uint64_t>& known);

// --- Time, the locale and the regional settings --------------------------------------------

// The regional settings for dates and times (LC_TIME) as the environment chooses them: the
// locale's name and its strftime formats of a date (nl_langinfo D_FMT) and of a time (T_FMT).
// Nothing when the system cannot give them. The process-wide locale is neither read nor changed.
struct LocaleTimeFormats {
    std::string name;
    std::string dateFormat;
    std::string timeFormat;
};
std::optional<LocaleTimeFormats> localeTimeFormats();

// Puts the process's character type (LC_CTYPE) in UTF-8 ("C.UTF-8") unless it is UTF-8 already,
// for libraries that convert file names to and from it. The rest of the locale stays as it is.
void useUtf8CharacterType();

// The wall-clock time of this machine's time zone at `t`.
std::tm localTime(std::time_t t);

// Seconds since 1970-01-01 UTC of a date and time taken as UTC, or nothing when the system
// cannot represent it. Fills in tm's week day and day of the year as it goes (and brings fields
// that are out of range into range).
std::optional<std::time_t> utcSeconds(std::tm& tm);

// --- Code pages --------------------------------------------------------------------------------

// The upper half (bytes 0x80 to 0xFF, in that order) of a single-byte code page such as
// "WINDOWS-1252", as UTF-8, by the system's converter. An entry is empty where the code page
// leaves the byte undefined. Throws std::runtime_error when the system cannot convert from that
// code page at all.
std::array<std::string, 128> codePageUpperHalf(const char* codePage);

// --- Libraries and the display ---------------------------------------------------------------

// A shared library loaded by name with the normal library search ("libfbclient.so.2").
// Returns nullptr and sets `error` to the loader's reason when it cannot be loaded.
// A loaded library stays loaded for the life of the process.
void* loadLibrary(const std::string& name, std::string& error);

// An entry point of a library from loadLibrary(), or nullptr.
void* librarySymbol(void* library, const char* name);

#if defined(_WIN32)
// --- Windows only ------------------------------------------------------------------------------

// The UTF-16 name the system is given for `path`, for a library with a call of its own for such
// names (zlib's gzopen_w).
std::wstring systemName(const std::filesystem::path& path);

// `bytes` sealed for the Windows user running the program on this machine (DPAPI), or nothing
// when the system refuses. Only the same user, on the same machine, unseals them.
std::optional<std::string> sealForUser(std::string_view bytes);
// The bytes sealForUser() sealed, or nothing when this user cannot unseal them (another user,
// another machine, a damaged value).
std::optional<std::string> unsealForUser(std::string_view sealed);

// The user's regional setting's name as Qt writes it ("pt_BR"), "en_US" when the system names none.
std::string userLocaleName();
// `text` (UTF-8) in capitals by the casing rules of the locale `localeName` ("pt_BR", "tr_TR"),
// for the tester, which has no Qt on Windows.
std::string upperCaseInLocale(std::string_view text, const std::string& localeName);
#endif

// Lets a Qt program with no display run without a window instead of aborting: unless the
// environment names a platform itself, Qt tries the display's platform and then "offscreen".
void fallBackToNoDisplay();

// --- Termination signals (SIGTERM, SIGINT, SIGHUP) ----------------------------------------
// On Windows the console's events stand for them, with the same numbers, names and exit
// statuses: Ctrl-C is SIGINT; Ctrl-Break (what a script or a service manager sends a console
// program to stop it), logoff and shutdown are SIGTERM; closing the console window is SIGHUP.
// There a program that closes, logs off or shuts down keeps the system waiting until it ends
// (at most the grace below), as the system allows it.

// Blocks the three signals in the calling thread, and so in every thread started after it.
// Called first in main, before a library (the Firebird client installs handlers of its own) can
// start a thread or take a signal: from then on they reach only a TerminationWatcher.
void blockTerminationSignals();

// True once a termination signal has arrived; any thread may ask.
bool terminationRequested();
// The first termination signal that arrived, 0 when none has.
int terminationSignal();
// "SIGTERM", "SIGINT", "SIGHUP" (or "sinal N").
std::string signalName(int signal);
// The exit status of a program ended by a termination signal: 128 + its number, as a shell reports it.
inline int interruptedExitStatus(int signal)
{
    return 128 + signal;
}

// Thrown through the work of a program once a termination signal has arrived, up to the place
// that ends the work cleanly. Deliberately no std::exception, so that no handler of ordinary
// failures takes it for one.
struct Interrupted { };

// How long a termination signal gives a program to end by itself (roll back, save the log,
// write the result file) before its TerminationWatcher ends it: the same for every program.
inline constexpr std::chrono::seconds kTerminationGrace { 5 };

// Waits for the termination signals on a thread of its own (they must be blocked first).
// At the first one, terminationRequested() turns true and onSignal runs on that thread; it should
// only ask the program to end (post to the GUI thread, cancel a statement). Should the program
// still be running `grace` later, or a second signal come (another one, or the same one a second or
// more after the first: a repeat within the second is the same request delivered twice, as
// `timeout` does), onOverdue runs on that thread and the
// process then ends at once with interruptedExitStatus(): the last word for a program stuck in a
// call that nothing can interrupt. The destructor stops the thread.
class TerminationWatcher {
public:
    TerminationWatcher(std::function<void(int signal)> onSignal, std::function<void(int signal)> onOverdue,
        std::chrono::milliseconds grace);
    ~TerminationWatcher();
    TerminationWatcher(const TerminationWatcher&) = delete;
    TerminationWatcher& operator=(const TerminationWatcher&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zul::platform
