// Start and end of the reminder program.
#include "app/tq30_main.h"

#include "app/tq30_avisos.h"
#include "app/tq30_desktop.h"
#include "app/tq30_remote.h"
#include "controls/accessible.h"
#include "controls/artwork.h"
#include "platform/a11ybus.h"
#include "platform/activewindow.h"
#include "platform/display.h"
#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "platform/msgbox_qt.h"
#include "platform/termination.h"
#include "platform/translations.h"
#include "store/tq30_data.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const QString Title = QStringLiteral("Tavolim Quenar 3.0");

// Whether the platform Qt will pick has a screen to show on. Asked before the application
// object exists, which would otherwise abort with a message about plugins.
bool DisplayAvailable(int argc, char** argv) {
    QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) platforms = QString::fromLocal8Bit(argv[i + 1]);
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platforms.isEmpty()) return x11 || wayland;
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name == QLatin1String("xcb")) {
            if (x11) return true;
        } else if (name.startsWith(QLatin1String("wayland"))) {
            if (wayland) return true;
        } else {
            return true; // offscreen, vnc, eglfs...: no display variable needed
        }
    }
    return false;
}

// The program shows no hints anywhere.
class NoHints : public QObject {
public:
    using QObject::QObject;
    // The tray icon's tooltip, which tells how the sync goes, is the one exception.
    bool eventFilter(QObject* object, QEvent* event) override {
        return event->type() == QEvent::ToolTip && !object->inherits("QSystemTrayIconSys");
    }
};

// One tq30 per user; held from the start to the end of the program.
std::unique_ptr<platform::NamedMutex>& userLock() {
    static std::unique_ptr<platform::NamedMutex> lock;
    return lock;
}

void refuseToStart(const QString& why) {
    platform::MessageBox(nullptr,
                         why + QStringLiteral(" O Tavolim Quenar não será iniciado, para não "
                                              "arriscar os lembretes."),
                         Title,
                         platform::MB_OK | platform::MB_ICONERROR | platform::MB_SYSTEMMODAL);
}

} // namespace

bool StartProgram(const QStringList& arguments) {
    // A copy of this user runs (or the importer): it is asked to show itself. A lock that
    // can't be taken counts as a copy that runs.
    userLock() = std::make_unique<platform::NamedMutex>(platform::InstanceMutexName);
    if (userLock()->AlreadyExists()) {
        const bool failed = userLock()->Failed();
        const QString lockFile = platform::NamedMutex::LockFileFor(platform::InstanceMutexName);
        const QString why =
            QStringLiteral("Não foi possível verificar se o Tavolim Quenar já está "
                           "em execução (%1).")
                .arg(lockFile.isEmpty() ? userLock()->Reason()
                                        : lockFile + QStringLiteral(": ") + userLock()->Reason());
        userLock().reset();
        if (failed)
            refuseToStart(why);
        else
            AskRunningCopyToShow(arguments);
        return false;
    }
    // The store's own lock: every process that opens these files meets it, whatever its
    // environment. Held elsewhere, a copy started otherwise (or tq30-cmd) has the files.
    OpenStore();
    if (!HoldsStoreLock()) {
        const QString problem = StoreLockProblem();
        CloseStore();
        userLock().reset();
        if (!problem.isEmpty())
            refuseToStart(problem);
        else
            AskRunningCopyToShow(arguments);
        return false;
    }

    platform::SetApplicationTitle(Title);
    SetUpDesktopIdentity(); // before the first window: the launcher the windows belong to
    InstallFontSubstitutes();
    SetActiveWindowProbe(platform::DesktopActiveWindow); // an alarm leaves others' keyboard alone

    auto* main = new TformTQ30(arguments);
    SetStoreChangedHandler([] {
        RefreshListWindow();
        SyncAfterChange();
    });
    StartSync(main);
    StartDesktopNotices(main);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = main->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        main->move(frame.topLeft());
    }
    main->ShowAtStart();
    // The second launch of another store's tq30 finds this copy through the per-user lock.
    userLock()->WriteNote(StartCommandServer().toUtf8());
    return true;
}

void FinishProgram() {
    // First, while the windows are there: no notification server withdraws them by itself.
    WithdrawDesktopNotices();
    StopCommandServer();
    SetStoreChangedHandler({});
    // Open windows go without saving: every confirmed change is already on disk.
    for (QWidget* w : WindowInventory())
        if (w != formTQ30) delete w;
    delete formTQ30;
    if (ApplicationMinimized()) RestoreApplication(); // forget what the minimise remembered
    CloseStore();                                     // lets the store's lock go
    userLock().reset();
}

int RunProgram(int argc, char** argv) {
    platform::ChoosePlatformForProcess(argc, argv); // X11 through XWayland where it can
    if (!DisplayAvailable(argc, argv)) {
        std::fprintf(stderr,
                     "tq30: nenhuma tela gráfica disponível (DISPLAY e WAYLAND_DISPLAY vazias).\n"
                     "Inicie o Tavolim Quenar numa sessão gráfica.\n");
        return 1;
    }
    QApplication app(argc, argv);
    // Screen readers: our accounts of the controls from the first window on, and the bridge
    // turned on when one starts after the program.
    accessible::Install();
    platform::FollowAccessibilityBus(&app);
    platform::InstallQtTranslations();    // Qt's own dialogs in Portuguese, whatever the locale
    app.setQuitOnLastWindowClosed(false); // the program lives in the tray
    app.setWindowIcon(AppIcon());
    app.installEventFilter(new NoHints(&app));
    // Before the store, so that its failure to open the files is seen, not only printed.
    platform::InstallWidgetMessageBoxes();

    QStringList arguments = app.arguments();
    arguments.removeFirst();
    if (!StartProgram(arguments)) return 0;

    QObject::connect(formTQ30, &TformTQ30::programEnding, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, formTQ30, &TformTQ30::SessionEnding,
                     Qt::DirectConnection);
    // The session may end the process without another word once it has asked this: what is on
    // the desktop goes now.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &app, [] { WithdrawDesktopNotices(); },
        Qt::DirectConnection);
    // A kill, Ctrl+C or a hang-up ends it as "Encerrar" does (FinishProgram, after the loop).
    platform::OnTerminationSignal(&app, [] {
        if (formTQ30) formTQ30->SessionEnding();
        QCoreApplication::quit();
    });
    app.exec();
    FinishProgram();
    return 0;
}
