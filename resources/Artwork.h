#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn when first asked for: bitmaps by resource number (a null pixmap
// for a number the program has no picture for) and the window icon 128.
QPixmap LoadBitmap(int bitmapId);
// A bitmap drawn for ratio device pixels to each of its pixels; LoadBitmap draws for the
// screens' highest ratio.
QPixmap DrawBitmap(int bitmapId, qreal ratio);
QIcon LoadAppIcon();
// The icon's drawing at any size, for the desktop's icon theme.
QPixmap AppIconImage(int size);
