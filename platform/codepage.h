#pragma once
// Windows-1252, the code page of every stored text. Conversion happens only where text meets
// the user interface or the file system.
#include <QByteArray>
#include <QString>

namespace platform {

QString FromAnsi(const QByteArray& bytes);
// A character that Windows-1252 cannot hold becomes '?'.
QByteArray ToAnsi(const QString& text);
// The characters of a text that Windows-1252 lacks (ToAnsi stores them as '?'), each once, in
// order, separated by blanks; empty when it holds them all.
QString Unstorable(const QString& text);

} // namespace platform
