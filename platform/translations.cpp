/*
 * Tries each Qt catalogue in two folders in turn and installs the first copy that loads, leaving
 * the translators to the application object.
 */
#include "platform/translations.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

bool InstallQtTranslations() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    const QStringList folders{ProgramDir() + QStringLiteral("translations"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    bool base = false;
    for (const char* name : {"qtbase_pt_BR", "qtmultimedia_pt_BR"}) {
        for (const QString& folder : folders) {
            auto* translator = new QTranslator(app);
            if (translator->load(QLatin1String(name), folder) &&
                app->installTranslator(translator)) {
                // Only the base catalogue counts for the result: multimedia alone still returns
                // false.
                base = base || QByteArray(name) == "qtbase_pt_BR";
                break;
            }
            // A failed one would otherwise stay as the application's child until exit.
            delete translator;
        }
    }
    return base;
}

} // namespace platform
