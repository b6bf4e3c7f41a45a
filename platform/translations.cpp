#include "platform/translations.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

namespace {

// Qt 6 asks for the names of file kinds ("Folder", "Drive"...) under a context of their own,
// QAbstractFileIconProvider, where qtbase_pt_BR still has them under the file dialog's: its
// folders read "Folder". Answered with the catalogue's own words from there.
class FileKindTexts : public QTranslator {
public:
    FileKindTexts(const QTranslator* base, QObject* parent) : QTranslator(parent), base_(base) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        return base_->translate("QFileDialog", source, disambiguation, n);
    }

private:
    const QTranslator* base_;
};

} // namespace

bool InstallQtTranslations() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    const QStringList folders{ProgramDir() + QStringLiteral("translations"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    const QTranslator* base = nullptr;
    for (const char* name : {"qtbase_pt_BR", "qtmultimedia_pt_BR"}) {
        for (const QString& folder : folders) {
            auto* translator = new QTranslator(app);
            if (translator->load(QLatin1String(name), folder) &&
                app->installTranslator(translator)) {
                if (QByteArray(name) == "qtbase_pt_BR") base = translator;
                break;
            }
            delete translator;
        }
    }
    if (!base) return false;
    app->installTranslator(new FileKindTexts(base, app));
    return true;
}

} // namespace platform
