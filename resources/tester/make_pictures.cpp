// Draws the tester window's three 48 x 48 pictures. Run once after changing a drawing and
// commit the PNG files it writes:  fbcheck_pictures <output folder>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cstdio>

namespace {

constexpr int kSize = 48;

QImage blank()
{
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A database: three discs stacked into a cylinder, crimson and dark blue in turn.
QImage database()
{
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor crimson(0xDC, 0x14, 0x3C);
    const QColor darkBlue(0x1A, 0x23, 0x7E);
    const qreal left = 8, width = 32, rim = 10, slab = 11;
    const QColor colours[] = { darkBlue, crimson, darkBlue };
    for (int i = 2; i >= 0; --i) { // bottom disc first
        const qreal top = 6 + i * slab;
        const QColor colour = colours[i];
        QPainterPath body;
        body.moveTo(left, top + rim / 2);
        body.lineTo(left, top + slab + rim / 2);
        body.arcTo(QRectF(left, top + slab, width, rim), 180, 180);
        body.lineTo(left + width, top + rim / 2);
        body.closeSubpath();
        p.setPen(QPen(colour.darker(150), 1));
        p.setBrush(colour);
        p.drawPath(body);
        p.setBrush(colour.lighter(135));
        p.drawEllipse(QRectF(left, top, width, rim));
    }
    return image;
}

// A green check mark on a light disc inside a grey-blue ring.
QImage checkMark()
{
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x5F, 0x73, 0x8A), 4));
    p.setBrush(QColor(0xF2, 0xF6, 0xF2));
    p.drawEllipse(QRectF(3, 3, 42, 42));
    QPen tick(QColor(0x1E, 0x9E, 0x3A), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(14, 25);
    path.lineTo(21, 32);
    path.lineTo(34, 16);
    p.drawPath(path);
    return image;
}

// A red cross.
QImage cross()
{
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& [colour, width] :
        { std::pair { QColor(0x8B, 0x00, 0x00), 11.0 }, std::pair { QColor(0xE0, 0x1B, 0x1B), 8.0 } }) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(38, 38));
        p.drawLine(QPointF(38, 10), QPointF(10, 38));
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool ok = database().save(folder + "/db.png") && checkMark().save(folder + "/ok.png")
        && cross().save(folder + "/erro.png");
    if (!ok) {
        std::fprintf(stderr, "could not write the pictures to %s\n", qPrintable(folder));
        return 1;
    }
    return 0;
}
