/*
 * Widens the columns of Qt's file dialogs until their headers fit. A filter on the application
 * object sees the events of other objects, picks out file dialogs being shown and queues a fitting
 * for each; the fitting itself can also be called directly for one dialog.
 */
#include "platform/filedialogs.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace platform {

namespace {

// Watches the application's windows for a file dialog being shown. Fitted once its layout has
// run (the view's width is known then), before the user can look.
class FileDialogFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog) return false;
        // The dialog is the timer's context object, so the call is dropped if the dialog is
        // destroyed first.
        QTimer::singleShot(0, dialog, [d = QPointer<QFileDialog>(dialog)] {
            if (d) FitFileDialogColumns(*d);
        });
        return false;
    }
};

constexpr const char* FitterName = "tq_FileDialogFitter";

} // namespace

void FitFileDialogs() {
    QCoreApplication* app = QCoreApplication::instance();
    // The filter is found again by its object name among the application's children, which keeps a
    // second one from being installed.
    if (!app || app->findChild<QObject*>(QLatin1String(FitterName), Qt::FindDirectChildrenOnly))
        return;
    auto* fitter = new FileDialogFitter(app);
    fitter->setObjectName(QLatin1String(FitterName));
    app->installEventFilter(fitter);
}

void FitFileDialogColumns(QFileDialog& dialog) {
    for (QTreeView* view : dialog.findChildren<QTreeView*>()) {
        QHeaderView* header = view->header();
        int added = 0, total = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const int need = header->sectionSizeHint(c);
            if (header->sectionSize(c) < need) {
                added += need - header->sectionSize(c);
                header->resizeSection(c, need);
            }
            total += header->sectionSize(c);
        }
        constexpr int name = 0; // QFileSystemModel's first column
        // Where no column was widened, the name column keeps its width even if the view is too
        // narrow.
        if (added == 0 || header->isSectionHidden(name)) continue;
        // Takes back no more than was added. With 40 added and a total of 520 in a viewport of
        // 500, `over` is 20; a name column with 15 to spare then shrinks by 15 only.
        const int over = std::min(added, total - view->viewport()->width());
        const int spare = header->sectionSize(name) - header->sectionSizeHint(name);
        if (over > 0 && spare > 0)
            header->resizeSection(name, header->sectionSize(name) - std::min(over, spare));
    }
}

} // namespace platform
