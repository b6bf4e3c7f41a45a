#include "importer/tq99import_main.h"
#include "platform/msgbox_qt.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::InstallWidgetMessageBoxes();
    return RunImport(app.arguments().mid(1));
}
