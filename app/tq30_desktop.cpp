#include "app/tq30_desktop.h"

#include <QGuiApplication>

QString DesktopFileNameFor(const platform::DataFolders& folders) {
    // Portable: the reminders are kept in the shipped files' own dados/.
    if (folders.storeDir == folders.shippedRoot + QStringLiteral("dados/"))
        return QStringLiteral("tavolim-quenar");
    return QStringLiteral("br.com.ostrel.TavolimQuenar3");
}

void SetUpDesktopIdentity() {
    QGuiApplication::setDesktopFileName(DesktopFileNameFor(platform::FindDataFolders()));
}
