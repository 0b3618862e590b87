// The built program end to end: a copy of fbcheck in a folder of its own, started from another
// working folder, writes testacon.ini beside itself and always ends with exit code 0.
#include "common/IniFile.h"
#include "tests/support/FirebirdTestEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

using zul::test::readFile;
using zul::test::TempDir;

namespace {

class FbcheckProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(FBCHECK_PATH, program / "fbcheck");
        // The settings file the build puts beside the program: the shipped logins.
        std::filesystem::copy_file(std::filesystem::path(FBCHECK_PATH).parent_path() / "fbcheck.ini",
                                   program / "fbcheck.ini");
    }

    // Runs the copy from the other folder; returns its exit code (-1 when it did not exit).
    int run(const std::string& quotedArguments)
    {
        const std::string command = "cd '" + elsewhere.path().string() +
                                    "' && env -u ZUL_PROGRAM_DIR QT_QPA_PLATFORM=offscreen '" +
                                    (program / "fbcheck").string() + "' " + quotedArguments + " >output.txt 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string result(const char* section, const char* key) const
    {
        return zul::IniFile(program / "testacon.ini").readString(section, key, "<none>");
    }

    TempDir program;
    TempDir elsewhere;
};

TEST_F(FbcheckProgramTest, SuccessAndFailureWithTheShippedLogins)
{
    zul::test::TestDatabase db("ZUL/DADOS/WEQ.FDB");
    ASSERT_EQ(run("'" + db.locator() + "' ignored"), 0);
    EXPECT_EQ(result("ARQUIVO", "CAMINHO"), db.locator());
    EXPECT_EQ(result("EXECUTOU", "OK"), "");
    EXPECT_EQ(result("EXECUTOU", "ERRO"), "");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "testacon.ini"));

    // No marker: the administrator login, which this server refuses.
    const std::string other
        = zul::test::fbHost() + "/" + zul::test::fbPort() + ":" + db.root() + "/ZUL/DADOS/OUTRO.FDB";
    ASSERT_EQ(run("'" + other + "'"), 0);
    EXPECT_EQ(result("ARQUIVO", "CAMINHO"), other);
    EXPECT_EQ(result("EXECUTOU", "OK"), "");
    EXPECT_EQ(result("EXECUTOU", "ERRO").rfind("[FireDAC][Phys][FB]", 0), 0u);
    // Neither the result file nor the program's output shows a password.
    const std::string output = readFile(elsewhere / "output.txt") + readFile(program / "testacon.ini");
    for (const char* secret : {"plovertin", "wudo", "bremul"})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST_F(FbcheckProgramTest, NoArgumentAndUnwritableResultFile)
{
    ASSERT_EQ(run(""), 0);
    EXPECT_EQ(readFile(program / "testacon.ini"), "[ARQUIVO]\r\nCAMINHO=\r\n");

    std::filesystem::remove(program / "testacon.ini");
    std::filesystem::create_directory(program / "testacon.ini");
    EXPECT_EQ(run("'localhost/3050:/x/WEQ.FDB'"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(program / "testacon.ini"));
}

} // namespace
