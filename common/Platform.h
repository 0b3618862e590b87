#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Every call into the operating system that the tools need, behind one small unit,
// so that another platform only needs another Platform.cpp.
namespace zul::platform {

// Full path of the running executable.
std::filesystem::path executablePath();

// Folder of the running executable with a trailing separator ("/opt/zul/").
// The environment variable ZUL_PROGRAM_DIR, when set, takes its place: a test or a demonstration
// runs the tools against a prepared folder of configuration and result files that way.
std::string programDir();

// programDir() + a relative name given with either separator ("Files\\Config.ini" -> ".../Files/Config.ini").
std::filesystem::path programFile(std::string_view relative);

// The user's own configuration folder (created when missing), e.g. ~/.config/zul on Linux.
std::filesystem::path userConfigDir();

// The whole content of a file, or nothing when the file does not exist.
// Throws zul::Error naming the file when it exists but cannot be read.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// Replaces (or creates) a file in one step: the bytes go to a temporary file in the same folder,
// are flushed to the disk and then take the file's name, so a crash leaves the old file or the
// new one, never a mix. An existing file keeps its permission bits; a symbolic link keeps
// pointing to the file it names. Throws zul::Error naming the file on failure.
void replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Creates a file with these bytes and permission bits only when no file of that name exists,
// in one step (another process never sees it half-written). Returns false when one exists
// already, which is left as it is. Throws zul::Error naming the file on any other failure.
bool createFileExclusively(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// A shared library loaded by name with the normal library search ("libfbclient.so.2").
// Returns nullptr and sets `error` to the loader's reason when it cannot be loaded.
// A loaded library stays loaded for the life of the process.
void* loadLibrary(const std::string& name, std::string& error);

// An entry point of a library from loadLibrary(), or nullptr.
void* librarySymbol(void* library, const char* name);

// Lets a Qt program with no display run without a window instead of aborting: unless the
// environment names a platform itself, Qt tries the display's platform and then "offscreen".
void fallBackToNoDisplay();

// --- Termination signals (SIGTERM, SIGINT, SIGHUP) ----------------------------------------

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
inline int interruptedExitStatus(int signal) { return 128 + signal; }

// Thrown through the work of a program once a termination signal has arrived, up to the place
// that ends the work cleanly. Deliberately no std::exception, so that no handler of ordinary
// failures takes it for one.
struct Interrupted {};

// Waits for the termination signals on a thread of its own (they must be blocked first).
// At the first one, terminationRequested() turns true and onSignal runs on that thread; it should
// only ask the program to end (post to the GUI thread, cancel a statement). Should the program
// still be running `grace` later, or a second signal come, onOverdue runs on that thread and the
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
