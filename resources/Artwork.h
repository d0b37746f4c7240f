#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn when first asked for: bitmaps by resource number (a null pixmap
// for a number the program has no picture for) and the window icon 128.
QPixmap LoadBitmap(int bitmapId);
QIcon LoadAppIcon();
