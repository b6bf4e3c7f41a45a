#include "platform/msgbox_qt.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

namespace platform {

int ShowWidgetMessageBox(const MessageBoxRequest& r) {
    const QPointer<QWidget> owner =
        r.owner && r.owner->isWidgetType() ? static_cast<QWidget*>(r.owner)->window() : nullptr;
    // The box is no Qt child of its owner: an owner closed while the box is up (a restore or the
    // list's delete closes every reminder window) is deleted inside the box's own event loop,
    // and would take the box with it. The box goes with its owner instead, answering as Esc.
    QMessageBox box;
    box.setWindowTitle(r.caption);
    box.setText(r.text);
    switch (r.flags & MB_ICONMASK) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // Task-modal or system-modal: the whole program waits.
    box.setWindowModality(Qt::ApplicationModal);
    // A title and a close box (which answers as Esc), never minimise or maximise. System-modal
    // boxes also stay above every other window.
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if ((r.flags & MB_MODEMASK) == MB_SYSTEMMODAL) flags |= Qt::WindowStaysOnTopHint;
    // After the modality, which sets the flags of a plain dialog again.
    box.setWindowFlags(flags);
    if (owner) {
        // Kept above its owner by the window manager, as a child window would be.
        box.winId();
        if (QWindow* ownerWindow = owner->windowHandle())
            box.windowHandle()->setTransientParent(ownerWindow);
        QObject::connect(owner, &QObject::destroyed, &box, [&box] { box.reject(); });
    }

    const bool yesNo = (r.flags & MB_TYPEMASK) == MB_YESNO;
    QPushButton* yes = nullptr;
    if (yesNo) {
        yes = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
        box.setDefaultButton((r.flags & MB_DEFMASK) == MB_DEFBUTTON2 ? no : yes);
        box.setEscapeButton(no);
    } else {
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    box.exec();
    if (!yesNo) return IDOK;
    return yes && box.clickedButton() == yes ? IDYES : IDNO;
}

void InstallWidgetMessageBoxes() {
    SetMessageBoxHandler(ShowWidgetMessageBox);
}

} // namespace platform
