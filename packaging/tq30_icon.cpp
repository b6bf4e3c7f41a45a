// Build tool: writes the program icon for the desktop launcher, as a PNG of one size or as
// an SVG, drawn by the program's own artwork code.
#include "controls/artwork.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "uso: tq30_icon ARQUIVO.png [TAMANHO] | tq30_icon ARQUIVO.svg\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (out.endsWith(QLatin1String(".svg"))) {
        constexpr int side = 256;
        QSvgGenerator svg;
        svg.setFileName(out);
        svg.setSize(QSize(side, side));
        svg.setViewBox(QRect(0, 0, side, side));
        svg.setTitle(QStringLiteral("Tavolim Quenar 3.0"));
        QPainter p;
        if (!p.begin(&svg)) {
            std::fprintf(stderr, "tq30_icon: não foi possível gravar %s\n", argv[1]);
            return 1;
        }
        DrawAppIcon(p, side);
        p.end();
        return 0;
    }
    const int size = argc > 2 ? QByteArray(argv[2]).toInt() : 256;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    DrawAppIcon(p, size);
    p.end();
    if (pixmap.isNull() || !pixmap.save(out, "PNG")) {
        std::fprintf(stderr, "tq30_icon: não foi possível gravar %s\n", argv[1]);
        return 1;
    }
    return 0;
}
