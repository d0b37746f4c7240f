#include "Artwork.h"

#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ResourceIds.h"

namespace {

const QColor MAKER_BLUE(0x1d, 0x4e, 0x89);
const QColor MAKER_TEAL(0x2a, 0x9d, 0x8f);

// A picture of the given size in the window's units, with ratio device pixels to each, so that
// it is drawn anew, not enlarged, for a scaled screen.
QPixmap Canvas(int width, int height, const QColor& fill, qreal ratio) {
    QPixmap pixmap(static_cast<int>(std::ceil(width * ratio)),
                   static_cast<int>(std::ceil(height * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(fill);
    return pixmap;
}

// A yellow face with a frown, 12 by 12: the error mark.
QPixmap ErrorMark(qreal ratio) {
    QPixmap pixmap = Canvas(12, 12, Qt::transparent, ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(0xff, 0xd7, 0x00));
    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    p.setBrush(Qt::black);
    p.drawRect(QRectF(3.5, 3.5, 1, 1));
    p.drawRect(QRectF(7.5, 3.5, 1, 1));
    p.setBrush(Qt::NoBrush);
    QPainterPath frown;
    frown.moveTo(3.5, 9);
    frown.quadTo(6, 6, 8.5, 9);
    p.drawPath(frown);
    return pixmap;
}

// A black tick on grey, 10 by 11: the success mark.
QPixmap OkMark(qreal ratio) {
    QPixmap pixmap = Canvas(10, 11, QColor(0xc0, 0xc0, 0xc0), ratio);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPolyline(QPolygon({QPoint(1, 5), QPoint(3, 8), QPoint(8, 1)}));
    return pixmap;
}

// The token as a small rounded body with a contact pad, in the maker's colours.
void DrawTokenGlyph(QPainter& p, const QRectF& box) {
    p.setPen(QPen(Qt::white, box.width() / 16));
    p.setBrush(MAKER_TEAL);
    const QRectF body(box.left(), box.top() + box.height() * 0.2, box.width() * 0.78,
                      box.height() * 0.6);
    p.drawRoundedRect(body, box.width() * 0.1, box.width() * 0.1);
    p.setBrush(QColor(0xf4, 0xc4, 0x30));
    p.drawRect(QRectF(body.right(), box.top() + box.height() * 0.35, box.width() * 0.2,
                      box.height() * 0.3));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    const double dot = box.width() * 0.14;
    p.drawEllipse(QRectF(body.left() + body.width() * 0.2, body.center().y() - dot / 2, dot, dot));
}

// The maker's blue, darkening towards the far end of the gradient's line.
void FillSky(QPainter& p, const QRect& area, const QPointF& far, int darker) {
    QLinearGradient sky(QPointF(0, 0), far);
    sky.setColorAt(0, MAKER_BLUE);
    sky.setColorAt(1, MAKER_BLUE.darker(darker));
    p.fillRect(area, sky);
}

QFont LogoFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    font.setPixelSize(pixelSize);
    return font;
}

// The maker's logo for the start-up look, 213 by 75.
QPixmap Logo(qreal ratio) {
    QPixmap pixmap = Canvas(213, 75, Qt::transparent, ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    FillSky(p, QRect(0, 0, 213, 75), QPointF(213, 75), 160);
    DrawTokenGlyph(p, QRectF(12, 12, 50, 50));

    p.setFont(LogoFont(24, true));
    p.setPen(Qt::white);
    p.drawText(QRectF(70, 10, 138, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("ZENTARO"));
    QFont line = LogoFont(11, false);
    line.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(line);
    p.setPen(QColor(0xd8, 0xe6, 0xf3));
    p.drawText(QRectF(71, 44, 140, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("R88i  \u00b7  R88u tokens"));
    p.setPen(QPen(MAKER_TEAL, 2));
    p.drawLine(QPointF(71, 62), QPointF(200, 62));
    return pixmap;
}

// The maker's logo for the about box, 77 by 89: the token over the maker's name.
QPixmap AboutLogo(qreal ratio) {
    QPixmap pixmap = Canvas(77, 89, Qt::transparent, ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    FillSky(p, QRect(0, 0, 77, 89), QPointF(0, 89), 170);
    DrawTokenGlyph(p, QRectF(13, 8, 51, 51));
    QFont name = LogoFont(12, true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(name);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 60, 77, 16), Qt::AlignCenter, QStringLiteral("ZENTARO"));
    p.setPen(QPen(MAKER_TEAL, 2));
    p.drawLine(QPointF(14, 80), QPointF(63, 80));
    return pixmap;
}

// A small badge for the cryptography in use, 45 by 24: a padlock beside a key's bit pattern.
QPixmap CryptoBadge(qreal ratio) {
    QPixmap pixmap = Canvas(45, 24, QColor(0xf2, 0xf2, 0xf2), ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, 44, 23), 4, 4);
    // The padlock.
    p.setPen(QPen(MAKER_BLUE, 2));
    p.drawArc(QRectF(5, 3, 10, 12), 0, 180 * 16);
    p.drawLine(QPointF(5, 9), QPointF(5, 11));
    p.drawLine(QPointF(15, 9), QPointF(15, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(MAKER_BLUE);
    p.drawRoundedRect(QRectF(3, 10, 14, 10), 2, 2);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(8.5, 13, 3, 3));
    // Bits of a key.
    const int bits[3][4] = {{1, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 1}};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            p.setBrush(bits[row][column] ? MAKER_TEAL : QColor(0xc8, 0xd3, 0xdc));
            p.drawRect(QRectF(21 + column * 5.5, 5 + row * 5, 4, 4));
        }
    }
    return pixmap;
}

constexpr qreal TOOLKIT_MARGIN = 3;
constexpr int TOOLKIT_NAME_PIXELS = 10;

// The toolkit's name as a picture, 44 by 23.
QPixmap ToolkitName(qreal ratio) {
    QPixmap pixmap = Canvas(44, 23, Qt::white, ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    p.drawRect(QRectF(0.5, 0.5, 43, 22));
    const QString text = QStringLiteral("OpenSSL");
    // The face the system puts in for "Serif" may be wider than planned; the name shrinks until
    // it keeps clear of the frame.
    const QRectF inside(TOOLKIT_MARGIN, TOOLKIT_MARGIN, 44 - 2 * TOOLKIT_MARGIN,
                        23 - 2 * TOOLKIT_MARGIN);
    QFont name(QStringLiteral("Serif"));
    name.setStyleHint(QFont::Serif);
    name.setBold(true);
    for (int size = TOOLKIT_NAME_PIXELS; size > 1; --size) {
        name.setPixelSize(size);
        const QFontMetricsF metrics(name, &pixmap);
        if (metrics.horizontalAdvance(text) <= inside.width() &&
            metrics.height() <= inside.height()) {
            break;
        }
    }
    p.setFont(name);
    p.setPen(QColor(0x8b, 0x1a, 0x1a));
    p.drawText(inside, Qt::AlignCenter, text);
    return pixmap;
}

QPixmap IconImage(int size) {
    QPixmap pixmap = Canvas(size, size, Qt::transparent, 1);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MAKER_BLUE);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
    const double inset = size * 0.12;
    DrawTokenGlyph(p, QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    return pixmap;
}

}  // namespace

QPixmap DrawBitmap(int bitmapId, qreal ratio) {
    switch (bitmapId) {
        case IDB_ERROR_MARK:
            return ErrorMark(ratio);
        case IDB_OK_MARK:
            return OkMark(ratio);
        case IDB_LOGO:
            return Logo(ratio);
        case IDB_ABOUT_LOGO:
            return AboutLogo(ratio);
        case IDB_CRYPTO_BADGE:
            return CryptoBadge(ratio);
        case IDB_TOOLKIT_NAME:
            return ToolkitName(ratio);
        default:
            return {};
    }
}

QPixmap LoadBitmap(int bitmapId) {
    // The highest scale of the screens, so that no screen enlarges a picture.
    return DrawBitmap(bitmapId, qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0);
}

QIcon LoadAppIcon() {
    QIcon icon;
    icon.addPixmap(IconImage(32));
    icon.addPixmap(IconImage(16));
    return icon;
}

QPixmap AppIconImage(int size) {
    return IconImage(size);
}
