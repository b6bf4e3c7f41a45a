#pragma once
// The desktop's notifications beside the alarm windows (avisos/ decides, platform/ talks to the
// server): one per alarm window the check opens, one summary for a flood, withdrawn when the
// window is answered, closed or put off. Actions act on the window as its own controls would.
// Off while the setting says so (LoadDesktopNotifications, also set by tq30-cmd notificacoes).
#include <QObject>
#include <QPointer>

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

private:
    void track(TformLembrete* window);
    void run(const std::vector<avisos::Step>& steps);
    void post(const avisos::Step& step);
    void invoked(uint id, const QString& key);
    static TformLembrete* alarmWindow(int32_t reminder);

    platform::DesktopNotifications* bus_ = nullptr;
    std::unique_ptr<avisos::Planner> planner_;
    QList<QPointer<TformLembrete>> tracked_;
};

// Made with the main window (its child), used by its reminder check.
void StartDesktopNotices(TformTQ30* main);
TDesktopNotices* DesktopNotices();
