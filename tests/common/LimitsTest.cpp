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

bool hasWord(const std::string& text, const std::string& word)
{
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const auto edge
            = [&](std::size_t i) { return i >= text.size() || !std::isalnum(static_cast<unsigned char>(text[i])); };
        if ((at == 0 || edge(at - 1)) && edge(at + word.size()))
            return true;
    }
    return false;
}

// The help text lists the sections of the declarations in their order, names each declared key
// under its section, each limit with its default, and no other key.
TEST(LimitsTest, TheHelpTextNamesTheDeclaredKeys)
{
    const std::string text = readText(ZUL_UPDATER_MANUAL);
    ASSERT_FALSE(text.empty()) << ZUL_UPDATER_MANUAL << " cannot be read";
    const auto sections = helpSettings(text);

    std::vector<std::string> declared;
    std::map<std::string, std::set<std::string>> names; // section: its keys' names
    for (const updateini::Key* key : updateini::kAll) {
        if (std::find(declared.begin(), declared.end(), key->section) == declared.end())
            declared.emplace_back(key->section);
        if (key->count > 0) {
            for (int n = 1; n <= key->count; ++n)
                names[key->section].insert(key->nameOf(n));
        } else {
            names[key->section].insert(key->name);
        }
    }
    declared.emplace_back("Limites");
    for (const limits::Setting* setting : limits::kAll)
        names["Limites"].insert(setting->key);

    std::vector<std::string> listed;
    for (const auto& [section, words] : sections)
        listed.push_back(section);
    EXPECT_EQ(listed, declared) << "the sections under \"Files/Update.ini, por seção:\" in " << ZUL_UPDATER_MANUAL;

    for (const auto& [section, words] : sections) {
        SCOPED_TRACE(section);
        for (const std::string& word : keyLikeWords(words))
            EXPECT_EQ(names[section].count(word), 1u) << word << " is no declared key of [" << section << "]";
    }
    for (const updateini::Key* key : updateini::kAll) {
        const auto found
            = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == key->section; });
        if (found == sections.end())
            continue; // the missing section failed above
        const std::string shown = key->count > 0 ? key->nameOf(1) : key->name;
        EXPECT_TRUE(hasWord(found->second, shown)) << shown << " is not named under " << key->section;
        if (key->count > 0) {
            EXPECT_TRUE(hasWord(found->second, key->nameOf(key->count))) << key->nameOf(key->count) << " is not named";
        }
    }
    const auto limites
        = std::find_if(sections.begin(), sections.end(), [](const auto& s) { return s.first == "Limites"; });
    if (limites != sections.end()) {
        for (const limits::Setting* setting : limits::kAll) {
            const std::string shown = std::string(setting->key) + " (" + std::to_string(setting->defaultValue) + ")";
            EXPECT_NE(limites->second.find(shown), std::string::npos) << shown << " is not in the Limites entry";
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
