#pragma once
// The desktop's notifications (org.freedesktop.Notifications on the session bus). Every call
// is asynchronous and fails quietly: with no server, a server that refuses or one that never
// answers, the caller learns only that nothing was shown (an id of 0).
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <QPointer>

#include <functional>

class QDBusPendingCall;
class QDBusPendingCallWatcher;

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

    // The server that answered the last post: the bus's own id and the server's unique name on
    // it, which no other bus or server instance ever has (ids of one server mean nothing to
    // another). Empty before a post was answered.
    QString Server() const { return server_; }
    // Closes `ids`, posted by an earlier process of ours, only if `server` still serves.
    void CloseLeftovers(const QString& server, const QList<uint>& ids);
    // Waits (each call within its own timeout) until every post and question is answered and
    // its answer handled, also the calls those answers make, then until the bus holds every
    // close sent: at the program's end nothing is left unsent.
    void Settle();

signals:
    void actionInvoked(uint id, const QString& key);
    void closed(uint id, uint reason);

private slots:
    void onActionInvoked(uint id, const QString& key);
    void onClosed(uint id, uint reason);

private:
    QDBusPendingCallWatcher* watch(const QDBusPendingCall& call);
    void send(const DesktopNotification& n, const QStringList& capabilities,
              std::function<void(uint)> done);
    // Tells `then` who serves now (as Server() names it; empty: nobody, or not known).
    void whoServes(std::function<void(const QString&)> then);

    QString busId_;
    QString server_;
    QList<QPointer<QDBusPendingCallWatcher>> inFlight_; // calls whose answers matter
    bool closesSent_ = false;                           // since the last Settle
};

} // namespace platform
