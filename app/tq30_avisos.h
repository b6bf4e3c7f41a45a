#pragma once
// The desktop's notifications beside the alarm windows (avisos/ decides, platform/ talks to the
// server): one per alarm window the check opens, one summary for a flood, withdrawn when the
// window is answered, closed or put off. Actions act on the window as its own controls would.
// Off while the setting says so (LoadDesktopNotifications, also set by tq30-cmd notificacoes).
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class QWidget;
class TformLembrete;
class TformTQ30;

namespace avisos {
class Planner;
struct Step;
} // namespace avisos
namespace platform {
class DesktopNotifications;
}

class TDesktopNotices : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotices(QObject* parent = nullptr);
    ~TDesktopNotices() override;

    // After a reminder check: the alarm windows it opened get their notification (or the
    // flood its summary). `waiting`: due reminders the check left without a window.
    void AfterCheck(int waiting);
    // The program ends (or the session): everything shown is withdrawn now, waiting for the
    // server's answers (each call within its timeout), since no server withdraws a program's
    // notifications when it ends. Windows still open get none again.
    void WithdrawAll();

private:
    void track(TformLembrete* window);
    void run(const std::vector<avisos::Step>& steps);
    void post(const avisos::Step& step);
    void invoked(uint id, const QString& key);
    static TformLembrete* alarmWindow(int32_t reminder);
    // What the server shows for us is noted in the private runtime folder as it changes, so
    // that the start after a crash or a kill closes what this process left (CloseLeftovers).
    void remember();
    void closeLeftovers();

    platform::DesktopNotifications* bus_ = nullptr;
    std::unique_ptr<avisos::Planner> planner_;
    QList<QPointer<TformLembrete>> tracked_;
    QString notePath_;             // empty: no private runtime folder, nothing noted
    std::map<uint, QString> from_; // id -> the server that gave it (DesktopNotifications::Server)
    QByteArray noted_;             // what the note holds now
};

// The file that notes the notifications shown by the tq30 of the store in `storeDir`: beside
// its command socket, in the private runtime folder. Empty when there is none.
QString DesktopNoticesNotePath(const QString& storeDir);
// Lines "BUSID NAME ID" (see DesktopNotifications::Server) to and from that file; lines that
// aren't are skipped.
QByteArray FormatNoticesNote(const std::map<uint, QString>& shown);
std::map<uint, QString> ParseNoticesNote(const QByteArray& note);

// At the program's end or the session's: TDesktopNotices::WithdrawAll, when there is one.
void WithdrawDesktopNotices();

// Made with the main window (its child), used by its reminder check.
void StartDesktopNotices(TformTQ30* main);
TDesktopNotices* DesktopNotices();
