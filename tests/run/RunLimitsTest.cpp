// The [Limites] section of Files/Update.ini as the run reads it at its start.
#include "updater/run/UpdaterSettings.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

namespace {

using zul::RunLimits;
using zul::test::TempDir;
using zul::test::writeFile;

// Puts the given key lines under the [Limites] header of a fresh Files/Update.ini and returns the
// limits read from it. The section text goes last in the file, so it needs only keys, each ending
// in CR LF.
RunLimits readWith(const TempDir& dir, const std::string& section)
{
    std::filesystem::create_directories(dir / "Files");
    writeFile(dir / "Files/Update.ini", "[Servidores]\r\nServidor0=http://x/\r\n[Limites]\r\n" + section);
    return zul::UpdaterSettings::read(dir / "Files/Update.ini").limites;
}

TEST(RunLimitsTest, ValuesThatAreNoPositiveWholeNumberKeepTheDefault)
{
    TempDir dir;
    // The expected fallback comes from a default-constructed RunLimits, so a changed default needs
    // no change in the table.
    const RunLimits defaults;
    struct Case {
        const char* value;
        long expected; // SemDadosSegundos read back
    };
    // Spaces around a number are dropped, but "4x" is refused whole instead of being read as 4.
    // The twenty-digit value does not fit a 64-bit long and falls back as well.
    const Case cases[] = {
        { "45", 45 },
        { " 45 ", 45 },
        { "0", defaults.download.stallSeconds },
        { "-5", defaults.download.stallSeconds },
        { "4x", defaults.download.stallSeconds },
        { "", defaults.download.stallSeconds },
        { "99999999999999999999", defaults.download.stallSeconds },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(readWith(dir, std::string("SemDadosSegundos=") + c.value + "\r\n").download.stallSeconds, c.expected);
    }
}

TEST(RunLimitsTest, EveryKeyReachesItsLimit)
{
    TempDir dir;
    const RunLimits limits = readWith(dir,
        "DownloadMB=3\r\nEntradaMB=4\r\nCatalogoMB=5\r\nCatalogoColunas=6\r\n"
        "CatalogoValores=7\r\nConexaoSegundos=8\r\nSemDadosSegundos=9\r\nSemDadosBytes=10\r\nBancoSegundos=11\r\n"
        "SemRespostaSegundos=12\r\nExecucaoMaximaHoras=13\r\n");
    EXPECT_EQ(limits.download.maxBytes, 3 << 20);
    EXPECT_EQ(limits.zip.maxEntryBytes, 4u << 20);
    EXPECT_EQ(limits.catalog.maxBytes, 5u << 20);
    EXPECT_EQ(limits.catalog.maxColumns, 6u);
    EXPECT_EQ(limits.catalog.maxValues, 7u);
    EXPECT_EQ(limits.download.connectSeconds, 8);
    EXPECT_EQ(limits.download.stallSeconds, 9);
    EXPECT_EQ(limits.download.stallBytes, 10);
    EXPECT_EQ(limits.database.connectSeconds, 11);
    EXPECT_EQ(limits.database.answerSeconds, 12);
    EXPECT_EQ(limits.runSeconds, 13 * 3600);

    // Without the file every limit keeps its default.
    const RunLimits none = zul::UpdaterSettings::read(dir / "nowhere/Files/Update.ini").limites;
    const RunLimits defaults;
    EXPECT_EQ(none.download.maxBytes, defaults.download.maxBytes);
    EXPECT_EQ(none.catalog.maxValues, defaults.catalog.maxValues);
    EXPECT_EQ(none.database.connectSeconds, 60);
    EXPECT_EQ(none.database.answerSeconds, 60);
}

// Every key of limits::kAll reaches its field of RunLimits, in the consumer's terms; a key declared
// in common/Limits.h that the run does not read fails here.
TEST(RunLimitsTest, EveryDeclaredKeyHasItsField)
{
    namespace limits = zul::limits;
    using Field = std::function<std::uint64_t(const RunLimits&)>;
    const auto u = [](auto value) { return static_cast<std::uint64_t>(value); };
    const std::pair<const limits::Setting*, Field> fields[] = {
        { &limits::kDownloadMB, [&](const RunLimits& l) { return u(l.download.maxBytes); } },
        { &limits::kEntradaMB, [&](const RunLimits& l) { return u(l.zip.maxEntryBytes); } },
        { &limits::kCatalogoMB, [&](const RunLimits& l) { return u(l.catalog.maxBytes); } },
        { &limits::kCatalogoColunas, [&](const RunLimits& l) { return u(l.catalog.maxColumns); } },
        { &limits::kCatalogoValores, [&](const RunLimits& l) { return u(l.catalog.maxValues); } },
        { &limits::kConexaoSegundos, [&](const RunLimits& l) { return u(l.download.connectSeconds); } },
        { &limits::kSemDadosSegundos, [&](const RunLimits& l) { return u(l.download.stallSeconds); } },
        { &limits::kSemDadosBytes, [&](const RunLimits& l) { return u(l.download.stallBytes); } },
        { &limits::kBancoSegundos, [&](const RunLimits& l) { return u(l.database.connectSeconds); } },
        { &limits::kSemRespostaSegundos, [&](const RunLimits& l) { return u(l.database.answerSeconds); } },
        { &limits::kExecucaoMaximaHoras, [&](const RunLimits& l) { return u(l.runSeconds); } },
        { &limits::kRelatorioSegundos, [&](const RunLimits& l) { return u(l.reportSeconds); } },
        { &limits::kCopiaSegundos, [&](const RunLimits& l) { return u(l.copySeconds); } },
    };
    TempDir dir;
    const RunLimits defaults;
    for (const limits::Setting* setting : limits::kAll) {
        SCOPED_TRACE(setting->key);
        const auto row = std::find_if(
            std::begin(fields), std::end(fields), [&](const auto& field) { return field.first == setting; });
        ASSERT_NE(row, std::end(fields)) << "no field of RunLimits is read from " << setting->key;
        EXPECT_EQ(row->second(defaults), setting->defaultAmount());
        const RunLimits read = readWith(dir, std::string(setting->key) + "=3\r\n");
        EXPECT_EQ(row->second(read), 3 * setting->scale());
    }
}

} // namespace
