#include "platform/msgbox_qt.h"

#include <QMessageBox>
#include <QPushButton>

namespace platform {

int ShowWidgetMessageBox(const MessageBoxRequest& r) {
    QWidget* owner = qobject_cast<QWidget*>(r.owner);
    QMessageBox box(owner);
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
    // Task-modal: the whole program waits. System-modal: also stays above every other window.
    box.setWindowModality(Qt::ApplicationModal);
    if ((r.flags & MB_MODEMASK) == MB_SYSTEMMODAL || !owner)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, (r.flags & MB_MODEMASK) == MB_SYSTEMMODAL);

    if ((r.flags & MB_TYPEMASK) == MB_YESNO) {
        QPushButton* yes = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
        box.setDefaultButton((r.flags & MB_DEFMASK) == MB_DEFBUTTON2 ? no : yes);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? IDYES : IDNO;
    }
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return IDOK;
}

void InstallWidgetMessageBoxes() {
    SetMessageBoxHandler(ShowWidgetMessageBox);
}

} // namespace platform
