// The window TfCon under the offscreen platform: its created look, the timer that starts the run,
// and the states a run leaves it in.
#include "common/IniFile.h"
#include "tester/ConnectionCheck.h"
#include "tester/UConn.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <memory>

using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;
using zul::tester::TfCon;

namespace {

// Built on the first call and shared by every later test in the process, because Qt allows only
// one application object at a time.
QApplication& application()
{
    // QApplication takes argc by reference and keeps using argc and argv, so they are static like
    // the application and outlive each call. The null entry ends argv as in main.
    static int argc = 1;
    static char name[] = "tester_window_test";
    static char* argv[] = { name, nullptr };
    static QApplication app(argc, argv);
    return app;
}

class TesterWindowTest : public ::testing::Test {
protected:
    // No widget may be created before the application object exists, so it is made sure of ahead
    // of each test body.
    void SetUp() override { application(); }

    // A window over a run whose files live in the test's folder; the pause is only counted.
    std::unique_ptr<TfCon> makeWindow(const std::string& argument)
    {
        // Both handlers are set before the window is returned, so even a run that ends inside a
        // direct Timer1Timer() call is counted. They capture the fixture, so the window must not
        // outlive it; the tests keep it as a local.
        auto test = std::make_unique<zul::tester::ConnectionCheck>(dir / "fbcheck.ini", "pt_BR");
        auto window = std::make_unique<TfCon>(argument, std::move(test), dir / "testacon.ini");
        window->setPause([this] { ++pauses; });
        QObject::connect(window.get(), &TfCon::runEnded, [this] { ++ended; });
        return window;
    }

    // Used for a new window and again after runs that must leave the look untouched. It asks
    // isHidden(), not isVisible(), because children of a window that was never shown are not
    // visible even when they are not hidden themselves.
    static void expectCreatedLook(const TfCon& window)
    {
        EXPECT_TRUE(window.windowTitle().isEmpty());
        EXPECT_FALSE(window.iDB->isHidden());
        EXPECT_TRUE(window.iOK->isHidden());
        EXPECT_TRUE(window.iErro->isHidden());
        EXPECT_EQ(window.lblConn->text(), "Conectando...");
    }

    std::string result(const char* section, const char* key) const
    {
        return zul::IniFile(dir / "testacon.ini").readString(section, key, "<none>");
    }

    TempDir dir;
    int pauses = 0;
    int ended = 0;
};

TEST_F(TesterWindowTest, CreatedLook)
{
    const auto window = makeWindow("srv/3050:C:\\Dados\\WEQ.FDB");
    expectCreatedLook(*window);
    EXPECT_EQ(window->objectName(), "fCon");
    EXPECT_EQ(window->size(), QSize(303, 86)); // no frame on this platform: outer size = inner size
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Window));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    for (const Qt::WindowType unwanted : { Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
             Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint })
        EXPECT_FALSE(flags.testFlag(unwanted)) << unwanted;

    EXPECT_EQ(window->lblConn->pos(), QPoint(58, 8));
    EXPECT_EQ(window->lblConn->font().pixelSize(), 32);
    EXPECT_TRUE(window->lblConn->font().bold());
    EXPECT_EQ(window->lblConn->font().family(), "Tahoma");
    EXPECT_EQ(window->font().pixelSize(), 11);
    for (const QLabel* picture : { window->iDB, window->iOK, window->iErro }) {
        SCOPED_TRACE(picture->objectName().toStdString());
        EXPECT_EQ(picture->geometry(), QRect(3, 3, 49, 48));
        EXPECT_EQ(picture->pixmap().size(), QSize(48, 48));
        EXPECT_TRUE(picture->pixmap().hasAlphaChannel());
    }
    // Creation alone must not start the run; the timer is set up but idle until the window is
    // shown.
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), 500);
}

TEST_F(TesterWindowTest, ShowingStartsTheTimerAndTheRunEndsTheProgram)
{
    const auto window = makeWindow("");
    window->show();
    EXPECT_TRUE(window->Timer1->isActive());
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_EQ(window->frameGeometry().center(), screen.center());

    // The timer can fire only while events are processed. The single shot ends the loop after 10
    // seconds if runEnded never comes, so the test then fails on the counters below instead of
    // hanging.
    QEventLoop loop;
    QObject::connect(window.get(), &TfCon::runEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(ended, 1);
    EXPECT_EQ(pauses, 1);
    EXPECT_FALSE(window->Timer1->isActive());
    // No argument: "CAMINHO" only, and the window keeps its created look.
    EXPECT_EQ(readFile(dir / "testacon.ini"), "[ARQUIVO]\r\nCAMINHO=\r\n");
    expectCreatedLook(*window);
}

TEST_F(TesterWindowTest, UnwritableResultFileEndsAtOnceWithoutPause)
{
    // A directory with the result file's name cannot be opened for writing, whatever rights the
    // user running the test has.
    std::filesystem::create_directory(dir / "testacon.ini");
    const auto window = makeWindow("srv/3050:C:\\Dados\\WEQ.FDB");
    // Calling the timer's slot directly runs the check without showing the window or entering an
    // event loop, so the counters can be read on the next line.
    window->Timer1Timer();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(pauses, 0);
    expectCreatedLook(*window);
}

TEST_F(TesterWindowTest, FailureShowsTheCross)
{
    // A client library that cannot be loaded makes the check fail whether or not a database server
    // is running.
    writeFile(dir / "fbcheck.ini", "[Cliente]\r\nBiblioteca=libzul-no-such-client.so.9\r\n");
    const auto window = makeWindow("srv/3050:C:\\Dados\\WEQ.FDB");
    window->Timer1Timer();
    // The title is the argument without its server part: "srv/3050:C:\Dados\WEQ.FDB" is cut after
    // the first colon, and the drive's own colon stays.
    EXPECT_EQ(window->windowTitle(), "C:\\Dados\\WEQ.FDB");
    EXPECT_TRUE(window->iDB->isHidden());
    EXPECT_TRUE(window->iOK->isHidden());
    EXPECT_FALSE(window->iErro->isHidden());
    EXPECT_EQ(window->lblConn->text(), "ERRO");
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(result("EXECUTOU", "OK"), "<none>");
    // Only the key's presence is checked, not the text of the error.
    EXPECT_NE(result("EXECUTOU", "ERRO"), "<none>");
}

TEST_F(TesterWindowTest, SuccessShowsTheCheckMark)
{
    // The shipped logins: WEQ.FDB is opened as the product's own user.
    zul::test::TestDatabase db("ZUL/DADOS/WEQ.FDB");
    // db stays in scope until the test ends, so the database outlasts the run that opens it.
    const auto window = makeWindow(db.locator());
    window->Timer1Timer();
    EXPECT_EQ(window->windowTitle().toStdString(), db.path());
    EXPECT_TRUE(window->iDB->isHidden());
    EXPECT_FALSE(window->iOK->isHidden());
    EXPECT_TRUE(window->iErro->isHidden());
    EXPECT_EQ(window->lblConn->text(), "OK");
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(result("EXECUTOU", "OK"), "");
    // After a success both keys are present and empty, while a failure leaves OK out. The error
    // text is printed if there is one.
    EXPECT_EQ(result("EXECUTOU", "ERRO"), "") << result("EXECUTOU", "ERRO");
}

} // namespace
