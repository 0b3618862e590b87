// The updater with a person at the screen after a run that stopped: the window waits for someone
// to leave. A real SIGTERM to this process, with the Firebird client loaded, still ends it: the log
// is saved with the interruption line and the exit status is 128 + 15. One test per process, since
// the signal is the process's for good.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <string>

#include "common/CodePage.h"
#include "common/Platform.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/gui/UpdaterProgram.h"

namespace {

TEST(StopThenSignal, IdleWindowAfterAStopEndsOnSigterm)
{
    zul::test::TempDir prog;
    zul::test::TempDir work;
    zul::test::HttpTestServer http; // knows no file: the reachability test fails
    std::filesystem::current_path(work.path());
    setenv("ZUL_PROGRAM_DIR", prog.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (prog / ".config").c_str(), 1);
    std::filesystem::create_directories(prog / "Files");
    zul::test::writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=localhost/3050:/nenhum/WEQ.FDB\r\n");
    zul::test::writeFile(prog / "Files/Update.ini", "[Servidores]\r\nServidor0=" + http.url("/") + "\r\n");

    zul::gui::UpdaterProgram program(zul::gui::UpdaterProgram::Options {});
    const auto watcher = program.watchTerminationSignals();
    program.start();
    QApplication::processEvents();
    program.window().btnInicio->click();
    ASSERT_TRUE(program.window().isVisible()) << "the run stopped and the window waits";
    ASSERT_EQ(program.window().logLines().back(), "Conexão falhou, verifique");

    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    QTimer::singleShot(20000, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QApplication::exec(), 128 + SIGTERM);
    EXPECT_EQ(program.exitCode(), 128 + SIGTERM);
    EXPECT_FALSE(program.window().isVisible());

    const std::string log = zul::ansiToUtf8(zul::test::readFile(prog / "zulweb_scripts.log"));
    EXPECT_NE(log.find("Conexão falhou, verifique\r\nAtualização interrompida pelo sinal SIGTERM: "), std::string::npos)
        << log;
    // The stop left no result file, and the signal adds none: no run was interrupted.
    EXPECT_FALSE(std::filesystem::exists(prog / "logscript.ini"));
}

} // namespace

int main(int argc, char** argv)
{
    // As the program does, before any thread exists.
    zul::platform::blockTerminationSignals();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
