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
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace davsync {

// Where a request stands, for how long it may go without a byte (SilenceAllowed).
enum class TPhase {
    Sending,   // connecting and writing the request, until the server has taken all of it
    Waiting,   // taken, no byte of the answer yet: the server is working it out
    Receiving, // the answer under way
};

struct TReply {
    int Status = 0; // HTTP status; 0 when there was no answer
    bool NetworkFailed = false;
    bool TimedOut = false;
    // TimedOut: where the request stood when it went silent too long, and the silence allowed
    // there; or Trickled: it moved, but under TLimits::SlowBytes in a TLimits::SlowMs.
    TPhase StalledIn = TPhase::Sending;
    qint64 StalledMs = 0;
    bool Trickled = false;
    bool TlsUntrusted = false;
    bool Insecure = false;  // refused before sending: plain http to another machine
    QByteArray Fingerprint; // TlsUntrusted: SHA-256 of the peer's certificate (hex)
    QString Subject;
    // TlsUntrusted: the certificate the user had accepted (TAccount::AcceptedCertificate), when
    // this is another one: it changed since it was trusted.
    QByteArray AcceptedFingerprint;
    QString NetworkError; // Qt's text, for the log of a failure
    int NetworkCode = 0;  // QNetworkReply::NetworkError of a failure without an answer
    QByteArray Body;
    QByteArray ETag;
    QByteArray Location;
    QUrl Url; // the URL finally answered (after redirects)
    // Stopped here (Status 0, nothing kept of the answer), in Portuguese: a redirect to another
    // server or out of the calendar, a deadline passed, an answer too large. Also beside a 401
    // whose challenge can't be answered (an unknown algorithm, a nonce refused ever again).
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

// Whether the answer to this request is worked out over the whole collection (a calendar-query,
// a sync-collection without a token, a PROPFIND of Depth 1 of the ETags): a server with many
// items, cold, may think for minutes before its first byte (Xandikos 0.2.8: 43 s at 50,000).
bool ThinksLong(const QByteArray& method, const QByteArray& body,
                const QList<QPair<QByteArray, QByteArray>>& headers);
// The first byte of such an answer is awaited this many silences (5 minutes as shipped).
constexpr int LongWaitFactor = 10;
// How long a request may go without moving a byte in phase, silenceMs being the ordinary limit:
// that everywhere, but LongWaitFactor times as long while a server thinks over a ThinksLong one.
qint64 SilenceAllowed(TPhase phase, bool thinksLong, qint64 silenceMs);
// When a ThinksLong request's wait is shown as the server preparing its answer.
qint64 PreparingNoticeMs(qint64 silenceMs);

// "host:port" of url (the scheme's default port when none): how the messages name a server.
QString ServerName(const QUrl& url);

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

// One challenge of WWW-Authenticate (RFC 7235): its scheme and its parameters, names in lower
// case, quoted values unquoted.
struct TChallenge {
    QByteArray Scheme;
    QList<QPair<QByteArray, QByteArray>> Params;
    QByteArray param(const QByteArray& name) const;
};
// Every challenge of the header values (several headers, or several challenges in one).
QList<TChallenge> ParseChallenges(const QList<QByteArray>& headers);

// A Digest challenge this program can answer (RFC 7616, qop=auth).
struct TDigestChallenge {
    QByteArray Realm;
    QByteArray Nonce;
    QByteArray Opaque;
    QByteArray Algorithm; // as the server wrote it; empty: MD5, and none is written back
    bool Sha256 = false;
    bool Session = false; // the -sess form
    bool Stale = false;   // the nonce sent was out of date, not the password wrong
};
// The strongest Digest challenge of those that can be answered (SHA-256 before MD5); none when
// there is none: *unsupported then names the Digest challenges refused ("SHA-512-256"), empty
// when the server asked for no Digest at all.
std::optional<TDigestChallenge> ChooseDigest(const QList<TChallenge>& challenges,
                                             QString* unsupported);
// The Authorization header answering c for one request; nc counts the requests on c.Nonce.
QByteArray DigestAuthorization(const TDigestChallenge& c, const QString& user,
                               const QString& password, const QByteArray& method,
                               const QByteArray& uri, quint32 nc, const QByteArray& cnonce);
// The request-target Qt writes on the request line for url (the uri Digest hashes).
QByteArray RequestTarget(const QUrl& url);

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
signals:
    // A ThinksLong request has waited PreparingNoticeMs for its answer: the server is preparing
    // it (once a request).
    void preparing(const QUrl& url);

private:
    // One request as asked, through its redirects and its answers to challenges.
    struct TAttempt {
        QByteArray Method;
        QUrl Url;
        QByteArray Body;
        QList<QPair<QByteArray, QByteArray>> Headers;
        Done OnDone;
        int Redirects = 0;
        int Challenged = 0; // 401s answered with a nonce that was not out of date
        int Stale = 0;      // 401s answered because the nonce was out of date
    };
    void sendOnce(TAttempt a);
    // A 401: true when the request went again with (new) Digest credentials.
    bool answerChallenge(const TAttempt& a, QNetworkReply* reply, const QByteArray& sentNonce,
                         TReply& r);
    void refuse(const QUrl& url, ErrorKind kind, const QString& why, const Done& done);
    bool fenced(const QUrl& url, QString* why) const;
    TAccount account_;
    QString password_;
    QByteArray basic_;
    // Once the server asked for Digest: every later request answers it at once, never Basic.
    std::optional<TDigestChallenge> digest_;
    quint32 nonceCount_ = 0; // requests sent on digest_->Nonce
    int timeoutMs_;
    TLimits limits_;
    QUrl fence_;
    QUrl origin_; // the first URL asked: no request leaves its server
    QElapsedTimer run_;
    QNetworkAccessManager* manager_;
    QList<QPointer<QNetworkReply>> replies_;
};

} // namespace davsync
