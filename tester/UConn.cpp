#include "tester/UConn.h"

#include <algorithm>

#include "common/Platform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

// The pictures are compiled into this static library; a static library's resources must be
// registered by hand, as no linker keeps their otherwise unreferenced initialiser.
static void initPictures()
{
    Q_INIT_RESOURCE(fbcheck);
}

namespace {

constexpr int kPause = 500; // ms the outcome stays on screen
constexpr int kStartDelay = 500; // ms from showing the window to the test
constexpr int kFrameWatchStep = 25; // ms between two looks at the window manager's frame
constexpr int kFrameWatchTime = 5000; // ms the frame is looked for after the window is shown

QLabel* makePicture(QWidget* parent, const char* name, const char* resource)
{
    auto* picture = new QLabel(parent);
    picture->setObjectName(QString::fromLatin1(name));
    // The 48 x 48 picture is drawn as it is, at the top left of its 49 x 48 place.
    picture->setPixmap(QPixmap(QString::fromLatin1(resource)));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setGeometry(3, 3, 49, 48);
    return picture;
}

// Keeps the wait pointer up while the run works and takes it down on every way out.
class BusyPointer {
public:
    BusyPointer() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { QGuiApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// Qt names a window whose title is empty after the application ("fbcheck"); under X the title
// is made empty for real, in both title properties the window managers read.
void clearX11Title(QWidget& window)
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (const xcb_atom_t name : { atom("_NET_WM_NAME"), atom("_NET_WM_ICON_NAME") })
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, name, utf8, 8, 0, "");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
#else
    (void)window;
#endif
}

} // namespace

namespace zul::tester {

TfCon::TfCon(
    std::string argument, std::unique_ptr<ConnectionCheck> test, std::filesystem::path resultPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
    , argument_(std::move(argument))
    , test_(std::move(test))
    , resultPath_(std::move(resultPath))
    , pause_([] { QThread::msleep(kPause); })
{
    initPictures();
    setObjectName(QStringLiteral("fCon"));

    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kStartDelay);
    connect(Timer1, &QTimer::timeout, this, &TfCon::Timer1Timer);

    lblConn = new QLabel(this);
    lblConn->setObjectName(QStringLiteral("lblConn"));
    QFont labelFont(QStringLiteral("Tahoma"));
    labelFont.setPixelSize(32);
    labelFont.setBold(true);
    lblConn->setFont(labelFont);
    lblConn->setForegroundRole(QPalette::WindowText);
    lblConn->move(58, 8);
    lblConn->setText(QStringLiteral("Conectando..."));
    lblConn->adjustSize();

    iOK = makePicture(this, "iOK", ":/tester/ok.png");
    iErro = makePicture(this, "iErro", ":/tester/erro.png");
    iDB = makePicture(this, "iDB", ":/tester/db.png");

    FormCreate();
}

TfCon::~TfCon() = default;

void TfCon::FormCreate()
{
    setWindowTitle(QString());
    applyOuterSize();
    iErro->hide();
    iOK->hide();
}

void TfCon::FormShow()
{
    Timer1->start();
}

void TfCon::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (windowTitle().isEmpty())
        clearX11Title(*this);
    applyOuterSize();
    centreOnScreen();
    // A window manager adds its frame some time after the window is mapped, and Qt tells of it by
    // no event of its own: the outer size and the centring are made good again once it is known.
    auto* watch = new QTimer(this);
    watch->setInterval(kFrameWatchStep);
    int ticks = 0;
    connect(watch, &QTimer::timeout, this, [this, watch, ticks]() mutable {
        fitFrame();
        if (++ticks * kFrameWatchStep >= kFrameWatchTime)
            watch->deleteLater();
    });
    watch->start();
    FormShow();
}

void TfCon::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    fitFrame();
}

QSize TfCon::frameExtra() const
{
    if (!isVisible())
        return { 0, 0 };
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    // A manager builds its frame at 1 x 1 and sizes it later: a frame smaller than the window is
    // not there yet, and taking it as negative would make the window larger than its outer size.
    return { std::max(0, outer.width() - inner.width()), std::max(0, outer.height() - inner.height()) };
}

void TfCon::fitFrame()
{
    if (!isVisible() || frameExtra() == fittedFrame_)
        return;
    applyOuterSize();
    centreOnScreen();
}

void TfCon::applyOuterSize()
{
    // The window is 303 x 86 with its frame; the client area is what the frame leaves.
    const QSize frame = frameExtra();
    fittedFrame_ = frame;
    setFixedSize(kOuterWidth - frame.width(), kOuterHeight - frame.height());
}

void TfCon::centreOnScreen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // move() places the frame's top left corner.
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - kOuterWidth) / 2, area.y() + (area.height() - kOuterHeight) / 2);
}

void TfCon::Timer1Timer()
{
    Timer1->stop(); // there is only this one run
    runStarted_ = true;
    try {
        {
            BusyPointer busy;
            test_->run(argument_, resultPath_, *this);
        }
        pause_();
    } catch (const platform::Interrupted&) {
        // A termination signal: an outcome already written stands, otherwise the file says why
        // there is none.
        try {
            if (!outcomeWritten_)
                writeInterrupted(resultPath_, argument_, platform::terminationSignal());
        } catch (...) {
        }
    } catch (...) {
        // A result file that cannot be written ends the run at once: no message, no pause.
    }
    finishRun();
}

void TfCon::terminationSignalled(int signal)
{
    if (runStarted_)
        return; // the test ends at its next step
    Timer1->stop();
    runStarted_ = true;
    try {
        writeInterrupted(resultPath_, argument_, signal);
    } catch (...) {
        // Nothing more can be said: the program ends all the same.
    }
    finishRun();
}

void TfCon::terminationOverdue(int signal)
{
    if (outcomeWritten_)
        return;
    try {
        writeInterrupted(resultPath_, argument_, signal);
    } catch (...) {
    }
}

void TfCon::finishRun()
{
    QCoreApplication::quit();
    emit runEnded();
}

void TfCon::setTitle(const std::string& title)
{
    setWindowTitle(QString::fromStdString(title));
    if (title.empty() && isVisible())
        clearX11Title(*this);
}

void TfCon::showOutcome(Outcome outcome)
{
    outcomeWritten_ = true; // the test writes the result file before it shows the outcome
    const bool ok = outcome == Outcome::Ok;
    iDB->hide();
    iOK->setVisible(ok);
    iErro->setVisible(!ok);
    lblConn->setText(ok ? QStringLiteral("OK") : QStringLiteral("ERRO"));
    lblConn->adjustSize();
}

void TfCon::pump()
{
    QCoreApplication::processEvents();
    // A termination signal ends the test at this step.
    if (platform::terminationRequested())
        throw platform::Interrupted {};
}

} // namespace zul::tester
