// The built program end to end: a copy of fbcheck in a folder of its own, started from another
// working folder, writes testacon.ini beside itself and always ends with exit code 0.
#include "common/IniFile.h"
#include "tester/Usage.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "tests/support/HelpCheck.h"
#include "tests/support/SilentServer.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

using zul::test::readFile;
using zul::test::TempDir;

namespace {

using Environment = std::map<std::string, std::optional<std::string>>; // nullopt: removed

// The arguments one after the other, for a trace.
std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

class FbcheckProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path built = FBCHECK_PATH;
        std::filesystem::copy_file(built, executable());
        // The settings file the build puts beside the program: the shipped logins.
        std::filesystem::copy_file(built.parent_path() / "fbcheck.ini", program / "fbcheck.ini");
#if defined(_WIN32)
        // The client library a Windows site keeps beside the program.
        std::filesystem::copy_file(built.parent_path() / "fbclient.dll", program / "fbclient.dll");
#endif
    }

    // The copy: fbcheck, fbcheck.exe on Windows.
    std::filesystem::path executable() const
    {
        return program.path() / std::filesystem::path(FBCHECK_PATH).filename();
    }

    // Runs the copy from the other folder, without ZUL_PROGRAM_DIR and with `environment`, its
    // output in output.txt there; returns its exit code (-1 when it did not exit).
    int run(const std::vector<std::string>& arguments, Environment environment = { { "QT_QPA_PLATFORM", "offscreen" } })
    {
        environment["ZUL_PROGRAM_DIR"] = std::nullopt;
        zul::test::ChildProcess process(
            { executable(), arguments, elsewhere.path(), environment, elsewhere / "output.txt" });
        if (!process.waitForExit(std::chrono::minutes(2)))
            return -1;
        return process.exited() ? process.exitCode() : -1;
    }

    // What the run wrote, its lines ended by LF (a Windows console program ends them with CR LF).
    std::string output() const
    {
        std::string text = readFile(elsewhere / "output.txt");
#if defined(_WIN32)
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
            text.erase(at, 1);
#endif
        return text;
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
    ASSERT_EQ(run({ db.locator(), "ignored" }), 0);
    EXPECT_EQ(result("ARQUIVO", "CAMINHO"), db.locator());
    EXPECT_EQ(result("EXECUTOU", "OK"), "");
    EXPECT_EQ(result("EXECUTOU", "ERRO"), "");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "testacon.ini"));

    // No marker: the administrator login, which this server refuses.
    const std::string other
        = zul::test::fbHost() + "/" + zul::test::fbPort() + ":" + db.root() + "/ZUL/DADOS/OUTRO.FDB";
    ASSERT_EQ(run({ other }), 0);
    EXPECT_EQ(result("ARQUIVO", "CAMINHO"), other);
    EXPECT_EQ(result("EXECUTOU", "OK"), "");
    EXPECT_EQ(result("EXECUTOU", "ERRO").rfind("[FireDAC][Phys][FB]", 0), 0u);
    // Neither the result file nor the program's output shows a password.
    const std::string output = readFile(elsewhere / "output.txt") + readFile(program / "testacon.ini");
    for (const char* secret : { "plovertin", "wudo", "bremul" })
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST_F(FbcheckProgramTest, NoArgumentAndUnwritableResultFile)
{
    ASSERT_EQ(run({}), 0);
    EXPECT_EQ(readFile(program / "testacon.ini"), "[ARQUIVO]\r\nCAMINHO=\r\n");

    std::filesystem::remove(program / "testacon.ini");
    std::filesystem::create_directory(program / "testacon.ini");
    EXPECT_EQ(run({ "localhost/3050:/x/WEQ.FDB" }), 0);
    EXPECT_TRUE(std::filesystem::is_directory(program / "testacon.ini"));
}

// Started by the product's processes there may be no display at all: the test runs without a
// window, writes its argument and outcome, and ends with 0.
// A testacon.ini that is a symbolic link is replaced by a file of its own; what the link named is
// never written.
TEST_F(FbcheckProgramTest, ResultFileThatIsALinkIsReplacedNotWrittenThrough)
{
    const std::string elsewhereBytes = "[Outro]\r\nchave=valor\r\n";
    zul::test::writeFile(elsewhere / "alheio.ini", elsewhereBytes);
#if defined(_WIN32)
    std::error_code linkError;
    std::filesystem::create_symlink(elsewhere / "alheio.ini", program / "testacon.ini", linkError);
    if (linkError)
        GTEST_SKIP() << "no symbolic link made here (" << linkError.message()
                     << "): Windows' C++ library makes none without a privilege";
#else
    std::filesystem::create_symlink(elsewhere / "alheio.ini", program / "testacon.ini");
#endif

    ASSERT_EQ(run({ "" }), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(program / "testacon.ini"));
    EXPECT_EQ(readFile(program / "testacon.ini"), "[ARQUIVO]\r\nCAMINHO=\r\n");
    EXPECT_EQ(readFile(elsewhere / "alheio.ini"), elsewhereBytes);
}

