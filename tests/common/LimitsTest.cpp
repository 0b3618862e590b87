// The keys of Files/Update.ini as declared once: those of [Limites] read with their bounds; the
// documentation's tables, which must be the ones the declarations render; the help text's list of
// settings, which must name the declared keys.
#include "common/Limits.h"
#include "common/UpdateIni.h"

#include "common/IniFile.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using zul::test::TempDir;
using zul::test::writeFile;
namespace limits = zul::limits;
namespace updateini = zul::updateini;

// A newline at the very end adds no empty line: "a\nb\n" gives "a" and "b". A '\r' before the
// newline stays in its line, so a page saved with CR LF would differ in every line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that differ, "-" for the documentation's and "+" for the rendered ones.
std::string lineDiff(const std::string& documented, const std::string& rendered)
{
    const std::vector<std::string> doc = linesOf(documented);
    const std::vector<std::string> ours = linesOf(rendered);
    std::string diff;
    // Lines are paired by position, not aligned, so one extra line near the top makes the later
    // ones differ too. The loop runs to the longer text; past the end of the shorter one its
    // pointer is null and only the other side is printed.
    for (std::size_t i = 0; i < std::max(doc.size(), ours.size()); ++i) {
        const std::string* a = i < doc.size() ? &doc[i] : nullptr;
        const std::string* b = i < ours.size() ? &ours[i] : nullptr;
        if (a && b && *a == *b)
            continue;
        diff += "line " + std::to_string(i + 1) + ":\n";
        if (a)
            diff += "- " + *a + "\n";
        if (b)
            diff += "+ " + *b + "\n";
    }
    return diff;
}

std::string readText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table between <!-- NAME:begin --> and <!-- NAME:end --> of the admin's guide must be the
// rendered one; the failure prints the table to paste there.
void expectDocumentedTable(const std::string& name, const std::string& rendered, const char* declaredIn)
{
    const std::string page = readText(ZUL_LIMITS_DOC);
    ASSERT_FALSE(page.empty()) << ZUL_LIMITS_DOC << " cannot be read";
    const std::string begin = "<!-- " + name + ":begin -->\n";
    const std::string end = "<!-- " + name + ":end -->";
    const auto from = page.find(begin);
    const auto to = page.find(end);
    ASSERT_NE(from, std::string::npos) << ZUL_LIMITS_DOC << " has no line " << begin;
    ASSERT_NE(to, std::string::npos) << ZUL_LIMITS_DOC << " has no line " << end;
    ASSERT_LT(from, to);
    const std::string documented = page.substr(from + begin.size(), to - from - begin.size());
    if (documented != rendered)
        ADD_FAILURE() << "the " << name << " table of " << ZUL_LIMITS_DOC << " differs from " << declaredIn
                      << "; put this between the markers:\n"
                      << rendered << "differences:\n"
                      << lineDiff(documented, rendered);
}

TEST(LimitsTest, TheDocumentedTableIsTheDeclaredOne)
{
    expectDocumentedTable("limites", limits::documentationTable(), "common/Limits.h");
}

TEST(LimitsTest, TheDocumentedUpdateIniTableIsTheDeclaredOne)
{
    expectDocumentedTable("update-ini", updateini::documentationTable(), "common/UpdateIni.h");
}

// The settings of the updater's help text (its "Configurações:" part): one entry a section of
// Files/Update.ini, "  Section  text", and the lines under it indented further.
std::vector<std::pair<std::string, std::string>> helpSettings(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> sections;
    const std::string start = "Files/Update.ini, por seção:";
    const auto from = text.find(start);
    if (from == std::string::npos)
        return sections;
    std::istringstream in(text.substr(from + start.size()));
    std::string line;
    std::getline(in, line); // the rest of the heading's line
    while (std::getline(in, line) && !line.empty()) {
        if (line.rfind("   ", 0) == 0 && !sections.empty()) {
            sections.back().second += " " + line;
        } else if (line.rfind("  ", 0) == 0) {
            const auto end = line.find(' ', 2);
            sections.emplace_back(line.substr(2, end - 2), end == std::string::npos ? "" : line.substr(end));
        }
    }
    return sections;
}

// The words of a text that read as a key's name: letters and digits with a capital after a small
// letter (ServidorProxy, DownloadMB).
std::set<std::string> keyLikeWords(const std::string& text)
{
    std::set<std::string> words;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += c;
            continue;
        }
        for (std::size_t j = 1; j < word.size(); ++j) {
            if (std::islower(static_cast<unsigned char>(word[j - 1]))
                && std::isupper(static_cast<unsigned char>(word[j]))) {
                words.insert(word);
                break;
            }
        }
        word.clear();
    }
    return words;
}

// Where the word last stands whole in the text before `before`, or npos.
std::size_t lastWord(const std::string& text, const std::string& word, std::size_t before = std::string::npos)
{
    std::size_t last = std::string::npos;
    for (auto at = text.find(word); at != std::string::npos && at < before; at = text.find(word, at + 1)) {
        const auto edge
            = [&](std::size_t i) { return i >= text.size() || !std::isalnum(static_cast<unsigned char>(text[i])); };
        if ((at == 0 || edge(at - 1)) && edge(at + word.size()))
            last = at;
    }
    return last;
}

bool hasWord(const std::string& text, const std::string& word)
{
    return lastWord(text, word) != std::string::npos;
}

