// Renders the program's icon as PNG files for the desktop's icon theme:
//   mintrova-render-icon OUTPUT-DIRECTORY SIZE...
// writes OUTPUT-DIRECTORY/mintrova-SIZE.png for each size.

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Artwork.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT-DIRECTORY SIZE...\n", argv[0]);
        return 2;
    }
    // The build machine needs no display: the icon is drawn off screen.
    std::vector<char*> qtArgs = {argv[0], const_cast<char*>("-platform"),
                                 const_cast<char*>("offscreen")};
    int qtArgc = static_cast<int>(qtArgs.size());
    QGuiApplication application(qtArgc, qtArgs.data());

    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString file = output.filePath(QStringLiteral("mintrova-%1.png").arg(size));
        if (size <= 0 || !AppIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write the %s pixel icon\n", argv[0], argv[i]);
            return 1;
        }
    }
    return 0;
}
