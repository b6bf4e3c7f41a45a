#include "controls/artwork.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QWidget>
#include <QtMath>

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// One warm palette around the buttons' tan.
const QColor Tan(213, 194, 132);
const QColor Brown(134, 107, 57);
const QColor Ink(83, 64, 30);
const QColor Deep(53, 48, 33);
const QColor Cream(250, 243, 222);
const QColor Paper(246, 238, 213);

enum class Kind { Main, List, Config, Reminder };

qreal ScreenDpr() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return qMax<qreal>(1.0, app->devicePixelRatio());
    return 1.0;
}

// A rectangle whose corners are cut by quarter circles centred on the corners (concave
// corners). Inset by d, the cuts keep their centres, so the frame lines run parallel.
QPainterPath NotchedPath(const QRectF& outer, qreal rTop, qreal rBottom, qreal d = 0) {
    const qreal L = outer.left(), T = outer.top(), R = outer.right(), B = outer.bottom();
    const qreal t = rTop + d, b = rBottom + d;
    // Where an inset edge meets the widened cut: the arc starts e degrees past its quadrant.
    const qreal et = qRadiansToDegrees(std::asin(d / t));
    const qreal eb = qRadiansToDegrees(std::asin(d / b));
    const qreal st = std::sqrt(t * t - d * d), sb = std::sqrt(b * b - d * d);
    QPainterPath p;
    p.moveTo(L + st, T + d);
    p.lineTo(R - st, T + d);
    p.arcTo(QRectF(R - t, T - t, 2 * t, 2 * t), 180 + et, 90 - 2 * et);
    p.lineTo(R - d, B - sb);
    p.arcTo(QRectF(R - b, B - b, 2 * b, 2 * b), 90 + eb, 90 - 2 * eb);
    p.lineTo(L + sb, B - d);
    p.arcTo(QRectF(L - b, B - b, 2 * b, 2 * b), eb, 90 - 2 * eb);
    p.lineTo(L + d, T + st);
    p.arcTo(QRectF(L - t, T - t, 2 * t, 2 * t), 270 + et, 90 - 2 * et);
    p.closeSubpath();
    return p;
}

// A small deterministic generator: the texture is the same at every run.
struct Lcg {
    uint32_t s;
    uint32_t Next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int Range(int n) { return int(Next() % uint32_t(n)); }
};

// Paper grain: fine noise and a few long faint fibres, in device pixels.
QImage GrainImage(QSize device, uint32_t seed) {
    QImage img(device, QImage::Format_ARGB32_Premultiplied);
    Lcg rng{seed};
    for (int y = 0; y < device.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < device.width(); ++x) {
            const int v = rng.Range(15);
            // Dark or light specks, very faint (premultiplied: white of alpha a is a, a, a).
            line[x] = v < 7 ? qRgba(0, 0, 0, v + 3) : qRgba(v - 6, v - 6, v - 6, v - 6);
        }
    }
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < device.height() / 3; ++i) {
        const qreal y = rng.Range(device.height() * 16) / 16.0;
        const qreal x = rng.Range(device.width());
        const qreal len = 20 + rng.Range(90);
        p.setPen(QPen(QColor(120, 90, 40, 10 + rng.Range(10)), 1.0));
        p.drawLine(QPointF(x, y), QPointF(x + len, y + (rng.Range(5) - 2) / 2.0));
    }
    return img;
}

// The window's outline made crisp: a logical pixel is either inside (opaque, its edge blended
// over the frame colour) or outside (transparent), so the picture agrees with the window mask
// built from it at any scale.
void SnapToOutline(QImage& img, const QPainterPath& outline, QSize logical, qreal dpr) {
    QImage mask(logical, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(outline, Qt::black);
    }
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const int ly = qMin(logical.height() - 1, int(y / dpr));
        const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(ly));
        for (int x = 0; x < img.width(); ++x) {
            const int lx = qMin(logical.width() - 1, int(x / dpr));
            if (qAlpha(m[lx]) < 128) {
                line[x] = 0;
                continue;
            }
            const int a = qAlpha(line[x]);
            if (a == 255) continue;
            // Premultiplied colour over the frame colour.
            line[x] = qRgba(qRed(line[x]) + Deep.red() * (255 - a) / 255,
                            qGreen(line[x]) + Deep.green() * (255 - a) / 255,
                            qBlue(line[x]) + Deep.blue() * (255 - a) / 255, 255);
        }
    }
}

