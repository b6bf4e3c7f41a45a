#pragma once
// The programs' artwork, drawn by code so it is sharp at any scale: window backgrounds with
// their outline (transparent outside), the close and expand marks, the tray and program icons,
// and the hand cursor (MAO) of every clickable control.
#include <QCursor>
#include <QIcon>

class QPainter;
#include <QPixmap>

class QWidget;

QPixmap MainBackground();     // 417 x 278, close mark at (384, 13, 22 x 22)
QPixmap ListBackground();     // 417 x 278, close mark at (384, 13, 22 x 22)
QPixmap ConfigBackground();   // 417 x 278, close mark at (384, 13, 22 x 22)
QPixmap ReminderBackground(); // 255 x 270, expand mark at (226, 180, 24 x 26)
// The same pictures for a given device pixel ratio (the ones above use the screen's).
QPixmap MainBackground(qreal dpr);
QPixmap ListBackground(qreal dpr);
QPixmap ConfigBackground(qreal dpr);
QPixmap ReminderBackground(qreal dpr);
QIcon TrayIcon();
QIcon AppIcon(); // the tray icon's bell, in every size up to 256
// Paints that bell into a square of the given side (the launcher's PNG and SVG icons).
void DrawAppIcon(QPainter& painter, qreal size);
QCursor HandCursor();
// Gives w (and nothing else) the hand cursor.
void SetHandCursor(QWidget* w);
// Font substitutions (Arial, Times New Roman, MS Sans Serif -> installed metric-compatible
// fonts); called once at program start.
void InstallFontSubstitutes();