TEST_F(FbcheckProgramTest, NoDisplayRunsWithoutAWindow)
{
    // No display named, and one named that does not answer.
    const struct {
        const char* name;
        Environment environment;
    } cases[] = {
        { "no display",
            { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt }, { "QT_QPA_PLATFORM", std::nullopt } } },
        { "a display that does not answer", { { "QT_QPA_PLATFORM", std::nullopt }, { "DISPLAY", ":93" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(program / "testacon.ini");
        const std::string locator = "localhost/3050:/ACCTEST/nao-existe/WEQ.FDB";
        ASSERT_EQ(run({ locator }, c.environment), 0) << readFile(elsewhere / "output.txt");
        EXPECT_EQ(result("ARQUIVO", "CAMINHO"), locator);
        EXPECT_EQ(result("EXECUTOU", "ERRO").rfind("[FireDAC][Phys][FB]", 0), 0u) << result("EXECUTOU", "ERRO");
    }
}

// The argument is read by the command-line rule: quote characters a caller wrote into it are
// dropped, so the path that is tested and recorded is the real one.
TEST_F(FbcheckProgramTest, QuotesAroundTheArgumentAreDropped)
{
    zul::test::TestDatabase db("ZUL/DADOS/WEQ.FDB");
    ASSERT_EQ(run({ "\"" + db.locator() + "\"" }), 0);
    EXPECT_EQ(result("ARQUIVO", "CAMINHO"), db.locator());
    EXPECT_EQ(result("EXECUTOU", "OK"), "");
    EXPECT_EQ(result("EXECUTOU", "ERRO"), "");
}

// A failure message of several lines, written again and again, replaces the one before it whole:
// testacon.ini does not grow, and a later success leaves nothing of it.
TEST_F(FbcheckProgramTest, RepeatedFailuresDoNotGrowTheResultFile)
{
    zul::test::TestDatabase db("ZUL/DADOS/WEQ.FDB");
    const std::string missing = "localhost/3050:" + db.root() + "/ZUL/DADOS/FALTA/WEQ.FDB";
    ASSERT_EQ(run({ missing }), 0);
    const std::string once = readFile(program / "testacon.ini");
    ASSERT_NE(result("EXECUTOU", "ERRO").find("[FireDAC][Phys][FB]"), std::string::npos);
    // The message runs over several lines, the key's own and at least one more.
    ASSERT_GE(std::count(once.begin() + static_cast<std::ptrdiff_t>(once.find("ERRO=")), once.end(), '\n'), 2) << once;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run({ missing }), 0);
    EXPECT_EQ(readFile(program / "testacon.ini"), once);

    ASSERT_EQ(run({ db.locator() }), 0);
    EXPECT_EQ(readFile(program / "testacon.ini"),
        "[ARQUIVO]\r\nCAMINHO=" + db.locator() + "\r\n[EXECUTOU]\r\nERRO=\r\nOK=\r\n");
}

// Options count only as the first argument, spelt exactly: --pasta serves another folder (its
// fbcheck.ini, its testacon.ini), and a caller that passes the locator alone is read as before.
TEST_F(FbcheckProgramTest, PastaOnlyAsTheFirstArgument)
{
    zul::test::TestDatabase db("ZUL/DADOS/WEQ.FDB");
    TempDir site;
    const std::string folder = site.path().string();
    const std::string locator = db.locator();
    const struct {
        std::vector<std::string> arguments;
        int status;
        bool inSite; // testacon.ini written in the served folder, else beside the program
        bool written;
    } cases[] = {
        { { "--pasta", folder, locator }, 0, true, true },
        { { "--pasta=" + folder, locator }, 0, true, true },
        { { locator, "--pasta", folder }, 0, false, true },
        { { "--pasta" }, 64, false, false },
        { { "--pasta", (site / "nao-existe").string(), locator }, 64, false, false },
    };
    const auto checkRow = [&](const auto& c) {
        std::filesystem::remove(program / "testacon.ini");
        std::filesystem::remove(site / "testacon.ini");
        ASSERT_EQ(run(c.arguments), c.status) << readFile(elsewhere / "output.txt");
        const std::filesystem::path written = (c.inSite ? site.path() : program.path()) / "testacon.ini";
        EXPECT_EQ(std::filesystem::exists(written), c.written);
        EXPECT_EQ(std::filesystem::exists((c.inSite ? program.path() : site.path()) / "testacon.ini"), false);
        if (c.written) {
            EXPECT_EQ(zul::IniFile(written).readString("ARQUIVO", "CAMINHO", "<none>"), db.locator());
            EXPECT_EQ(zul::IniFile(written).readString("EXECUTOU", "ERRO", "<none>"), "");
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        checkRow(c);
    }

    // The served folder's own settings: a client library that is not there fails the test.
    zul::test::writeFile(site / "fbcheck.ini", "[Cliente]\r\nBiblioteca=/nao/existe/libfbclient.so.2\r\n");
    ASSERT_EQ(run({ "--pasta", folder, locator }), 0);
    EXPECT_NE(zul::IniFile(site / "testacon.ini").readString("EXECUTOU", "ERRO", ""), "");

    // --help and --version answer and test nothing.
    std::filesystem::remove(site / "testacon.ini");
    ASSERT_EQ(run({ "--version" }), 0);
    EXPECT_EQ(output(), std::string("fbcheck ") + ZUL_PROJECT_VERSION + "\n");
    ASSERT_EQ(run({ "--help" }), 0);
    EXPECT_NE(output().find("Uso: fbcheck [--pasta PASTA] servidor/porta:caminho"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(program / "testacon.ini"));
}

// A server that accepts the connection and never answers holds the attach, which nothing can
// interrupt: a termination signal still ends the program, and the result file says the test was
// interrupted instead of keeping an earlier run's outcome.
TEST_F(FbcheckProgramTest, SignalDuringAnAttachThatHangs)
{
    zul::test::SilentServer server;
    const std::string locator = "127.0.0.1/" + std::to_string(server.port()) + ":/dados/WEQ.FDB";

    const auto checkRow = [&](const int signal) {
        // An earlier run's success must not survive.
        zul::test::writeFile(program / "testacon.ini", "[ARQUIVO]\r\nCAMINHO=x\r\n[EXECUTOU]\r\nOK=\r\nERRO=\r\n");
        const int before = server.accepted();
        zul::test::ChildProcess::Options options;
        options.program = executable();
        options.arguments = { locator };
        options.workingDirectory = elsewhere.path();
        options.environment = { { "ZUL_PROGRAM_DIR", std::nullopt }, { "QT_QPA_PLATFORM", "offscreen" } };
        options.output = elsewhere / "output.txt";
        zul::test::ChildProcess process(options);
        ASSERT_TRUE(zul::test::waitUntil([&] { return server.accepted() > before; }, std::chrono::seconds(30)));
#if defined(_WIN32)
        // Ctrl-C for SIGINT, Ctrl-Break for SIGTERM, to the program's own process group.
        if (!GenerateConsoleCtrlEvent(
                signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT, static_cast<DWORD>(process.pid()))) {
            const DWORD error = GetLastError();
            process.signal(SIGKILL);
            GTEST_SKIP() << "the console refuses to send the event (error " << error
                         << "): Wine sends Ctrl-C only on a console on a terminal, and Ctrl-Break not at all";
        }
#else
        process.signal(signal);
#endif
        ASSERT_TRUE(process.waitForExit(std::chrono::seconds(60)));
        ASSERT_TRUE(process.exited()) << "killed by signal " << process.termSignal();
        EXPECT_EQ(process.exitCode(), 128 + signal);
        EXPECT_EQ(result("ARQUIVO", "CAMINHO"), locator);
        EXPECT_EQ(result("EXECUTOU", "ERRO"),
            std::string("Teste interrompido pelo sinal ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    };
    for (const int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        checkRow(signal);
    }
}

// A server that accepts the connection and never answers, before or after accepting the client's
// protocol, ends the test by itself at BancoSegundos: ERRO names the limit and the setting, and no
// other login is tried (a GUX database would otherwise go down its whole ladder).
TEST_F(FbcheckProgramTest, SilentServerEndsTheTestWithErro)
{
    zul::IniFile(program / "fbcheck.ini").writeString("Limites", "BancoSegundos", "1");
    for (const auto silence :
        { zul::test::SilentServer::Silence::FromTheStart, zul::test::SilentServer::Silence::AfterTheHandshake }) {
        zul::test::SilentServer server(silence);
        SCOPED_TRACE(
            silence == zul::test::SilentServer::Silence::FromTheStart ? "from the start" : "after the handshake");
        const std::string locator = "127.0.0.1/" + std::to_string(server.port()) + ":/dados/GUX.FDB";
        std::filesystem::remove(program / "testacon.ini");
        ASSERT_EQ(run({ locator }), 0) << readFile(elsewhere / "output.txt");
        EXPECT_EQ(result("ARQUIVO", "CAMINHO"), locator);
        EXPECT_EQ(result("EXECUTOU", "ERRO"),
            "[FireDAC][Phys][FB]" + locator
                + ": sem resposta do servidor do banco de dados em 1 s "
                  "(BancoSegundos em [Limites] de fbcheck.ini)");
        EXPECT_EQ(result("EXECUTOU", "OK"), "<none>");
        EXPECT_EQ(server.accepted(), 1);
    }
}

// The help the built program prints lists every option and every exit status of its tables, each
// with the table's text, and nothing else (docs/man/fbcheck.txt against tester/Usage.h).
TEST_F(FbcheckProgramTest, HelpListsTheTablesOfOptionsAndExitStatuses)
{
    ASSERT_EQ(run({ "--help" }), 0);
    const std::string help = output();
    EXPECT_EQ(zul::test::exitStatusDisagreements(zul::tester::kExitStatuses, help), std::vector<std::string> {})
        << help;
    EXPECT_EQ(zul::test::optionDisagreements(zul::tester::kOptions, help), std::vector<std::string> {}) << help;
}

} // namespace