QFont TitleFont(int px) {
    QFont f(QStringLiteral("Times New Roman"));
    f.setPixelSize(px);
    f.setBold(true);
    f.setItalic(true);
    return f;
}

void DrawCloseMark(QPainter& p, const QRectF& box) {
    const QPointF c = box.center();
    const qreal r = qMin(box.width(), box.height()) / 2 - 1;
    QRadialGradient g(c - QPointF(r / 3, r / 3), r * 1.6);
    g.setColorAt(0, Cream);
    g.setColorAt(1, Tan);
    p.setPen(QPen(Deep, 1.2));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    const qreal k = r * 0.42;
    QPen x(Ink, 2.2);
    x.setCapStyle(Qt::RoundCap);
    p.setPen(x);
    p.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
    p.drawLine(c + QPointF(-k, k), c + QPointF(k, -k));
}

// The expand mark: a round knob with an arrow up and an arrow down (shows or hides the box).
void DrawExpandMark(QPainter& p, const QRectF& box) {
    const QPointF c = box.center();
    const qreal r = 8.5;
    QRadialGradient g(c - QPointF(r / 3, r / 3), r * 1.6);
    g.setColorAt(0, Cream);
    g.setColorAt(1, Tan);
    p.setPen(QPen(Brown, 1.2));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    QPolygonF up, down;
    up << c + QPointF(-4, -1.5) << c + QPointF(4, -1.5) << c + QPointF(0, -5.5);
    down << c + QPointF(-4, 1.5) << c + QPointF(4, 1.5) << c + QPointF(0, 5.5);
    p.drawPolygon(up);
    p.drawPolygon(down);
}

// A flourish: a thin rule with a diamond in the middle.
void DrawRule(QPainter& p, qreal x1, qreal x2, qreal y) {
    const qreal mid = (x1 + x2) / 2;
    QLinearGradient g(x1, y, x2, y);
    g.setColorAt(0, QColor(134, 107, 57, 0));
    g.setColorAt(0.5, Brown);
    g.setColorAt(1, QColor(134, 107, 57, 0));
    p.setPen(QPen(QBrush(g), 1.0));
    p.drawLine(QPointF(x1, y), QPointF(mid - 6, y));
    p.drawLine(QPointF(mid + 6, y), QPointF(x2, y));
    p.setPen(Qt::NoPen);
    p.setBrush(Brown);
    QPolygonF diamond;
    diamond << QPointF(mid - 4, y) << QPointF(mid, y - 3) << QPointF(mid + 4, y)
            << QPointF(mid, y + 3);
    p.drawPolygon(diamond);
}

struct Layout {
    QSize size;
    qreal rTop, rBottom;
    qreal bandBottom; // the title band ends here
    int titlePx;
    qreal column; // width of the left column (0: none)
    QString subtitle;
    qreal subtitleY;  // baseline area centre of the subtitle
    QRectF closeMark; // empty: none
    QRectF expandMark;
    qreal frameBand = 5;  // the tan band ends here
    qreal frameInner = 6; // the paper starts here
};

Layout LayoutOf(Kind kind) {
    Layout l;
    switch (kind) {
    case Kind::Main:
    case Kind::List:
    case Kind::Config:
        l.size = QSize(417, 278);
        l.rTop = 12;
        l.rBottom = 8;
        l.bandBottom = 46;
        l.titlePx = 24;
        l.column = 40;
        l.closeMark = QRectF(384, 13, 22, 22);
        if (kind == Kind::Main) {
            l.subtitle = QStringLiteral("Menu Principal");
            l.subtitleY = 72;
        } else if (kind == Kind::List) {
            l.subtitle = QStringLiteral("Ler / Alterar Lembretes");
            l.subtitleY = 68;
        } else {
            l.subtitle = QString::fromUtf8("Configura\u00e7\u00f5es");
            l.subtitleY = 63;
        }
        break;
    case Kind::Reminder:
        l.size = QSize(255, 270);
        l.rTop = 9;
        l.rBottom = 6;
        l.bandBottom = 42;
        l.titlePx = 19;
        l.column = 0;
        l.expandMark = QRectF(226, 180, 24, 26);
        // A slimmer frame: the buttons end 4 pixels above the bottom without the info box.
        l.frameBand = 3;
        l.frameInner = 4;
        break;
    }
    return l;
}

