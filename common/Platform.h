#pragma once

#include <filesystem>
#include <string>

// Every call into the operating system that the tools need, behind one small unit,
// so that another platform only needs another Platform.cpp.
namespace zul::platform {

// Full path of the running executable.
std::filesystem::path executablePath();

// Folder of the running executable with a trailing separator ("/opt/zul/").
std::string programDir();

// programDir() + a relative name given with either separator ("Files\\Config.ini" -> ".../Files/Config.ini").
std::filesystem::path programFile(std::string_view relative);

// The user's own configuration folder (created when missing), e.g. ~/.config/zul on Linux.
std::filesystem::path userConfigDir();

} // namespace zul::platform
