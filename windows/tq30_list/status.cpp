/*
 * Builds a fixed 262 by 47 pixel note that stays on top, filled by one centred label that starts
 * empty for the caller to write in; showing the note centres it on the screen.
 */
#include "windows/tq30_list/status.h"

#include "platform/msgbox.h"
#include "shell/tq30_shell.h"

#include <QLabel>
#include <QVBoxLayout>

TformStatus::TformStatus(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("formStatus"));
    // FormCreate
    setWindowTitle(platform::ApplicationTitle());
    setFixedSize(262, 47);
    lStatus = new QLabel(this);
    lStatus->setObjectName(QStringLiteral("lStatus"));
    lStatus->setAlignment(Qt::AlignCenter);
    lStatus->setGeometry(0, 0, 262, 47);
}

void TformStatus::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    CentreOnScreen(this);
}