constexpr qreal FrameOuter = 1.5; // the dark outline

QImage RenderBackground(Kind kind, qreal dpr) {
    const Layout l = LayoutOf(kind);
    const QSize device(qCeil(l.size.width() * dpr), qCeil(l.size.height() * dpr));
    QImage img(device, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);

    const QRectF outer(0, 0, l.size.width(), l.size.height());
    const QPainterPath outline = NotchedPath(outer, l.rTop, l.rBottom);
    const QPainterPath band = NotchedPath(outer, l.rTop, l.rBottom, FrameOuter);
    const QPainterPath inner = NotchedPath(outer, l.rTop, l.rBottom, l.frameInner);
    const QRectF in = outer.adjusted(l.frameInner, l.frameInner, -l.frameInner, -l.frameInner);

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Frame: dark outline, a tan band with a light and a dark line, then the paper.
    p.fillPath(outline, Deep);
    QLinearGradient bandFill(0, 0, 0, l.size.height());
    bandFill.setColorAt(0, Tan.lighter(108));
    bandFill.setColorAt(1, Tan.darker(112));
    p.fillPath(band, bandFill);
    p.setPen(QPen(QColor(255, 250, 235, 150), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(NotchedPath(outer, l.rTop, l.rBottom, FrameOuter + 1));
    p.fillPath(NotchedPath(outer, l.rTop, l.rBottom, l.frameBand), Brown);

    QRadialGradient paper(in.center(), qMax(in.width(), in.height()) * 0.75);
    paper.setColorAt(0, Paper.lighter(103));
    paper.setColorAt(1, QColor(236, 223, 188));
    p.fillPath(inner, paper);
    p.save();
    p.setClipPath(inner);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(l.size)), GrainImage(device, 20030u + uint32_t(kind)));
    p.restore();

    // Title band.
    QPainterPath bandPath;
    bandPath.addRect(QRectF(in.left(), in.top(), in.width(), l.bandBottom - in.top()));
    bandPath = bandPath.intersected(inner);
    QLinearGradient title(0, in.top(), 0, l.bandBottom);
    title.setColorAt(0, QColor(160, 128, 68));
    title.setColorAt(0.55, QColor(124, 96, 48));
    title.setColorAt(1, QColor(92, 70, 34));
    p.fillPath(bandPath, title);
    p.setPen(QPen(Tan, 1.0));
    p.drawLine(QPointF(in.left(), l.bandBottom + 0.5), QPointF(in.right(), l.bandBottom + 0.5));
    p.setPen(QPen(Brown, 1.0));
    p.drawLine(QPointF(in.left(), l.bandBottom + 1.5), QPointF(in.right(), l.bandBottom + 1.5));

    const QString name = QStringLiteral("Tavolim Quenar 3.0");
    QRectF titleRect(in.left() + l.column, in.top(), in.width() - l.column,
                     l.bandBottom - in.top());
    if (!l.closeMark.isEmpty()) titleRect.setRight(l.closeMark.left() - 4);
    p.setFont(TitleFont(l.titlePx));
    p.setPen(QColor(40, 28, 10, 170));
    p.drawText(titleRect.translated(1.2, 1.2), Qt::AlignCenter, name);
    p.setPen(Cream);
    p.drawText(titleRect, Qt::AlignCenter, name);

    // Left column: the tray menu's gradient with "Tavolim" written upwards.
    if (l.column > 0) {
        const QRectF col(in.left(), l.bandBottom + 2, l.column - l.frameInner,
                         in.bottom() - l.bandBottom - 2);
        QPainterPath colPath;
        colPath.addRect(col);
        colPath = colPath.intersected(inner);
        QLinearGradient g(0, col.top(), 0, col.bottom());
        g.setColorAt(0, Tan);
        g.setColorAt(1, QColor(Tan.red() / 4, Tan.green() / 4, Tan.blue() / 4));
        p.fillPath(colPath, g);
        p.setPen(QPen(Brown, 1.0));
        p.drawLine(QPointF(col.right() + 0.5, col.top()), QPointF(col.right() + 0.5, col.bottom()));
        p.save();
        p.setClipPath(colPath);
        p.translate(col.left() + 4, col.bottom() - 10);
        p.rotate(-90);
        p.setFont(TitleFont(26));
        p.setPen(QColor(255, 255, 255, 235));
        const QFontMetricsF fm(p.font());
        p.drawText(QPointF(0, fm.ascent() - 2), QStringLiteral("Tavolim"));
        p.restore();
    }

    if (!l.subtitle.isEmpty()) {
        QFont f = TitleFont(17);
        f.setBold(false);
        p.setFont(f);
        const QRectF area(in.left() + l.column, l.subtitleY - 12, in.width() - l.column, 20);
        p.setPen(Ink);
        p.drawText(area, Qt::AlignCenter, l.subtitle);
        const QFontMetricsF fm(f);
        const qreal w = fm.horizontalAdvance(l.subtitle);
        const qreal mid = area.center().x();
        DrawRule(p, mid - w / 2 - 50, mid + w / 2 + 50, l.subtitleY + 11);
    }

    if (kind == Kind::Reminder) {
        // A sunken frame where the information box sits (its white box covers the inside).
        p.setPen(QPen(Brown, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(10.5, 209.5, 239, 60));
    }
    if (!l.closeMark.isEmpty()) DrawCloseMark(p, l.closeMark);
    if (!l.expandMark.isEmpty()) DrawExpandMark(p, l.expandMark.adjusted(0, 0, 0, -8));
    p.end();

    SnapToOutline(img, outline, l.size, dpr);
    return img;
}

// Pictures are drawn once per scale and kept until the application ends (they must not
// outlive it: a pixmap belongs to the running application).
struct Cache {
    QHash<QPair<int, int>, QPixmap> backgrounds;
    std::optional<QIcon> icon;
    std::optional<QCursor> hand;
};

Cache& TheCache() {
    static Cache cache;
    static const bool cleared = [] {
        qAddPostRoutine([] {
            Cache& c = TheCache();
            c.backgrounds.clear();
            c.icon.reset();
            c.hand.reset();
        });
        return true;
    }();
    Q_UNUSED(cleared);
    return cache;
}

QPixmap Background(Kind kind, qreal dpr) {
    auto& cache = TheCache().backgrounds;
    const QPair<int, int> key(int(kind), qRound(dpr * 100));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, QPixmap::fromImage(RenderBackground(kind, dpr)));
    return it.value();
}

