#include "common/IniFile.h"

#include "common/CodePage.h"
#include "common/Error.h"

#include "common/Platform.h"
#include "common/Text.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zul {
namespace {

constexpr size_t npos = std::string_view::npos;

// Lower case of a Windows-1252 byte: ASCII letters and the accented letters of the code page,
// so that "USUÁRIO" and "Usuário" name the same key.
unsigned char foldCase(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    switch (c) {
    case 0x8A:
        return 0x9A; // Š
    case 0x8C:
        return 0x9C; // Œ
    case 0x8E:
        return 0x9E; // Ž
    case 0x9F:
        return 0xFF; // Ÿ
    default:
        return c;
    }
}

// Section and key names (Windows-1252 bytes) alike but for case. Wider than equalsNoCase, which
// knows only the ASCII letters.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// One line of the file as it is on disk: its text and its own line end ("\r\n", "\n" or
// nothing for a last line without one). Lines are never rebuilt from parts, so whatever a
// line holds (garbage, NUL bytes, an LF-only end) is written back exactly as it was read.
struct Line {
    enum class Kind { Other, Section, Key };
    size_t begin = 0; // offset of the line in the file
    size_t end = 0; // offset just past its line end
    std::string_view text; // without the line end
    Kind kind = Kind::Other;
    std::string_view name; // section or key name, trimmed
    std::string_view value; // raw text after the first "=" of a key line
};

Line classify(std::string_view text)
{
    Line line;
    line.text = text;
    const std::string_view body = trim(text, kSpaceTab);
    if (body.empty() || body.front() == ';')
        return line;
    if (body.front() == '[') {
        // A header without its "]" still opens a section, named by the rest of the line,
        // so that the keys below it never count as keys of the section before.
        line.kind = Line::Kind::Section;
        const auto close = body.rfind(']');
        line.name = trim(close == npos ? body.substr(1) : body.substr(1, close - 1), kSpaceTab);
        return line;
    }
    const auto eq = body.find('=');
    if (eq == npos)
        return line;
    line.kind = Line::Kind::Key;
    line.name = trim(body.substr(0, eq), kSpaceTab);
    line.value = body.substr(eq + 1);
    return line;
}

std::vector<Line> fileLines(std::string_view data)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < data.size()) {
        const auto nl = data.find('\n', pos);
        const size_t next = nl == npos ? data.size() : nl + 1;
        size_t textEnd = nl == npos ? data.size() : nl;
        if (textEnd > pos && data[textEnd - 1] == '\r')
            --textEnd;
        Line line = classify(data.substr(pos, textEnd - pos));
        line.begin = pos;
        line.end = next;
        lines.push_back(line);
        pos = next;
    }
    return lines;
}

// The lines of the first section with this name: [header, end). header is npos when missing.
struct SectionRange {
    size_t header = npos;
    size_t end = npos;
};

SectionRange findSection(const std::vector<Line>& lines, std::string_view name)
{
    SectionRange range;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Kind::Section)
            continue;
        if (range.header != npos) {
            range.end = i;
            return range;
        }
        if (sameName(lines[i].name, name))
            range.header = i;
    }
    if (range.header != npos)
        range.end = lines.size();
    return range;
}

size_t findKey(const std::vector<Line>& lines, const SectionRange& section, std::string_view key)
{
    for (size_t i = section.header + 1; i < section.end; ++i) {
        if (lines[i].kind == Line::Kind::Key && sameName(lines[i].name, key))
            return i;
    }
    return npos;
}

// The lines a value written over several lines left under its key: those directly below it that
// are neither blank, a comment, a section nor a key.
size_t continuationEnd(const std::vector<Line>& lines, size_t key)
{
    size_t next = key + 1;
    while (next < lines.size() && lines[next].kind == Line::Kind::Other) {
        const std::string_view body = trim(lines[next].text, kSpaceTab);
        if (body.empty() || body.front() == ';')
            break;
        ++next;
    }
    return next;
}

