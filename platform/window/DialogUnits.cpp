#include "DialogUnits.h"

#include <QFontMetrics>

namespace {

constexpr const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int ALPHABET_LENGTH = 52;

}  // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average over both cases, rounded to the nearest pixel.
    baseWidth =
        (metrics.horizontalAdvance(QString::fromLatin1(ALPHABET)) / (ALPHABET_LENGTH / 2) + 1) / 2;
    baseHeight = metrics.height();
}