// ---- Icons -----------------------------------------------------------------------------

// A bell on a tan disc with a dark rim: the program's mark, readable from 16 pixels.
void DrawBellIcon(QPainter& p, qreal s) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = s * 0.03;
    QRadialGradient disc(QPointF(s * 0.38, s * 0.32), s * 0.75);
    disc.setColorAt(0, Cream);
    disc.setColorAt(0.6, Tan);
    disc.setColorAt(1, Brown);
    p.setPen(QPen(Deep, qMax<qreal>(1.0, s / 20)));
    p.setBrush(disc);
    p.drawEllipse(QRectF(m, m, s - 2 * m, s - 2 * m).adjusted(0.5, 0.5, -0.5, -0.5));

    // The bell: a dome widening to a flared lip, a clapper below, a loop on top.
    const qreal cx = s / 2;
    QPainterPath bell;
    bell.moveTo(cx - s * 0.30, s * 0.70);
    bell.cubicTo(cx - s * 0.22, s * 0.62, cx - s * 0.22, s * 0.50, cx - s * 0.20, s * 0.40);
    bell.cubicTo(cx - s * 0.18, s * 0.25, cx - s * 0.08, s * 0.20, cx, s * 0.20);
    bell.cubicTo(cx + s * 0.08, s * 0.20, cx + s * 0.18, s * 0.25, cx + s * 0.20, s * 0.40);
    bell.cubicTo(cx + s * 0.22, s * 0.50, cx + s * 0.22, s * 0.62, cx + s * 0.30, s * 0.70);
    bell.closeSubpath();
    QLinearGradient metal(cx - s * 0.3, 0, cx + s * 0.3, 0);
    metal.setColorAt(0, QColor(92, 70, 34));
    metal.setColorAt(0.35, QColor(150, 118, 60));
    metal.setColorAt(1, Deep);
    p.setPen(Qt::NoPen);
    p.setBrush(metal);
    p.drawPath(bell);
    p.setBrush(Deep);
    p.drawEllipse(QPointF(cx, s * 0.76), s * 0.075, s * 0.075);
    p.drawRoundedRect(QRectF(cx - s * 0.32, s * 0.67, s * 0.64, s * 0.06), s * 0.03, s * 0.03);
    p.setPen(QPen(Deep, qMax<qreal>(1.0, s * 0.05)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(cx, s * 0.17), s * 0.05, s * 0.04);
    if (s >= 32) {
        // A glint on the dome.
        p.setPen(QPen(QColor(255, 245, 215, 170), s * 0.035, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(cx - s * 0.14, s * 0.26, s * 0.18, s * 0.3), 100 * 16, 60 * 16);
    }
}

QIcon BellIcon() {
    QIcon icon;
    const qreal dpr = ScreenDpr();
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) {
        for (qreal scale : {1.0, dpr}) {
            if (scale != 1.0 && scale == dpr && dpr == 1.0) continue;
            const int px = qRound(s * scale);
            QPixmap pm(px, px);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            DrawBellIcon(p, px);
            p.end();
            icon.addPixmap(pm);
        }
    }
    return icon;
}

