#pragma once
// WebDAV/CalDAV requests through QNetworkAccessManager and the multistatus answers read with
// QXmlStreamReader.
#include "sync/tq30_sync.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace davsync {

struct TReply {
    int Status = 0; // HTTP status; 0 when there was no answer
    bool NetworkFailed = false;
    bool TimedOut = false;
    bool TlsUntrusted = false;
    bool Insecure = false;  // refused before sending: plain http to another machine
    QByteArray Fingerprint; // TlsUntrusted: SHA-256 of the peer's certificate (hex)
    QString Subject;
    QString NetworkError; // Qt's text, for the log of a failure
    int NetworkCode = 0;  // QNetworkReply::NetworkError of a failure without an answer
    QByteArray Body;
    QByteArray ETag;
    QByteArray Location;
    QUrl Url; // the URL finally answered (after redirects)
    // Stopped here (Status 0, nothing kept of the answer), in Portuguese: a redirect to another
    // server or out of the calendar, a deadline passed, an answer too large.
    QString Refusal;
    ErrorKind RefusalKind = ErrorKind::None;
};

// One response of a multistatus.
struct TDavResponse {
    QByteArray Href; // as the server wrote it
    int Status = 0;  // the response's own status, else its first propstat's (200 when found)
    QByteArray ETag; // without surrounding quotes removed: the header's exact form
    QByteArray CalendarData;
    QString DisplayName;
    bool IsCalendar = false;
    bool IsCollection = false;
    QList<QByteArray> Components; // supported-calendar-component-set; empty: not stated
    QByteArray PrincipalHref;
    QByteArray HomeHref;
};

struct TMultistatus {
    bool Ok = false; // a multistatus was read
    std::vector<TDavResponse> Responses;
    QByteArray SyncToken;
    QString Refused; // past a limit (Ok false): why, in Portuguese
};
// Reading stops, refused, past limits.Items responses or an item past limits.ItemBytes.
TMultistatus ReadMultistatus(const QByteArray& xml, const TLimits& limits = {});

// Whether two URLs share scheme, host and port (the default port of the scheme when none).
bool SameOrigin(const QUrl& a, const QUrl& b);
// The path an href names, percent-decoded and with its dot-segments removed (as the server will
// take it), when it names something on base's server; empty otherwise.
QByteArray HrefPath(const QUrl& base, const QByteArray& href);
// A decoded path with its dot-segments removed ("/a/./b/../c" -> "/a/c").
QByteArray WithoutDotSegments(const QByteArray& path);
// Whether a decoded path lies strictly inside the collection path (decoded, ending in '/'),
// once its dot-segments are removed.
bool Inside(const QByteArray& collectionPath, const QByteArray& path);

// Whether the body of an error answer names a precondition (e.g. "valid-sync-token").
bool NamesPrecondition(const QByteArray& body, const char* name);

class TDav : public QObject {
    Q_OBJECT
public:
    TDav(const TAccount& account, const QString& password, int timeoutMs, QObject* parent);
    ~TDav() override;
    using Done = std::function<void(const TReply&)>;
    // headers: pairs of name and value. Redirects are followed (up to 5), keeping the method.
    void send(const QByteArray& method, const QUrl& url, const QByteArray& body,
              const QList<QPair<QByteArray, QByteArray>>& headers, Done done);
    void abortAll();
    // Deadlines and the answer's size (from now on: the run's deadline counts from here).
    void setLimits(const TLimits& limits);
    // Requests (and redirects) only to this collection and what lies inside it; unset: anywhere
    // on the server first asked.
    void setFence(const QUrl& collection);
    // Refuses (with a message) a password over plain http to anything but a loopback address.
    static bool SafeToSend(const QUrl& url, QString* why);

private:
    void sendOnce(const QByteArray& method, const QUrl& url, const QByteArray& body,
                  const QList<QPair<QByteArray, QByteArray>>& headers, Done done, int redirects);
    void refuse(const QUrl& url, ErrorKind kind, const QString& why, const Done& done);
    bool fenced(const QUrl& url, QString* why) const;
    TAccount account_;
    QByteArray authorization_;
    int timeoutMs_;
    TLimits limits_;
    QUrl fence_;
    QUrl origin_; // the first URL asked: no request leaves its server
    QElapsedTimer run_;
    QNetworkAccessManager* manager_;
    QList<QPointer<QNetworkReply>> replies_;
};

} // namespace davsync
