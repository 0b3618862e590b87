// A phased release whose stage holds this site (its window begins in a year), run by the program
// as a person at the button and as --auto: the person is asked once and the answer decides;
// --auto never asks and the stage holds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Platform.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "tests/zulpack/RunZulpack.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/gui/MessageBox.h"
#include "updater/gui/UpdaterProgram.h"

namespace {

namespace fs = std::filesystem;
using zul::gui::MessageBox;
using zul::test::readFile;
using zul::test::writeFile;

// Builds a small site end to end: a signed package of scripts 6 to 9 served over HTTP, a database
// at version 5 and a program folder pointing at both. The same site is then run three times, with
// the database put back before each run, and the boxes shown and the final VERSAO tell whether the
// held scripts were applied.
TEST(PhasedReleaseWindow, OnlyAPersonAtTheButtonMayApplyHeldScripts)
{
    zul::test::TempDir prog;
    zul::test::TempDir work;
    zul::test::TempDir maker;
    zul::test::HttpTestServer http;
    zul::test::TestDatabase db;
    fs::current_path(work.path());
    // The environment belongs to the whole process, so it is set before any UpdaterProgram is
    // built.
    setenv("ZUL_PROGRAM_DIR", prog.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (prog / ".config").c_str(), 1);
    fs::create_directories(prog / "Files");
    fs::create_directories(maker / "scripts");
    // The fixed prefix gives four digits only for one-digit numbers: 6 becomes "0006 Script.sql",
    // while 10 would become "00010".
    for (int n = 6; n <= 9; ++n)
        writeFile(maker / "scripts" / ("000" + std::to_string(n) + " Script.sql"),
            "INSERT INTO T VALUES (" + std::to_string(n) + ");\n");
    const auto key = zul::test::zulpack({ "keygen", (maker / "maker.key").string() });
    ASSERT_EQ(key.status, 0) << key.err;
    const std::string inAYear = zul::utcTimeText(static_cast<std::int64_t>(std::time(nullptr)) + 365 * 86400);
    // The stage takes numbers above 7 up to 9, so 8 and 9 are held while 6 and 7 are free. From
    // version 5 a run therefore ends at 7 without the held scripts and at 9 with them.
    const auto built = zul::test::zulpack({ "build", (maker / "scripts").string(), (maker / "out").string(), "--key",
        (maker / "maker.key").string(), "--etapa", "acima_de=7,ate=9,duracao=1d,inicio=" + inAYear });
    ASSERT_EQ(built.status, 0) << built.err;
    http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
    http.serve("/web/ZUL/FB_ZUL.ZIP", readFile(maker / "out/FB_ZUL.ZIP"));
    http.serve("/web/ZUL/FB_ZUL.ZIP.sig", readFile(maker / "out/FB_ZUL.ZIP.sig"));
    writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
    writeFile(prog / "Files/Update.ini",
        "[Servidores]\r\nServidor0=" + http.url("/")
            + "\r\n[Assinatura]\r\nChave1=" + key.out.substr(0, key.out.find('\n')) + "\r\n");
    writeFile(prog / "UNZDLL.DLL", "present");
    db.exec(std::vector<std::string> {
        "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });

    const struct {
        const char* who;
        bool autoStart;
        QMessageBox::StandardButton answer;
        int asked;
        const char* versao;
    } cases[] = {
        { "a person who answers no", false, QMessageBox::No, 1, "7" },
        { "a person who answers yes", false, QMessageBox::Yes, 1, "9" },
        { "--auto, with a yes queued all the same", true, QMessageBox::Yes, 0, "7" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        // Without this reset the second case would start at 7 and the third at 9, with nothing
        // left to apply.
        db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
        MessageBox::clearRecord();
        // Queued before the run starts, because no person is there to answer a box opened during
        // the click.
        MessageBox::setNextAnswer(c.answer);
        zul::gui::UpdaterProgram program(zul::gui::UpdaterProgram::Options { c.autoStart });
        program.start();
        QApplication::processEvents();
        if (!c.autoStart)
            program.window().btnInicio->click();
        EXPECT_EQ(MessageBox::shownCount(), c.asked);
        if (c.asked > 0) {
            EXPECT_EQ(MessageBox::lastShown().title.toStdString(), "Atenção");
            EXPECT_NE(
                MessageBox::lastShown().text.toStdString().find("2 scripts estão retidos pela etapa de lançamento"),
                std::string::npos)
                << MessageBox::lastShown().text.toStdString();
        }
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), c.versao);
        EXPECT_EQ(program.exitCode(), 0);
        // The --auto case leaves its Yes in the queue; showing a box uses it up, so it cannot
        // answer a later one.
        while (MessageBox::pendingAnswers() > 0)
            MessageBox::show(nullptr, QMessageBox::Information, "", ""); // the unused answer
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before QApplication because new threads inherit the signal mask of the thread that
    // creates them.
    zul::platform::blockTerminationSignals();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
