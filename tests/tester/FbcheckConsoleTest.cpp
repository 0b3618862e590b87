// fbcheck without a window (the build without Qt Widgets makes it) against the program with the
// window, started offscreen: for the same argument, folder and server both write the same
// testacon.ini, byte for byte, and end with the same status, whatever the outcome.
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "tests/support/SilentServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zul::test::ChildProcess;
using zul::test::readFile;
using zul::test::TempDir;

namespace {

struct Ended {
    int exitCode = -1;
    std::optional<std::string> result; // testacon.ini
    std::string output;
};

class FbcheckConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shipped logins, which the build puts beside the program.
        fs::copy_file(fs::path(FBCHECK_PATH).parent_path() / "fbcheck.ini", program / "fbcheck.ini");
    }

    // The program run over the folder with `arguments`; `signalWhen`: the moment to send SIGTERM.
    Ended run(
        const char* binary, const std::vector<std::string>& arguments, const std::function<bool()>& signalWhen = {})
    {
        fs::remove(program / "testacon.ini");
        ChildProcess::Options options;
        options.program = binary;
        options.arguments = arguments;
        options.workingDirectory = elsewhere.path();
        options.environment = { { "ZUL_PROGRAM_DIR", program.path().string() }, { "QT_QPA_PLATFORM", "offscreen" } };
        options.output = elsewhere / "output.txt";
        ChildProcess process(options);
        if (signalWhen) {
            EXPECT_TRUE(zul::test::waitUntil(signalWhen, 60s));
            process.signal(SIGTERM);
        }
        EXPECT_TRUE(process.waitForExit(120s)) << "the program never ended";
        EXPECT_TRUE(process.exited()) << "killed by signal " << process.termSignal();
        Ended ended;
        ended.exitCode = process.exitCode();
        if (fs::is_regular_file(program / "testacon.ini"))
            ended.result = readFile(program / "testacon.ini");
        ended.output = readFile(elsewhere / "output.txt");
        return ended;
    }

    TempDir program;
    TempDir elsewhere;
};

TEST_F(FbcheckConsoleTest, WritesWhatTheWindowWrites)
{
    zul::test::TestDatabase db("ZUL/DADOS/WEQ.FDB");
    zul::test::SilentServer silent;
    const std::string refused
        = zul::test::fbHost() + "/" + zul::test::fbPort() + ":" + db.root() + "/ZUL/DADOS/OUTRO.FDB";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* inResult; // part of testacon.ini
        int exitCode;
        bool signalDuringTheAttach; // SIGTERM once the server has the attach
    } cases[] = {
        { "ok", { db.locator(), "ignorado" }, "\r\n[EXECUTOU]\r\nOK=\r\nERRO=\r\n", 0, false },
        { "erro_login_refused", { refused }, "\r\n[EXECUTOU]\r\nERRO=[FireDAC][Phys][FB]", 0, false },
        { "no_argument", {}, "[ARQUIVO]\r\nCAMINHO=\r\n", 0, false },
        { "sigterm_during_an_attach_that_hangs", { "127.0.0.1/" + std::to_string(silent.port()) + ":/dados/WEQ.FDB" },
            "[EXECUTOU]\r\nERRO=Teste interrompido pelo sinal SIGTERM\r\n", 128 + SIGTERM, true },
    };
    const auto runRow = [&](const char* binary, const auto& c) {
        const int before = silent.accepted();
        std::function<bool()> signalWhen;
        if (c.signalDuringTheAttach)
            signalWhen = [&silent, before] { return silent.accepted() > before; };
        return run(binary, c.arguments, signalWhen);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ended window = runRow(FBCHECK_PATH, c);
        const Ended console = runRow(FBCHECK_CONSOLE_PATH, c);
        EXPECT_EQ(console.exitCode, c.exitCode) << console.output;
        EXPECT_EQ(console.exitCode, window.exitCode);
        ASSERT_TRUE(console.result) << console.output;
        EXPECT_NE(console.result->find(c.inResult), std::string::npos) << *console.result;
        EXPECT_EQ(console.result, window.result);
        EXPECT_EQ(console.output.find("wudo"), std::string::npos) << "no password on the terminal";
    }
}

// The options as the window's program takes them: --help, --version and a wrong --pasta answer
// the same, and test nothing.
TEST_F(FbcheckConsoleTest, OptionsAnswerTheSame)
{
    const std::vector<std::vector<std::string>> commands = { { "--help" }, { "--version" }, { "--pasta" },
        { "--pasta", (program / "nao-existe").string(), "localhost/3050:/x/WEQ.FDB" } };
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments.front());
        const Ended window = run(FBCHECK_PATH, arguments);
        const Ended console = run(FBCHECK_CONSOLE_PATH, arguments);
        EXPECT_EQ(console.exitCode, window.exitCode);
        EXPECT_EQ(console.output, window.output);
        EXPECT_FALSE(console.result);
    }
}

} // namespace
