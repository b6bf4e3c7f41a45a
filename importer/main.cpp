#include "app/tq30_desktop.h"
#include "importer/tq99import_main.h"
#include "platform/display.h"
#include "platform/msgbox_qt.h"
#include "platform/translations.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::ChoosePlatformForProcess(argc, argv);
    QApplication app(argc, argv);
    platform::InstallQtTranslations();
    platform::InstallWidgetMessageBoxes();
    SetUpDesktopIdentity(); // the reminder program's launcher: its name and icon on the desktop
    return RunImport(app.arguments().mid(1));
}
