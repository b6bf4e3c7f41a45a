// Build tool: writes the program icon as a PNG for the desktop launcher.
#include "controls/artwork.h"

#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "uso: tq30_icon ARQUIVO.png [TAMANHO]\n");
        return 2;
    }
    const int size = argc > 2 ? QByteArray(argv[2]).toInt() : 256;
    const QPixmap pixmap = AppIcon().pixmap(QSize(size, size));
    if (pixmap.isNull() || !pixmap.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "tq30_icon: não foi possível gravar %s\n", argv[1]);
        return 1;
    }
    return 0;
}
