#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zul {

// An INI file with the semantics of the Windows profile-file functions, one key at a time:
// every call opens the file, reads or writes, and lets it go again.
//  - section and key names match without regard to case; values read back trimmed;
//  - a missing file, section or key reads as the caller's default;
//  - a write replaces the key where it stands or appends it to the end of its section;
//    a missing section is appended at the end; a missing file is created;
//  - an empty value is written as "key=" (never removed); a value is written unchanged;
//  - every other line, comment and section stays byte for byte.
// On disk the text is Windows-1252 without BOM with CR LF line ends; the API speaks UTF-8.
// A write replaces the file atomically (temporary file in the same folder, then rename).
class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    std::string readString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    // Throws zul::Error with a clear message when the file cannot be written.
    void writeString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::filesystem::path path_;
};

} // namespace zul
