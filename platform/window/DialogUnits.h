#pragma once

#include <QFont>
#include <QRect>

// Dialog units of a font: a quarter of its average character width horizontally, an eighth of
// its height vertically, so a layout keeps its proportions at any font size or screen scale.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    int BaseWidth() const { return baseWidth; }
    int BaseHeight() const { return baseHeight; }
    int X(int units) const { return Scale(units, baseWidth, 4); }
    int Y(int units) const { return Scale(units, baseHeight, 8); }
    QRect Map(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }

private:
    // Rounded like the platform's multiply-divide.
    static int Scale(int value, int base, int divisor) {
        return (value * base + divisor / 2) / divisor;
    }

    int baseWidth;
    int baseHeight;
};
