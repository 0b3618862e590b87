#pragma once

#include <filesystem>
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

} // namespace zul::platform
