#pragma once
// The desktop's notifications (org.freedesktop.Notifications on the session bus). Every call
// is asynchronous and fails quietly: with no server, a server that refuses or one that never
// answers, the caller learns only that nothing was shown (an id of 0).
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

namespace platform {

struct DesktopNotification {
    QString summary; // plain text; marked up for the server as it needs
    QString body;
    QList<QPair<QString, QString>> actions; // key, label; "default" is the click on the bubble
    QImage icon;                            // sent as image-data when not null
    QString iconName;                       // the installed theme icon's name
    QString desktopEntry;                   // the launcher's name without ".desktop"
    uint replaces = 0;                      // a notification of ours to replace in place
};

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);

    // Posts `n`, asking the server for no sound of its own (the program plays its alarm).
    // Actions are sent only where the server offers them. `done` gets the server's id, or 0.
    void Notify(const DesktopNotification& n, std::function<void(uint)> done);
    void Close(uint id);

signals:
    void actionInvoked(uint id, const QString& key);
    void closed(uint id, uint reason);

private slots:
    void onActionInvoked(uint id, const QString& key);
    void onClosed(uint id, uint reason);
};

} // namespace platform
