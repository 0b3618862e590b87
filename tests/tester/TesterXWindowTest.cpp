// The tester's window under a real X server with a real window manager (Xvfb and openbox, started
// here when they are installed; a display already given is used as it is): the outer size with
// the manager's frame, the centring of that outer box, and an empty title. Skipped when no
// display can be had.
#include "tester/ConnectionTest.h"
#include "tester/UConn.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

std::unique_ptr<zul::test::TempDir> xDir;
std::unique_ptr<zul::test::ChildProcess> xServer;
std::unique_ptr<zul::test::ChildProcess> windowManager;

bool onPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Starts Xvfb on a free display and openbox on it; returns the display name, or "" when they
// cannot be had.
std::string startDisplay()
{
    if (!onPath("Xvfb") || !onPath("openbox"))
        return {};
    xDir = std::make_unique<zul::test::TempDir>();
    zul::test::ChildProcess::Options server;
    server.program = "/usr/bin/Xvfb";
    server.arguments = { "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp" };
    server.output = *xDir / "xvfb.txt";
    xServer = std::make_unique<zul::test::ChildProcess>(server);
    std::string number;
    const bool up = zul::test::waitUntil(
        [&] {
            if (!std::filesystem::exists(*xDir / "xvfb.txt"))
                return false;
            // The display number on a line of its own; the server's complaints come on the same output.
            const std::string text = zul::test::readFile(*xDir / "xvfb.txt");
            std::size_t start = 0;
            while (start < text.size()) {
                const auto end = text.find('\n', start);
                if (end == std::string::npos)
                    return false;
                const std::string line = text.substr(start, end - start);
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                    number = line;
                    return true;
                }
                start = end + 1;
            }
            return false;
        },
        20s);
    if (!up)
        return {};
    const std::string display = ":" + number;
    zul::test::ChildProcess::Options manager;
    manager.program = "/usr/bin/openbox";
    manager.environment = { { "DISPLAY", display } };
    manager.output = *xDir / "openbox.txt";
    windowManager = std::make_unique<zul::test::ChildProcess>(manager);
    return display;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The property as bytes; "<absent>" when the window does not have it.
std::string property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name)
{
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::string value = "<absent>";
    if (reply && reply->type != XCB_ATOM_NONE)
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

// The outermost window under the root that holds `window`: the manager's frame once it framed it.
QRect outerBox(xcb_connection_t* c, xcb_window_t window)
{
    xcb_window_t current = window;
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr);
        if (!tree)
            return {};
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        current = parent;
    }
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, current), nullptr);
    if (!g)
        return {};
    const QRect box(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    std::free(g);
    return box;
}

TEST(TesterXWindow, OuterSizeCentringAndTitleUnderAWindowManager)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display";
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The window manager announces itself on the root window.
    ASSERT_TRUE(
        zul::test::waitUntil([&] { return property(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK")) != "<absent>"; }, 20s))
        << "no window manager";

    zul::test::TempDir dir;
    TfCon window("", std::make_unique<zul::tester::ConnectionTest>(dir / "fbcheck.ini", "pt_BR"), dir / "testacon.ini");
    window.setPause([] {});
    window.show();
    window.Timer1->stop(); // the look is measured, not the run

    const auto id = static_cast<xcb_window_t>(window.winId());
    const QRect screen = window.screen()->availableGeometry();
    const QRect wanted(screen.x() + (screen.width() - TfCon::kOuterWidth) / 2,
        screen.y() + (screen.height() - TfCon::kOuterHeight) / 2, TfCon::kOuterWidth, TfCon::kOuterHeight);
    QRect outer;
    const auto framed = [&] {
        QApplication::processEvents();
        outer = outerBox(c, id);
        return outer == wanted && window.size() != QSize(TfCon::kOuterWidth, TfCon::kOuterHeight);
    };
    // A manager that was still starting may let the first mapping pass by: the window is shown
    // again then, as a new start of the program would show it.
    for (int attempt = 0; attempt < 3 && !zul::test::waitUntil(framed, 10s); ++attempt) {
        window.hide();
        QApplication::processEvents();
        window.show();
    }
    const auto text = [](const QRect& r) {
        return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+"
            + std::to_string(r.y());
    };
    EXPECT_EQ(text(outer), text(wanted)) << "the frame with the window in it, on " << qgetenv("DISPLAY").toStdString();
    EXPECT_LT(window.width(), TfCon::kOuterWidth) << "the manager framed the window";
    EXPECT_LT(window.height(), TfCon::kOuterHeight) << "the manager framed the window";
    for (const char* name : { "_NET_WM_NAME", "WM_NAME" })
        EXPECT_EQ(property(c, id, atom(c, name)), "") << name;
}

} // namespace

int main(int argc, char** argv)
{
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (display.empty())
        display = startDisplay();
    if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    windowManager.reset();
    xServer.reset();
    xDir.reset();
    return status;
}
