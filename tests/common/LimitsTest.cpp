// The keys of [Limites] as declared once: read with their bounds, and the documentation's table,
// which must be the one the declarations render.
#include "common/Limits.h"

#include "common/IniFile.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zul::test::TempDir;
using zul::test::writeFile;
namespace limits = zul::limits;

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

TEST(LimitsTest, TheDocumentedTableIsTheDeclaredOne)
{
    std::ifstream in(ZUL_LIMITS_DOC, std::ios::binary);
    ASSERT_TRUE(in) << ZUL_LIMITS_DOC << " cannot be read";
    std::ostringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    // The opening marker includes its newline and the closing one does not. The slice between them
    // therefore starts at the first table line and keeps the newline that ends the last one.
    const std::string begin = "<!-- limites:begin -->\n";
    const std::string end = "<!-- limites:end -->";
    const auto from = page.find(begin);
    const auto to = page.find(end);
    ASSERT_NE(from, std::string::npos) << ZUL_LIMITS_DOC << " has no line " << begin;
    ASSERT_NE(to, std::string::npos) << ZUL_LIMITS_DOC << " has no line " << end;
    // The subtraction below is unsigned and needs this order. With the 23 bytes of the opening
    // marker at 100 and the closing one at 323, the slice is 200 bytes from 123.
    ASSERT_LT(from, to);
    const std::string documented = page.substr(from + begin.size(), to - from - begin.size());
    const std::string rendered = limits::documentationTable();
    if (documented != rendered)
        ADD_FAILURE() << "the [Limites] table of " << ZUL_LIMITS_DOC
                      << " differs from common/Limits.h; put this between the markers:\n"
                      << rendered << "differences:\n"
                      << lineDiff(documented, rendered);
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
