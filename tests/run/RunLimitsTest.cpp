// The [Limites] section of Files/Update.ini as the run reads it at its start.
#include "updater/run/UpdaterSettings.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using zul::RunLimits;
using zul::test::TempDir;
using zul::test::writeFile;

RunLimits readWith(const TempDir& dir, const std::string& section)
{
    std::filesystem::create_directories(dir / "Files");
    writeFile(dir / "Files/Update.ini", "[Servidores]\r\nServidor0=http://x/\r\n[Limites]\r\n" + section);
    return zul::UpdaterSettings::read(dir / "Files/Update.ini").limites;
}

TEST(RunLimitsTest, ValuesThatAreNoPositiveWholeNumberKeepTheDefault)
{
    TempDir dir;
    const RunLimits defaults;
    struct Case {
        const char* value;
        long expected; // SemDadosSegundos read back
    };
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

} // namespace
