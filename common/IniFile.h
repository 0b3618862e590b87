#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// An INI file with the semantics of the Windows profile-file functions, one key at a time:
// every call opens the file, reads or writes, and lets it go again.
//  - section and key names match without regard to case; values read back trimmed;
//  - a missing file, section or key reads as the caller's default;
//  - a write replaces the key where it stands or appends it to the end of its section;
//    a missing section is appended at the end; a missing file is created;
//  - an empty value is written as "key=" (never removed); a value is written unchanged;
//  - a value holding a NUL byte is refused on reading and writing with a message naming the
//    file and the key, never cut short;
//  - every other line, comment and section stays byte for byte.
// On disk the text is Windows-1252 without BOM with CR LF line ends; the API speaks UTF-8.
// A write replaces the file atomically (temporary file in the same folder, then rename); writes
// from several threads of the process are made one after the other, so none loses another's key.
class IniFile {
public:
    // multiLineValues: the file holds values written over several lines (failure messages). The
    // lines such a value left directly under its key (not blank, no comment, no "=", no "[") are
    // then replaced together with it, so rewriting a message never leaves the old one's tail behind.
    explicit IniFile(std::filesystem::path path, bool multiLineValues = false);

    const std::filesystem::path& path() const { return path_; }

    // Throws zul::Error naming the file and the key when the value holds a NUL byte.
    std::string readString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    // Whether the file holds the section (even without keys); a missing or unreadable file holds none.
    bool hasSection(std::string_view section) const;

    // Throws zul::Error with a clear message when the file cannot be written.
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    struct Entry {
        std::string_view key;
        std::string_view value;
    };
    // Several keys of one section in a single replacement of the file: a failure or a crash
    // leaves all of them as they were or all of them written, never some.
    void writeStrings(std::string_view section, const std::vector<Entry>& entries);

private:
    void requireText(std::string_view key, std::string_view value) const;

    std::filesystem::path path_;
    bool multiLineValues_;
};

} // namespace zul
