/*
 * Builds a fixed-size wait window, a yellow caption above a blue gauge, which places itself over
 * its owner whenever it is shown. The gauge comes from newGauge(), shared with the main window,
 * and callers drive it through the public Gauge1.
 */
#include "updater/gui/f_aguarde.h"

#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace zul::gui {

namespace {
constexpr int kClientWidth = 293;
constexpr int kClientHeight = 72;
constexpr int kGaugeHeight = 17;
} // namespace

TfrmAguarde::TfrmAguarde(QWidget* owner)
    : QDialog(owner,
        Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmAguarde"));
    setWindowTitle(QStringLiteral(" ZUL_Update"));
    // Modeless, so show() returns at once and the caller can go on working.
    setModal(false);
    setFixedSize(kClientWidth, kClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnAguarde = new QLabel(QStringLiteral("Aguarde... "), this);
    pnAguarde->setObjectName(QStringLiteral("pnAguarde"));
    pnAguarde->setAlignment(Qt::AlignCenter);
    pnAguarde->setFrameShape(QFrame::Panel);
    pnAguarde->setFrameShadow(QFrame::Raised);
    // Without this the label would not paint the yellow Window colour set below.
    pnAguarde->setAutoFillBackground(true);
    QPalette yellow = pnAguarde->palette();
    yellow.setColor(QPalette::Window, QColor(255, 255, 0));
    yellow.setColor(QPalette::WindowText, Qt::black);
    pnAguarde->setPalette(yellow);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    font.setBold(true);
    pnAguarde->setFont(font);
    // The stretch gives the caption what the gauge leaves: 72 - 17 = 55 pixels.
    layout->addWidget(pnAguarde, 1);

    Gauge1 = newGauge(this);
    Gauge1->setFixedHeight(kGaugeHeight);
    layout->addWidget(Gauge1);
}

QProgressBar* newGauge(QWidget* parent)
{
    auto* gauge = new QProgressBar(parent);
    // Both windows' gauges carry this name, so a search by name below the main window can meet
    // either.
    gauge->setObjectName(QStringLiteral("Gauge1"));
    gauge->setRange(0, 100);
    gauge->setValue(0);
    gauge->setAlignment(Qt::AlignCenter);
    QPalette blue = gauge->palette();
    blue.setColor(QPalette::Highlight, QColor(0, 0, 255));
    gauge->setPalette(blue);
    return gauge;
}

void TfrmAguarde::showEvent(QShowEvent* event)
{
    // Centred on the owner each time it appears, since the owner may have moved meanwhile.
    if (QWidget* owner = parentWidget()) {
        // An owner of 764 by 501 at (100, 100) has its centre at (481, 350), which puts this
        // window at (335, 314).
        const QPoint centre = owner->geometry().center();
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    QDialog::showEvent(event);
}

} // namespace zul::gui
