/*
 * Checks how CaminhoBanco derives the database directory from the DataBase and SO_Servidor keys of
 * Config.ini. The parameterized test turns each Case into ini text, writes it to a temporary
 * folder and compares the returned string with the expected one. Two single tests cover an
 * overlong path and a file that does not exist.
 */
#include <gtest/gtest.h>

#include "common/CodePage.h"
#include "testkit/TempDir.h"
#include "updater/database/CaminhoBanco.h"

using zul::test::TempDir;

namespace {

struct Case {
    const char* name;
    const char* dataBase; // nullptr: no DataBase key
    const char* soServidor; // nullptr: no SO_Servidor key
    std::string expected; // the database directory
};

// A null key gives no line at all, which is not the same as a key with an empty value. DataBase is
// converted because the table holds UTF-8 and the file is written in the ANSI code page.
std::string configIni(const Case& c)
{
    std::string text = "[Conexao]\r\n";
    if (c.dataBase)
        text += "DataBase=" + zul::utf8ToAnsi(c.dataBase) + "\r\n";
    if (c.soServidor)
        text += std::string("SO_Servidor=") + c.soServidor + "\r\n";
    return text;
}

const std::string kLongPath = std::string(198, 'X') + "ZUL\\DADOS\\WEQ.FDB";

const Case kCases[] = {
    { "server_and_windows_path", R"(192.168.0.5/3050:C:\Orvalen\ZUL\DADOS\WEQ.FDB)", nullptr,
        R"(192.168.0.5/3050:C:\ORVALEN\ZUL\DADOS\)" },
    { "no_server_part_drive_becomes_host", R"(C:\Orvalen\ZUL\DADOS\WEQ.FDB)", nullptr, R"(C:\ORVALEN\ZUL\DADOS\)" },
    { "slash_makes_linux", "srv/3050:/opt/zul/dados/weq.fdb", "WINDOWS", "srv/3050:/OPT/ZUL/DADOS/" },
    { "cut_after_first_zul", R"(D:\AZUL\ZUL\DADOS\WEQ.FDB)", nullptr, R"(D:\AZUL\DADOS\)" },
    { "lower_case_linux_counts_as_windows", R"(srv/3050:C:\ZUL\DADOS\WEQ.FDB)", "linux", R"(srv/3050:C:\ZUL\DADOS\)" },
    { "exact_linux_switches_separator", R"(srv/3050:C:\ZUL\DADOS\WEQ.FDB)", "LINUX", R"(srv/3050:C:\ZUL/DADOS/)" },
    { "no_database_key", nullptr, nullptr, R"(localhost/3050:C:\ORVALEN\ZUL\\DADOS\)" },
    { "other_file_name_kept_whole", R"(srv/3050:E:\BASES\WEQ2.FDB)", nullptr, R"(srv/3050:E:\BASES\WEQ2.FDB\DADOS\)" },
    { "path_trimmed_and_upper_cased", "srv/3050:  c:\\orvalen\\zul\\dados\\weq.fdb\t", nullptr,
        R"(srv/3050:C:\ORVALEN\ZUL\DADOS\)" },
    { "only_a_to_z_upper_cased",
        "srv:C:\\Sistemas\\A\xc3\xa7"
        "a\xc3\xad\\ZUL\\DADOS\\WEQ.FDB",
        nullptr,
        "srv:C:\\SISTEMAS\\A\xc3\xa7"
        "A\xc3\xad\\ZUL\\DADOS\\" },
    { "only_first_dados_removed", R"(srv:C:\ZUL\DADOS\WEQ.FDB\DADOS\WEQ.FDB)", nullptr, R"(srv:C:\ZUL\DADOS\)" },
    { "empty_host_before_colon", R"(:C:\ZUL\DADOS\WEQ.FDB)", nullptr, R"(localhost/3050:C:\ZUL\DADOS\)" },
};

class CaminhoBancoTest : public ::testing::TestWithParam<Case> { };

TEST_P(CaminhoBancoTest, DerivesTheDatabaseDirectory)
{
    TempDir dir;
    zul::test::writeFile(dir / "Config.ini", configIni(GetParam()));
    EXPECT_EQ(zul::CaminhoBanco("B", dir / "Config.ini"), GetParam().expected);
}

// The Case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CaminhoBancoTest, ::testing::ValuesIn(kCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaminhoBanco, PathIsCutTo200CharactersFirst)
{
    TempDir dir;
    zul::test::writeFile(dir / "Config.ini", "[Conexao]\r\nDataBase=srv:" + kLongPath + "\r\n");
    // The 200 characters end in "ZU": no "ZUL" is left to cut at, and no "DADOS\WEQ.FDB" to remove.
    EXPECT_EQ(zul::CaminhoBanco("B", dir / "Config.ini"), "srv:" + std::string(198, 'X') + "ZU\\DADOS\\");
}

TEST(CaminhoBanco, MissingConfigFileGivesTheDefaults)
{
    TempDir dir;
    EXPECT_EQ(zul::CaminhoBanco("B", dir / "Config.ini"), R"(localhost/3050:C:\ORVALEN\ZUL\\DADOS\)");
}

} // namespace
