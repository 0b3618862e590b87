#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zulpack/ScriptCheck.h"

namespace zul::pack {

// One script of the maker's folder. The file is named by its number, a blank and its
// description, with the extension ".sql": "0123 Cria tabela de preços.sql". A "#" in the
// description makes the script tolerant: the updater skips it when it fails.
struct ScriptFile {
    std::string diskName; // the name's bytes as the folder holds them
    std::string fileName; // as shown in messages (UTF-8)
    std::int32_t number = 0; // NROSCRIPT
    std::string description; // DESCRI (UTF-8)
};

// A fault tied to a file (and a line of it, 0 when the fault is the file's name or presence).
struct FileProblem {
    std::string fileName;
    int line = 0;
    std::string message;
};

// How the bytes of the script files are characters.
enum class TextEncoding {
    Detect, // a UTF-8 byte-order mark or well-formed UTF-8 means UTF-8, anything else Windows-1252
    Utf8, // declared UTF-8: a byte that is not well-formed UTF-8 is an error
    Windows1252, // declared Windows-1252 (a UTF-8 byte-order mark still means UTF-8)
};

struct FolderListing {
    std::vector<ScriptFile> scripts; // ascending by number
    std::vector<FileProblem> problems;
    std::vector<std::string> ignored; // names that are not scripts (no ".sql", hidden, folders)
};

// The scripts of a folder by their names: numbers that are not whole numbers (or out of the
// range of NROSCRIPT, 1 to 2147483647), duplicate numbers and numbers missing between the lowest
// and the highest are problems. Throws zul::Error when the folder cannot be read.
FolderListing listScripts(const std::filesystem::path& folder);

// The text of a script as UTF-8 from the file's bytes. Problems: UTF-16 text, bytes that are not
// UTF-8 when UTF-8 is declared, control characters other than tab, CR and LF, and characters
// that Windows-1252 cannot hold (the updater's script connection speaks Windows-1252, so such a
// character would reach the database as "?").
std::string decodeScript(std::string bytes, TextEncoding encoding, std::vector<Problem>& problems);

} // namespace zul::pack
