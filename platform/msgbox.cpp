/*
 * Passes every box, error reports included, to one process-wide handler, and answers from the
 * flags without waiting when none is set.
 */
#include "platform/msgbox.h"

#include <cstdio>

namespace platform {
namespace {
// Built on first use, so it exists even for a caller running during static initialisation.
MessageBoxHandler& handler() {
    static MessageBoxHandler h;
    return h;
}
QString& title() {
    static QString t;
    return t;
}
} // namespace

int MessageBox(QObject* owner, const QString& text, const QString& caption, unsigned flags) {
    return MessageBox({owner, text, caption, flags});
}

int MessageBox(const MessageBoxRequest& request) {
    if (handler()) return handler()(request);
    std::fprintf(stderr, "%s: %s\n", qPrintable(request.caption), qPrintable(request.text));
    // 0x0104 masks to type 0x0004 and default 0x0100, giving IDNO; plain 0x0004 gives IDYES.
    if ((request.flags & MB_TYPEMASK) == MB_YESNO)
        return (request.flags & MB_DEFMASK) == MB_DEFBUTTON2 ? IDNO : IDYES;
    return IDOK;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler h) {
    // Moved out before the slot is overwritten; empty if none was set, and passing it back
    // restores that state.
    MessageBoxHandler old = std::move(handler());
    handler() = std::move(h);
    return old;
}

const QString& ApplicationTitle() {
    return title();
}
void SetApplicationTitle(const QString& t) {
    title() = t;
}

void ShowErrorReport(const QString& text) {
    QString t = text;
    // An empty text becomes "." and "Erro!" becomes "Erro!.".
    if (!t.endsWith(QLatin1Char('.'))) t += QLatin1Char('.');
    MessageBox(nullptr, t, ApplicationTitle(), MB_OK | MB_ICONERROR);
}

} // namespace platform
