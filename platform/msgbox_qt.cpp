#include "platform/msgbox_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>

namespace platform {

namespace {

// Qt asks the window manager to activate a modal window as it maps it, which takes the keyboard
// from the program the user is typing in. A box shown as its request says is mapped while it is
// not modal yet, then blocks the program's other windows as a modal box does, until it hides.
void BlockOtherWindows(QMessageBox& box) {
    QWindow* window = box.windowHandle();
    if (!window || !box.isVisible() || window->isModal()) return;
    window->setModality(Qt::ApplicationModal);
    QGuiApplicationPrivate::showModalWindow(window);
}

} // namespace

int ShowWidgetMessageBox(const MessageBoxRequest& r) {
    const QPointer<QWidget> owner =
        r.owner && r.owner->isWidgetType() ? static_cast<QWidget*>(r.owner)->window() : nullptr;
    // The box is no Qt child of its owner: an owner closed while the box is up (a restore closes
    // every reminder window, the list's delete the deleted reminder's) is deleted inside the
    // box's own event loop, and would take the box with it. The box goes with its owner
    // instead, answering as Esc.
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
    // Task-modal or system-modal: the whole program waits. A box that is shown as the request
    // says becomes modal once it is on screen (BlockOtherWindows).
    box.setWindowModality(r.show ? Qt::NonModal : Qt::ApplicationModal);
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
    if (r.show) {
        const bool behindAnother = QApplication::activeModalWidget() != nullptr;
        r.show(&box);
        // Behind another box (held greyed out until that one goes), it blocks nothing: were it
        // modal, neither could be answered.
        if (!behindAnother) BlockOtherWindows(box);
    }
    box.exec(); // shows the box, or only waits for one already up
    if (!yesNo) return IDOK;
    return yes && box.clickedButton() == yes ? IDYES : IDNO;
}

void InstallWidgetMessageBoxes() {
    SetMessageBoxHandler(ShowWidgetMessageBox);
}

} // namespace platform
