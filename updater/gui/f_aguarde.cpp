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
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmAguarde"));
    setWindowTitle(QStringLiteral(" ZUL_Update"));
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
    pnAguarde->setAutoFillBackground(true);
    QPalette yellow = pnAguarde->palette();
    yellow.setColor(QPalette::Window, QColor(255, 255, 0));
    yellow.setColor(QPalette::WindowText, Qt::black);
    pnAguarde->setPalette(yellow);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    font.setBold(true);
    pnAguarde->setFont(font);
    layout->addWidget(pnAguarde, 1);

    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setFixedHeight(kGaugeHeight);
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Gauge1->setAlignment(Qt::AlignCenter);
    QPalette blue = Gauge1->palette();
    blue.setColor(QPalette::Highlight, QColor(0, 0, 255));
    Gauge1->setPalette(blue);
    layout->addWidget(Gauge1);
}

void TfrmAguarde::showEvent(QShowEvent* event)
{
    // Centred on the owner each time it appears, since the owner may have moved meanwhile.
    if (QWidget* owner = parentWidget()) {
        const QPoint centre = owner->geometry().center();
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    QDialog::showEvent(event);
}

} // namespace zul::gui
