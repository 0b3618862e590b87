// The tester's window under a real X server with a real window manager: the outer size with the
// manager's frame, the centring of that outer box, and an empty title. The test starts its own
// Xvfb (on a display number the server picks) and its own openbox, and maps the window only once
// openbox answers requests; a display from the environment is never used, since its manager and
// scaling are unknown. Skipped when Xvfb or openbox is not installed.
#include "tester/ConnectionCheck.h"
#include "tester/UConn.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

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

using Helper = zul::test::ChildProcess;
using zul::tester::TfCon;

// A program the test needs for as long as it runs (the X server, the window manager): stopped by
// the destructor, and sent SIGTERM by the kernel should the test itself die first, so that no
// server or manager outlives the run that started it.
std::unique_ptr<Helper> startHelper(const std::vector<std::string>& arguments,
    const std::map<std::string, std::optional<std::string>>& environment, const std::filesystem::path& output,
    int keepOpen = -1)
{
    Helper::Options options;
    options.program = arguments.front();
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.environment = environment;
    options.output = output;
    options.endWithParent = true;
    options.inheritedFd = keepOpen;
    return std::make_unique<Helper>(options);
}

std::unique_ptr<zul::test::TempDir> xDir;
std::unique_ptr<Helper> xServer;
std::unique_ptr<Helper> windowManager;
std::string setupProblem; // why the display could not be had

bool onPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The display number Xvfb writes to the -displayfd pipe once it accepts clients; "" when it ends
// or stays silent.
std::string readDisplayNumber(int fd, Helper& server)
{
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait { fd, POLLIN, 0 };
        if (::poll(&wait, 1, 100) < 0 && errno != EINTR)
            return {};
        if (wait.revents & (POLLIN | POLLHUP)) {
            char c = 0;
            const ssize_t got = ::read(fd, &c, 1);
            if (got <= 0)
                return {};
            if (c == '\n')
                return number;
            number += c;
        } else if (!server.running()) {
            return {};
        }
    }
    return {};
}

std::uint32_t windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name)
{
    const std::string value = property(c, window, name);
    std::uint32_t id = 0;
    if (value.size() == sizeof id)
        std::memcpy(&id, value.data(), sizeof id);
    return id;
}

// True once the manager owns the screen on `display` and answers requests: it names itself on
// the root window (on a check window that names itself too, so no stale property counts), it
// announces frame extents, and it has given a window of ours its frame extents on request. Qt
// reads the manager's abilities when it connects, and a window mapped before the manager
// answers may be left unframed; so the application starts only after this.
bool managerAnswers(const std::string& display, Helper& manager)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual, 0, nullptr);
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED");
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const bool answered = zul::test::waitUntil(
        [&] {
            if (!manager.running())
                return true; // told apart below
            const std::uint32_t owner = windowProperty(c, root, check);
            if (owner == 0 || windowProperty(c, owner, check) != owner)
                return false;
            const std::string atoms = property(c, root, supported);
            bool framesKnown = false;
            for (std::size_t at = 0; at + sizeof(xcb_atom_t) <= atoms.size(); at += sizeof(xcb_atom_t)) {
                xcb_atom_t one = 0;
                std::memcpy(&one, atoms.data() + at, sizeof one);
                framesKnown = framesKnown || one == extents;
            }
            if (!framesKnown)
                return false;
            if (property(c, probe, extents) != "<absent>")
                return true;
            xcb_client_message_event_t ask {};
            ask.response_type = XCB_CLIENT_MESSAGE;
            ask.format = 32;
            ask.window = probe;
            ask.type = request;
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                reinterpret_cast<const char*>(&ask));
            xcb_flush(c);
            return false;
        },
        60s);
    xcb_destroy_window(c, probe);
    xcb_disconnect(c);
    return answered && manager.running();
}

// Starts Xvfb on a display number it picks itself (so runs side by side never share one) and
// openbox on it; returns the display name, or "" with setupProblem set.
std::string startDisplay()
{
    if (!onPath("Xvfb") || !onPath("openbox")) {
        setupProblem = "Xvfb or openbox is not installed";
        return {};
    }
    xDir = std::make_unique<zul::test::TempDir>();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        setupProblem = "no pipe for Xvfb";
        return {};
    }
    // A fixed size and resolution, and no server reset when a client leaves.
    xServer = startHelper({ "/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x768x24",
                              "-dpi", "96", "-nolisten", "tcp", "-noreset" },
        {}, *xDir / "xvfb.txt", ready[1]);
    ::close(ready[1]);
    const std::string number = readDisplayNumber(ready[0], *xServer);
    ::close(ready[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        setupProblem = "Xvfb did not start: " + zul::test::readFile(*xDir / "xvfb.txt");
        return {};
    }
    const std::string display = ":" + number;
    // The manager's settings are its own defaults, not those of whoever runs the test.
    const std::filesystem::path home = *xDir / "home";
    std::filesystem::create_directories(home);
    windowManager = startHelper({ "/usr/bin/openbox", "--sm-disable" },
        { { "DISPLAY", display }, { "HOME", home.string() }, { "XDG_CONFIG_HOME", (home / "config").string() },
            { "XDG_CACHE_HOME", (home / "cache").string() }, { "XDG_DATA_HOME", (home / "data").string() } },
        *xDir / "openbox.txt");
    if (!managerAnswers(display, *windowManager)) {
        setupProblem = "openbox did not take the screen: " + zul::test::readFile(*xDir / "openbox.txt");
        return {};
    }
    return display;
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
    if (!xServer)
        GTEST_SKIP() << setupProblem;
    ASSERT_FALSE(setupProblem.size()) << setupProblem;
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* c = x11->connection();

    zul::test::TempDir dir;
    TfCon window(
        "", std::make_unique<zul::tester::ConnectionCheck>(dir / "fbcheck.ini", "pt_BR"), dir / "testacon.ini");
    window.setPause([] {});
    window.show();
    window.Timer1->stop(); // the look is measured, not the run

    ASSERT_EQ(window.devicePixelRatio(), 1.0) << "sizes are measured in the screen's own pixels";
    const auto id = static_cast<xcb_window_t>(window.winId());
    const QRect screen = window.screen()->availableGeometry();
    const QRect wanted(screen.x() + (screen.width() - TfCon::kOuterWidth) / 2,
        screen.y() + (screen.height() - TfCon::kOuterHeight) / 2, TfCon::kOuterWidth, TfCon::kOuterHeight);
    QRect outer;
    const auto framed = [&] {
        QApplication::processEvents();
        outer = outerBox(c, id);
        return outer == wanted && window.width() < TfCon::kOuterWidth && window.height() < TfCon::kOuterHeight;
    };
    // The manager answers requests already (see managerAnswers), but on a machine busy with other
    // work its frame may come after the window has stopped looking for it, or Qt may read the frame
    // while the manager is still building it: the window is shown again then, as a new start of
    // the program would show it.
    for (int shows = 1; !zul::test::waitUntil(framed, 10s) && shows < 3; ++shows) {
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
    // Only the display started here counts, with Qt's scaling at one: a display, scale factor or
    // font resolution from whoever runs the test would change the sizes measured.
    for (const char* name : { "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
             "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_DEVICE_PIXEL_RATIO", "QT_FONT_DPI", "QT_USE_PHYSICAL_DPI",
             "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_XCB_GL_INTEGRATION" })
        unsetenv(name);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    unsetenv("DISPLAY");
    const std::string display = startDisplay();
    if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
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