// ---- The hand cursor (MAO) ------------------------------------------------------------------

// A pointing hand in a 20 x 24 design grid, the tip of the index finger at (6, 1).
QPainterPath HandPath() {
    QPainterPath hand;
    auto add = [&hand](const QRectF& r, qreal radius) {
        QPainterPath part;
        part.addRoundedRect(r, radius, radius);
        hand = hand.united(part);
    };
    add(QRectF(4.5, 0.5, 3.5, 13), 1.75);   // index finger
    add(QRectF(7.5, 6.5, 3.5, 8), 1.75);    // middle finger
    add(QRectF(10.5, 7.5, 3.5, 8), 1.75);   // ring finger
    add(QRectF(13.5, 8.5, 3.5, 8), 1.75);   // little finger
    add(QRectF(4.5, 10.5, 12.5, 9.5), 3.0); // palm
    add(QRectF(6.0, 17.5, 9.5, 5), 1.0);    // wrist
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(-3.2, -1.6, 7.5, 3.4), 1.7, 1.7);
    QTransform t;
    t.translate(3.6, 13.2);
    t.rotate(40);
    hand = hand.united(t.map(thumb));
    return hand.simplified();
}

QCursor MakeHandCursor() {
    const qreal dpr = ScreenDpr();
    const int logical = 32;
    QPixmap pm(qRound(logical * dpr), qRound(logical * dpr));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    p.translate(0.5, 0.5);
    const QPainterPath hand = HandPath();
    p.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    // The creases between the folded fingers.
    p.setPen(QPen(Qt::black, 0.8));
    p.drawLine(QPointF(8.0, 9.8), QPointF(8.0, 12.6));
    p.drawLine(QPointF(11.0, 10.3), QPointF(11.0, 13.3));
    p.drawLine(QPointF(14.0, 11.0), QPointF(14.0, 14.0));
    p.end();
    pm.setDevicePixelRatio(dpr);
    return QCursor(pm, 6, 1);
}

} // namespace

QPixmap MainBackground() {
    return Background(Kind::Main, ScreenDpr());
}
QPixmap ListBackground() {
    return Background(Kind::List, ScreenDpr());
}
QPixmap ConfigBackground() {
    return Background(Kind::Config, ScreenDpr());
}
QPixmap ReminderBackground() {
    return Background(Kind::Reminder, ScreenDpr());
}
QPixmap MainBackground(qreal dpr) {
    return Background(Kind::Main, dpr);
}
QPixmap ListBackground(qreal dpr) {
    return Background(Kind::List, dpr);
}
QPixmap ConfigBackground(qreal dpr) {
    return Background(Kind::Config, dpr);
}
QPixmap ReminderBackground(qreal dpr) {
    return Background(Kind::Reminder, dpr);
}

QIcon TrayIcon() {
    auto& icon = TheCache().icon;
    if (!icon) icon = BellIcon();
    return *icon;
}

QIcon AppIcon() {
    return TrayIcon();
}

void DrawAppIcon(QPainter& painter, qreal size) {
    DrawBellIcon(painter, size);
}

QCursor HandCursor() {
    auto& hand = TheCache().hand;
    if (!hand) hand = MakeHandCursor();
    return *hand;
}

void SetHandCursor(QWidget* w) {
    if (w) w->setCursor(HandCursor());
}

void InstallFontSubstitutes() {
    // Where fontconfig already maps a family the substitute is never consulted; where it does
    // not, these metric-compatible families keep the layouts' text widths.
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("Tinos")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
}