// The file's text with one key written (Windows-1252 bytes in, bytes out).
std::string withKey(const std::string& data, std::string_view section, std::string_view key, std::string_view value,
    bool multiLineValues)
{
    const std::string sectionAnsi = utf8ToAnsi(trim(section, kSpaceTab));
    const std::string keyAnsi = utf8ToAnsi(trim(key, kSpaceTab));
    const std::string valueAnsi = utf8ToAnsi(value);
    const auto lines = fileLines(data);
    const auto range = findSection(lines, sectionAnsi);

    std::string out;
    out.reserve(data.size() + sectionAnsi.size() + keyAnsi.size() + valueAnsi.size() + 8);
    if (range.header == npos) {
        out = data;
        if (!out.empty() && out.back() != '\n')
            out += "\r\n";
        out += "[" + sectionAnsi + "]\r\n" + keyAnsi + "=" + valueAnsi + "\r\n";
    } else if (const auto found = findKey(lines, range, keyAnsi); found != npos) {
        const Line& line = lines[found];
        const size_t end = multiLineValues ? continuationEnd(lines, found) : found + 1;
        out.append(data, 0, line.begin);
        out.append(line.name);
        out += "=" + valueAnsi + "\r\n";
        out.append(data, end < lines.size() ? lines[end].begin : data.size(), npos);
    } else {
        // A new key goes right after the last key of its section (after the header when the
        // section has none), ahead of any blank lines or comments that lead to the next section.
        size_t after = range.header;
        for (size_t i = range.header + 1; i < range.end; ++i) {
            if (lines[i].kind == Line::Kind::Key)
                after = i;
        }
        // Never between a value and the lines it continues on.
        if (multiLineValues && after != range.header)
            after = continuationEnd(lines, after) - 1;
        const Line& line = lines[after];
        out.append(data, 0, line.end);
        if (line.end == data.size() && (data.empty() || data.back() != '\n'))
            out += "\r\n";
        out += keyAnsi + "=" + valueAnsi + "\r\n";
        out.append(data, line.end, npos);
    }
    return out;
}

} // namespace

IniFile::IniFile(std::filesystem::path path, bool multiLineValues)
    : path_(std::move(path))
    , multiLineValues_(multiLineValues)
{
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    // As with the profile functions, a file that is missing or cannot be read gives the default.
    std::string data;
    try {
        auto bytes = platform::readFileIfExists(path_);
        if (!bytes)
            return std::string(defaultValue);
        data = std::move(*bytes);
    } catch (const Error&) {
        return std::string(defaultValue);
    }

    const std::string sectionAnsi = utf8ToAnsi(trim(section, kSpaceTab));
    const std::string keyAnsi = utf8ToAnsi(trim(key, kSpaceTab));
    const auto lines = fileLines(data);
    const auto range = findSection(lines, sectionAnsi);
    if (range.header == npos)
        return std::string(defaultValue);
    const auto found = findKey(lines, range, keyAnsi);
    if (found == npos)
        return std::string(defaultValue);

    std::string_view value = trim(lines[found].value, kSpaceTab);
    requireText(key, value);
    // As the profile functions do, a value enclosed in a pair of quotes reads without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return ansiToUtf8(value);
}

bool IniFile::hasSection(std::string_view section) const
{
    std::optional<std::string> data;
    try {
        data = platform::readFileIfExists(path_);
    } catch (const Error&) {
        return false;
    }
    return data && findSection(fileLines(*data), utf8ToAnsi(trim(section, kSpaceTab))).header != npos;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    writeStrings(section, { { key, value } });
}

void IniFile::writeStrings(std::string_view section, const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries)
        requireText(entry.key, entry.value);

    static std::mutex writes;
    const std::lock_guard<std::mutex> lock(writes);
    // A file that exists but cannot be read throws here and is never replaced: that would lose
    // its other settings.
    std::string data = platform::readFileIfExists(path_).value_or(std::string());
    for (const Entry& entry : entries)
        data = withKey(data, section, entry.key, entry.value, multiLineValues_);
    platform::replaceFile(path_, data);
}

void IniFile::requireText(std::string_view key, std::string_view value) const
{
    // The profile functions pass values as C strings: a NUL would silently cut the value there.
    if (value.find('\0') != npos)
        throw Error("O valor da chave " + std::string(key) + " do arquivo " + path_.string()
            + " contém bytes que não são texto (NUL).");
}

} // namespace zul