// The sections of Files/Update.ini in the order the declarations give them, [Limites] last; the
// names of each one's keys, and those the help text must show (a numbered family by its first and
// last keys, "Chave1 ... Chave9").
struct Declared {
    std::vector<std::string> sections;
    std::map<std::string, std::set<std::string>> names;
    std::map<std::string, std::set<std::string>> shown;
};

Declared declared()
{
    Declared d;
    for (const updateini::Key* key : updateini::kAll) {
        if (std::find(d.sections.begin(), d.sections.end(), key->section) == d.sections.end())
            d.sections.emplace_back(key->section);
        for (int n = key->count > 0 ? 1 : 0; n <= key->count; ++n)
            d.names[key->section].insert(key->nameOf(n));
        d.shown[key->section].insert(key->nameOf(key->count > 0 ? 1 : 0));
        d.shown[key->section].insert(key->nameOf(key->count));
    }
    d.sections.emplace_back("Limites");
    for (const limits::Setting* setting : limits::kAll) {
        d.names["Limites"].insert(setting->key);
        d.shown["Limites"].insert(setting->key);
    }
    return d;
}

std::vector<std::pair<std::string, std::string>> helpSettings()
{
    const std::string text = readText(ZUL_UPDATER_MANUAL);
    EXPECT_FALSE(text.empty()) << ZUL_UPDATER_MANUAL << " cannot be read";
    return helpSettings(text);
}

// The help text lists the sections of the declarations in their order, names each declared key
// under its section, and no other key.
TEST(LimitsTest, TheHelpTextNamesTheDeclaredKeys)
{
    const auto sections = helpSettings();
    const Declared keys = declared();
    std::vector<std::string> listed;
    for (const auto& [section, words] : sections)
        listed.push_back(section);
    EXPECT_EQ(listed, keys.sections) << "the sections under \"Files/Update.ini, por seção:\" in " << ZUL_UPDATER_MANUAL;

    for (const auto& [section, words] : sections) {
        SCOPED_TRACE(section);
        const std::set<std::string> none;
        const auto& names = keys.names.count(section) ? keys.names.at(section) : none;
        for (const std::string& word : keyLikeWords(words))
            EXPECT_EQ(names.count(word), 1u) << word << " is no declared key of [" << section << "]";
        for (const std::string& name : keys.shown.count(section) ? keys.shown.at(section) : none)
            EXPECT_TRUE(hasWord(words, name)) << name << " is not named";
    }
}

// Where the help text gives a default, it is the declared one: each limit as "Nome (default)", and
// a number or a file name after "(padrão " for the key named last before it.
TEST(LimitsTest, TheHelpTextGivesTheDeclaredDefaults)
{
    const auto sections = helpSettings();
    for (const auto& [section, words] : sections) {
        SCOPED_TRACE(section);
        if (section == "Limites") {
            for (const limits::Setting* setting : limits::kAll) {
                const std::string shown
                    = std::string(setting->key) + " (" + std::to_string(setting->defaultValue) + ")";
                EXPECT_NE(words.find(shown), std::string::npos) << shown << " is not in the Limites entry";
            }
            continue;
        }
        const std::string mark = "(padrão ";
        for (auto at = words.find(mark); at != std::string::npos; at = words.find(mark, at + 1)) {
            const auto from = at + mark.size();
            const std::string value = words.substr(from, words.find_first_of(" ;)", from) - from);
            if (value.empty()
                || !(std::isdigit(static_cast<unsigned char>(value[0])) || value.find('.') != std::string::npos))
                continue; // words ("desligado"), not a value
            const updateini::Key* named = nullptr;
            std::size_t namedAt = 0;
            for (const updateini::Key* key : updateini::kAll) {
                const auto where = lastWord(words, key->name, at);
                if (key->section == section && where != std::string::npos && (!named || where >= namedAt)) {
                    named = key;
                    namedAt = where;
                }
            }
            ASSERT_NE(named, nullptr) << "no key before \"" << mark << value << "\"";
            EXPECT_EQ(value, named->defaultValue) << "the default of " << named->name;
        }
    }
}

TEST(LimitsTest, AValueIsTakenUpToItsBoundAndInTheConsumersUnit)
{
    TempDir dir;
    struct Case {
        const limits::Setting& setting;
        const char* value; // nullptr: no key
        std::uint64_t expected;
    };
    const std::uint64_t mb = std::uint64_t { 1 } << 20;
    // A value past the bound falls back to the default instead of being clamped: 4095 MB is taken,
    // 4096 gives the same 512 MB as a missing key. Blanks around a number are accepted, a plus
    // sign is not. The MB settings come back in bytes, the seconds unscaled.
    const Case cases[] = {
        { limits::kCatalogoMB, "4095", 4095 * mb },
        { limits::kCatalogoMB, "4096", 512 * mb },
        { limits::kCatalogoMB, nullptr, 512 * mb },
        { limits::kDownloadMB, " 7 ", 7 * mb },
        { limits::kBancoSegundos, "86400", 86400 },
        { limits::kBancoSegundos, "86401", 60 },
        { limits::kBancoSegundos, "+5", 60 },
        { limits::kSemDadosBytes, "0", 1024 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting.key) + "=" + (c.value ? c.value : "(none)"));
        writeFile(dir / "Update.ini",
            c.value ? std::string("[Limites]\r\n") + c.setting.key + "=" + c.value + "\r\n" : std::string());
        EXPECT_EQ(limits::read(zul::IniFile(dir / "Update.ini"), c.setting), c.expected);
    }
}

} // namespace
