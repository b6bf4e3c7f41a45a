#include "sync/dav.h"
#include "sync/address.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <QXmlStreamReader>

namespace davsync {

namespace {
const QString DavNs = QStringLiteral("DAV:");
const QString CalNs = QStringLiteral("urn:ietf:params:xml:ns:caldav");

// The href inside an element (current-user-principal, calendar-home-set): the first one.
QByteArray innerHref(QXmlStreamReader& x) {
    QByteArray href;
    const int depth = 1;
    int level = depth;
    while (level > 0 && !x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            ++level;
            if (x.name() == QLatin1String("href") && x.namespaceUri() == DavNs && href.isEmpty()) {
                href = x.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toUtf8();
                --level;
            }
        } else if (x.isEndElement()) {
            --level;
        }
    }
    return href;
}

int statusOf(const QString& line) {
    // "HTTP/1.1 200 OK"
    const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.size() >= 2 ? parts[1].toInt() : 0;
}

void readProp(QXmlStreamReader& x, TDavResponse& r) {
    // At <prop>: each child is a property.
    while (x.readNextStartElement()) {
        const QStringView name = x.name();
        const QStringView ns = x.namespaceUri();
        if (ns == DavNs && name == QLatin1String("getetag")) {
            r.ETag = x.readElementText().trimmed().toUtf8();
        } else if (ns == CalNs && name == QLatin1String("calendar-data")) {
            r.CalendarData = x.readElementText().toUtf8();
        } else if (ns == DavNs && name == QLatin1String("displayname")) {
            r.DisplayName = x.readElementText().trimmed();
        } else if (ns == DavNs && name == QLatin1String("resourcetype")) {
            while (x.readNextStartElement()) {
                if (x.namespaceUri() == DavNs && x.name() == QLatin1String("collection"))
                    r.IsCollection = true;
                if (x.namespaceUri() == CalNs && x.name() == QLatin1String("calendar"))
                    r.IsCalendar = true;
                x.skipCurrentElement();
            }
        } else if (ns == CalNs && name == QLatin1String("supported-calendar-component-set")) {
            while (x.readNextStartElement()) {
                if (x.name() == QLatin1String("comp"))
                    r.Components.append(
                        x.attributes().value(QLatin1String("name")).toUtf8().toUpper());
                x.skipCurrentElement();
            }
        } else if (ns == DavNs && name == QLatin1String("current-user-principal")) {
            r.PrincipalHref = innerHref(x);
        } else if (ns == CalNs && name == QLatin1String("calendar-home-set")) {
            r.HomeHref = innerHref(x);
        } else {
            x.skipCurrentElement();
        }
    }
}

QString megabytes(qint64 bytes) {
    return QString::number(std::max<qint64>(1, bytes / (1 << 20)));
}

QString tooLargeText(qint64 maxBytes) {
    return QStringLiteral("A resposta do servidor passou de %1 MB, mais que qualquer calendário: "
                          "a sincronização parou.")
        .arg(megabytes(maxBytes));
}

QString runDeadlineText(const TLimits& limits) {
    return QStringLiteral("A sincronização passou de %1 minuto(s) e parou.")
        .arg(std::max<qint64>(1, limits.RunMs / 60000));
}

TMultistatus refused(const QString& why) {
    TMultistatus out;
    out.Refused = why;
    return out;
}

} // namespace

bool SameOrigin(const QUrl& a, const QUrl& b) {
    const QString scheme = a.scheme().toLower();
    const int port = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(port) == b.port(port);
}

QByteArray WithoutDotSegments(const QByteArray& path) {
    // RFC 3986, 5.2.4, on whole segments: "." goes, ".." takes the one before with it.
    const QList<QByteArray> in = path.split('/');
    QList<QByteArray> out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QByteArray& seg = in[i];
        const bool last = i + 1 == in.size();
        if (seg == ".") {
            if (last) out.append(QByteArray());
        } else if (seg == "..") {
            if (out.size() > 1) out.removeLast();
            if (last) out.append(QByteArray());
        } else {
            out.append(seg);
        }
    }
    QByteArray joined = out.join('/');
    if (path.startsWith('/') && !joined.startsWith('/')) joined.prepend('/');
    return joined;
}

QByteArray HrefPath(const QUrl& base, const QByteArray& href) {
    // Tolerant: some servers write spaces or UTF-8 in hrefs unencoded.
    const QUrl u = QUrl::fromEncoded(href.trimmed(), QUrl::TolerantMode);
    if (!u.isValid()) return {};
    const QUrl abs = base.resolved(u);
    if (!SameOrigin(abs, base)) return {};
    // Decoded first: "%2e%2e" is ".." to the server as well.
    return WithoutDotSegments(
        QByteArray::fromPercentEncoding(abs.path(QUrl::FullyEncoded).toUtf8()));
}

bool Inside(const QByteArray& collectionPath, const QByteArray& path) {
    return path.size() > collectionPath.size() && path.startsWith(collectionPath) &&
           WithoutDotSegments(path) == path;
}

TMultistatus ReadMultistatus(const QByteArray& xml, const TLimits& limits) {
    TMultistatus out;
    QXmlStreamReader x(xml);
    if (!x.readNextStartElement() || x.name() != QLatin1String("multistatus") ||
        x.namespaceUri() != DavNs)
        return out;
    while (x.readNextStartElement()) {
        if (x.namespaceUri() == DavNs && x.name() == QLatin1String("sync-token")) {
            out.SyncToken = x.readElementText().trimmed().toUtf8();
            continue;
        }
        if (x.namespaceUri() != DavNs || x.name() != QLatin1String("response")) {
            x.skipCurrentElement();
            continue;
        }
        TDavResponse r;
        int firstPropstat = 0;
        while (x.readNextStartElement()) {
            if (x.namespaceUri() != DavNs) {
                x.skipCurrentElement();
            } else if (x.name() == QLatin1String("href")) {
                if (r.Href.isEmpty())
                    r.Href = x.readElementText().trimmed().toUtf8();
                else
                    x.skipCurrentElement();
            } else if (x.name() == QLatin1String("status")) {
                r.Status = statusOf(x.readElementText());
            } else if (x.name() == QLatin1String("propstat")) {
                TDavResponse props;
                int status = 0;
                while (x.readNextStartElement()) {
                    if (x.namespaceUri() == DavNs && x.name() == QLatin1String("prop"))
                        readProp(x, props);
                    else if (x.namespaceUri() == DavNs && x.name() == QLatin1String("status"))
                        status = statusOf(x.readElementText());
                    else
                        x.skipCurrentElement();
                }
                if (firstPropstat == 0 || status / 100 == 2) firstPropstat = status;
                if (status / 100 == 2) {
                    if (!props.ETag.isEmpty()) r.ETag = props.ETag;
                    if (!props.CalendarData.isEmpty()) r.CalendarData = props.CalendarData;
                    if (!props.DisplayName.isEmpty()) r.DisplayName = props.DisplayName;
                    r.IsCalendar |= props.IsCalendar;
                    r.IsCollection |= props.IsCollection;
                    if (!props.Components.isEmpty()) r.Components = props.Components;
                    if (!props.PrincipalHref.isEmpty()) r.PrincipalHref = props.PrincipalHref;
                    if (!props.HomeHref.isEmpty()) r.HomeHref = props.HomeHref;
                }
            } else {
                x.skipCurrentElement();
            }
        }
        if (r.Status == 0) r.Status = firstPropstat;
        if (r.CalendarData.size() > limits.ItemBytes)
            return refused(QStringLiteral("O servidor enviou um item de mais de %1 MB, maior que "
                                          "qualquer lembrete: a sincronização parou.")
                               .arg(megabytes(limits.ItemBytes)));
        if (r.Href.isEmpty()) continue;
        if (qsizetype(out.Responses.size()) >= limits.Items)
            return refused(QStringLiteral("O servidor enviou mais de %1 itens numa só resposta: a "
                                          "sincronização parou.")
                               .arg(limits.Items));
        out.Responses.push_back(std::move(r));
    }
    // After the answer only what XML allows after its root (blanks, comments): an answer with
    // anything glued to it is as damaged as a cut one.
    while (!x.atEnd())
        x.readNext();
    out.Ok = !x.hasError();
    return out;
}

bool NamesPrecondition(const QByteArray& body, const char* name) {
    QXmlStreamReader x(body);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String(name)) return true;
    }
    return false;
}

QByteArray TChallenge::param(const QByteArray& name) const {
    for (const auto& p : Params)
        if (p.first == name) return p.second;
    return {};
}

QList<TChallenge> ParseChallenges(const QList<QByteArray>& headers) {
    // challenge = scheme [ token68 / #auth-param ]: a token followed by '=' is a parameter of
    // the challenge before it, any other token begins the next challenge.
    QList<TChallenge> out;
    for (const QByteArray& h : headers) {
        const qsizetype n = h.size();
        qsizetype i = 0;
        bool inChallenge = false;
        auto isTokenChar = [](char c) {
            return c > ' ' && c < 127 && !QByteArray("\"(),/:;<=>?@[\\]{}").contains(c);
        };
        while (i < n) {
            const char c = h[i];
            if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (!isTokenChar(c)) {
                ++i; // stray character (a token68 padding): skipped
                continue;
            }
            const qsizetype start = i;
            while (i < n && isTokenChar(h[i]))
                ++i;
            const QByteArray token = h.mid(start, i - start);
            qsizetype j = i;
            while (j < n && (h[j] == ' ' || h[j] == '\t'))
                ++j;
            if (j < n && h[j] == '=' && inChallenge) {
                i = j + 1;
                while (i < n && (h[i] == ' ' || h[i] == '\t'))
                    ++i;
                QByteArray value;
                if (i < n && h[i] == '"') {
                    for (++i; i < n && h[i] != '"'; ++i) {
                        if (h[i] == '\\' && i + 1 < n) ++i;
                        value += h[i];
                    }
                    ++i; // the closing quote
                } else {
                    const qsizetype v = i;
                    while (i < n && isTokenChar(h[i]))
                        ++i;
                    value = h.mid(v, i - v);
                    // A token68 ("abc==") ends in '=' signs.
                    while (i < n && h[i] == '=')
                        ++i;
                }
                out.last().Params.append({token.toLower(), value});
            } else if (j < n && h[j] == '=') {
                i = j + 1; // a parameter before any scheme: nothing to attach it to
            } else {
                out.append(TChallenge{token, {}});
                inChallenge = true;
            }
        }
    }
    return out;
}

std::optional<TDigestChallenge> ChooseDigest(const QList<TChallenge>& challenges,
                                             QString* unsupported) {
    std::optional<TDigestChallenge> best;
    QStringList refused;
    for (const TChallenge& ch : challenges) {
        if (ch.Scheme.toLower() != "digest") continue;
        TDigestChallenge d;
        d.Realm = ch.param("realm");
        d.Nonce = ch.param("nonce");
        d.Opaque = ch.param("opaque");
        d.Algorithm = ch.param("algorithm");
        d.Stale = ch.param("stale").toLower() == "true";
        const QByteArray algorithm = d.Algorithm.isEmpty() ? "md5" : d.Algorithm.toLower();
        bool qopAuth = false;
        for (const QByteArray& q : ch.param("qop").split(','))
            qopAuth |= q.trimmed().toLower() == "auth";
        const bool known = algorithm == "md5" || algorithm == "md5-sess" ||
                           algorithm == "sha-256" || algorithm == "sha-256-sess";
        if (!known || !qopAuth || d.Nonce.isEmpty()) {
            QString what = QString::fromLatin1(d.Algorithm.isEmpty() ? "MD5" : d.Algorithm);
            if (known && !qopAuth) what += QStringLiteral(" sem qop=auth");
            if (known && qopAuth) what += QStringLiteral(" sem nonce");
            refused << what;
            continue;
        }
        d.Sha256 = algorithm.startsWith("sha-256");
        d.Session = algorithm.endsWith("-sess");
        // Stronger first, then the server's order; the plain form before its -sess one.
        auto rank = [](const TDigestChallenge& x) {
            return (x.Sha256 ? 2 : 0) + (x.Session ? 0 : 1);
        };
        if (!best || rank(d) > rank(*best)) best = d;
    }
    if (unsupported) *unsupported = best ? QString() : refused.join(QStringLiteral(", "));
    return best;
}

namespace {
QByteArray quoted(const QByteArray& value) {
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}
} // namespace

QByteArray DigestAuthorization(const TDigestChallenge& c, const QString& user,
                               const QString& password, const QByteArray& method,
                               const QByteArray& uri, quint32 nc, const QByteArray& cnonce) {
    const auto alg = c.Sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    auto h = [alg](const QByteArray& data) { return QCryptographicHash::hash(data, alg).toHex(); };
    QByteArray ha1 = h(user.toUtf8() + ':' + c.Realm + ':' + password.toUtf8());
    if (c.Session) ha1 = h(ha1 + ':' + c.Nonce + ':' + cnonce);
    const QByteArray ha2 = h(method + ':' + uri);
    const QByteArray count = QByteArray::number(nc, 16).rightJustified(8, '0');
    const QByteArray response =
        h(ha1 + ':' + c.Nonce + ':' + count + ':' + cnonce + ":auth:" + ha2);
    QByteArray out = "Digest username=" + quoted(user.toUtf8()) + ", realm=" + quoted(c.Realm) +
                     ", nonce=" + quoted(c.Nonce) + ", uri=" + quoted(uri);
    if (!c.Algorithm.isEmpty()) out += ", algorithm=" + c.Algorithm;
    out +=
        ", response=" + quoted(response) + ", qop=auth, nc=" + count + ", cnonce=" + quoted(cnonce);
    if (!c.Opaque.isEmpty()) out += ", opaque=" + quoted(c.Opaque);
    return out;
}

QByteArray RequestTarget(const QUrl& url) {
    // As QHttpNetworkRequest::uri() writes it.
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                                     QUrl::FullyEncoded | QUrl::RemoveScheme |
                                     QUrl::RemoveAuthority;
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

TDav::TDav(const TAccount& account, const QString& password, int timeoutMs, QObject* parent)
    : QObject(parent), account_(account), password_(password), timeoutMs_(timeoutMs),
      manager_(new QNetworkAccessManager(this)) {
    basic_ = "Basic " + (account.User + QLatin1Char(':') + password).toUtf8().toBase64();
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Challenges are answered here alone: Qt's own answer (and its cache of credentials) would
    // send the password wherever a 401 comes from. Nothing connected fills the authenticator,
    // so Qt hands the 401 over as it came.
    connect(manager_, &QNetworkAccessManager::authenticationRequired, this,
            [](QNetworkReply*, QAuthenticator*) {});
    run_.start();
}

void TDav::setLimits(const TLimits& limits) {
    limits_ = limits;
    run_.restart();
    // The run's deadline ends what is in flight too, not only what would start after it.
    QTimer::singleShot(std::chrono::milliseconds(limits.RunMs), this, [this] {
        const auto replies = replies_;
        for (const QPointer<QNetworkReply>& r : replies)
            if (r) {
                r->setProperty("tq30Refusal", runDeadlineText(limits_));
                r->abort();
            }
    });
}

void TDav::setFence(const QUrl& collection) {
    fence_ = collection;
    origin_ = collection;
}

bool TDav::fenced(const QUrl& url, QString* why) const {
    if (!origin_.isEmpty() && !SameOrigin(url, origin_)) {
        *why = QStringLiteral("O servidor em %1 mandou para %2, outro servidor: nada foi enviado "
                              "para lá (nem a senha).")
                   .arg(origin_.toDisplayString(), url.toDisplayString());
        return false;
    }
    if (fence_.isEmpty()) return true;
    QByteArray collection = HrefPath(fence_, fence_.path(QUrl::FullyEncoded).toUtf8());
    if (!collection.endsWith('/')) collection += '/';
    const QByteArray path = HrefPath(fence_, url.path(QUrl::FullyEncoded).toUtf8());
    if (path == collection || Inside(collection, path)) return true;
    *why = QStringLiteral("O endereço %1 fica fora do calendário %2: nada foi enviado para lá.")
               .arg(url.toDisplayString(), fence_.toDisplayString());
    return false;
}

void TDav::refuse(const QUrl& url, ErrorKind kind, const QString& why, const Done& done) {
    TReply r;
    r.Insecure = kind == ErrorKind::Insecure;
    r.NetworkError = why;
    r.Refusal = why;
    r.RefusalKind = kind;
    r.Url = url;
    QMetaObject::invokeMethod(
        this, [done, r] { done(r); }, Qt::QueuedConnection);
}

TDav::~TDav() {
    abortAll();
}

void TDav::abortAll() {
    const auto replies = replies_;
    replies_.clear();
    for (const QPointer<QNetworkReply>& r : replies)
        if (r) r->abort();
}

bool TDav::SafeToSend(const QUrl& url, QString* why) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme == QLatin1String("http")) {
        if (IsLoopbackHost(url.host())) return true;
        if (why)
            *why = QStringLiteral("O endereço %1 não é seguro (http sem criptografia): use "
                                  "https. A senha não foi enviada.")
                       .arg(url.toDisplayString());
        return false;
    }
    if (why)
        *why = QStringLiteral("Endereço de servidor inválido: %1 (use https://...).")
                   .arg(url.toDisplayString());
    return false;
}

void TDav::send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                const QList<QPair<QByteArray, QByteArray>>& headers, Done done) {
    TAttempt a;
    a.Method = method;
    a.Url = url;
    a.Body = body;
    a.Headers = headers;
    a.OnDone = std::move(done);
    sendOnce(std::move(a));
}

void TDav::sendOnce(TAttempt a) {
    const QUrl& url = a.Url;
    QString why;
    if (!SafeToSend(url, &why)) {
        refuse(url, ErrorKind::Insecure, why, a.OnDone);
        return;
    }
    if (origin_.isEmpty()) origin_ = url;
    if (!fenced(url, &why)) {
        refuse(url, ErrorKind::Server, why, a.OnDone);
        return;
    }
    if (run_.elapsed() >= limits_.RunMs) {
        refuse(url, ErrorKind::Network, runDeadlineText(limits_), a.OnDone);
        return;
    }
    QNetworkRequest req(url);
    QByteArray sentNonce;
    if (digest_) {
        const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                                  QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        req.setRawHeader("Authorization",
                         DigestAuthorization(*digest_, account_.User, password_, a.Method,
                                             RequestTarget(url), ++nonceCount_, cnonce));
        sentNonce = digest_->Nonce;
    } else {
        req.setRawHeader("Authorization", basic_);
    }
    req.setRawHeader("User-Agent", "TavolimQuenar/3.0");
    for (const auto& h : a.Headers)
        req.setRawHeader(h.first, h.second);
    if (!a.Body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setRawHeader("Content-Type", "application/xml; charset=utf-8");
    req.setTransferTimeout(timeoutMs_);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = manager_->sendCustomRequest(req, a.Method, a.Body);
    replies_.append(reply);
    // Silence is the transfer time-out's; these end a trickle and a flood.
    QTimer::singleShot(std::chrono::milliseconds(limits_.RequestMs), reply, [reply, this] {
        reply->setProperty("tq30Refusal",
                           QStringLiteral("O servidor levou mais de %1 minuto(s) num só pedido: a "
                                          "sincronização parou.")
                               .arg(std::max<qint64>(1, limits_.RequestMs / 60000)));
        reply->abort();
    });
    // A trickle too slow to be worth waiting for ends as a silent server does (the transfer
    // time-out, reset by every byte, never fires for it): at each SlowMs, the bytes moved since
    // the last look, both ways, must reach SlowBytes.
    struct TMoved {
        qint64 down = 0, up = 0, atLook = 0;
    };
    auto moved = std::make_shared<TMoved>();
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [moved](qint64 got, qint64) { moved->down = got; });
    connect(reply, &QNetworkReply::uploadProgress, reply,
            [moved](qint64 sent, qint64) { moved->up = sent; });
    auto* slow = new QTimer(reply);
    slow->setInterval(std::chrono::milliseconds(std::max<qint64>(1, limits_.SlowMs)));
    connect(slow, &QTimer::timeout, reply, [reply, moved, least = limits_.SlowBytes] {
        const qint64 now = moved->down + moved->up;
        if (now - moved->atLook < least) {
            reply->setProperty("tq30Slow", true);
            reply->abort();
        }
        moved->atLook = now;
    });
    slow->start();
    const qint64 maxBytes = limits_.AnswerBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, maxBytes](qint64 got, qint64 total) {
                if ((got > maxBytes || total > maxBytes) &&
                    !reply->property("tq30TooLarge").toBool()) {
                    reply->setProperty("tq30Refusal", tooLargeText(maxBytes));
                    reply->setProperty("tq30TooLarge", true);
                    reply->abort();
                }
            });
    auto untrusted = std::make_shared<std::pair<QByteArray, QString>>();
    const QByteArray accepted = account_.AcceptedCertificate;
    connect(reply, &QNetworkReply::sslErrors, reply,
            [reply, untrusted, accepted](const QList<QSslError>& errors) {
                const QSslCertificate cert = reply->sslConfiguration().peerCertificate();
                const QByteArray fp = cert.digest(QCryptographicHash::Sha256).toHex();
                // Only the errors of the certificate the user accepted, and only that one.
                bool onlyThat = !accepted.isEmpty() && fp == accepted;
                for (const QSslError& e : errors)
                    if (!e.certificate().isNull() && e.certificate() != cert) onlyThat = false;
                if (onlyThat) {
                    reply->ignoreSslErrors(errors);
                } else {
                    untrusted->first = fp;
                    untrusted->second = cert.subjectDisplayName();
                }
            });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, untrusted, accepted, a = std::move(a), sentNonce, maxBytes] {
                replies_.removeAll(reply);
                reply->deleteLater();
                const Done& done = a.OnDone;
                TReply r;
                r.Url = reply->url();
                // (Done before its progress was seen: the size is checked here too.)
                if (reply->bytesAvailable() > maxBytes) {
                    reply->setProperty("tq30Refusal", tooLargeText(maxBytes));
                    reply->setProperty("tq30TooLarge", true);
                }
                const QString refusal = reply->property("tq30Refusal").toString();
                if (!refusal.isEmpty()) {
                    r.Refusal = refusal;
                    r.NetworkError = refusal;
                    r.RefusalKind = reply->property("tq30TooLarge").toBool() ? ErrorKind::Server
                                                                             : ErrorKind::Network;
                    done(r);
                    return;
                }
                if (reply->property("tq30Slow").toBool()) { // even after its status line came
                    r.NetworkFailed = true;
                    r.TimedOut = true;
                    r.NetworkError = reply->errorString();
                    done(r);
                    return;
                }
                r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                r.Body = reply->readAll();
                r.ETag = reply->rawHeader("ETag");
                r.Location = reply->rawHeader("Location");
                const QNetworkReply::NetworkError err = reply->error();
                if (!untrusted->first.isEmpty()) {
                    r.TlsUntrusted = true;
                    r.Fingerprint = untrusted->first;
                    r.Subject = untrusted->second;
                    if (accepted != r.Fingerprint) r.AcceptedFingerprint = accepted;
                    r.Status = 0;
                } else if (r.Status == 0 && err != QNetworkReply::NoError) {
                    r.NetworkFailed = true;
                    r.TimedOut = err == QNetworkReply::TimeoutError ||
                                 err == QNetworkReply::OperationCanceledError;
                    r.NetworkError = reply->errorString();
                    r.NetworkCode = int(err);
                }
                if (r.Status == 401 && answerChallenge(a, reply, sentNonce, r)) return;
                if ((r.Status == 301 || r.Status == 302 || r.Status == 303 || r.Status == 307 ||
                     r.Status == 308) &&
                    !r.Location.isEmpty() && a.Redirects < 5) {
                    const QUrl next = reply->url().resolved(QUrl::fromEncoded(r.Location));
                    // Only within the same server (scheme, host and port) and the calendar:
                    // the password and the request go nowhere else.
                    QString why;
                    if (!SameOrigin(next, reply->url())) {
                        why = QStringLiteral("O servidor em %1 mandou para %2, outro servidor: "
                                             "nada foi enviado para lá (nem a senha).")
                                  .arg(reply->url().toDisplayString(), next.toDisplayString());
                    } else if (fenced(next, &why)) {
                        TAttempt again = a;
                        again.Url = next;
                        ++again.Redirects;
                        sendOnce(std::move(again));
                        return;
                    }
                    TReply refused;
                    refused.Url = reply->url();
                    refused.Refusal = why;
                    refused.NetworkError = why;
                    refused.RefusalKind = ErrorKind::Server;
                    done(refused);
                    return;
                }
                done(r);
            });
}

bool TDav::answerChallenge(const TAttempt& a, QNetworkReply* reply, const QByteArray& sentNonce,
                           TReply& r) {
    // Only the server the password was meant for is answered.
    if (origin_.isEmpty() || !SameOrigin(reply->url(), origin_)) return false;
    QList<QByteArray> headers;
    for (const auto& h : reply->rawHeaderPairs())
        if (h.first.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0) headers.append(h.second);
    QString unsupported;
    const std::optional<TDigestChallenge> c = ChooseDigest(ParseChallenges(headers), &unsupported);
    if (!c) {
        if (!unsupported.isEmpty()) {
            r.Refusal = QStringLiteral("O servidor em %1 pede uma autenticação Digest que este "
                                       "programa não sabe fazer (%2; só MD5 e SHA-256, com "
                                       "qop=auth): confira com quem cuida do servidor.")
                            .arg(origin_
                                     .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                               QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                     .toDisplayString(),
                                 unsupported);
            r.NetworkError = r.Refusal;
            r.RefusalKind = ErrorKind::Auth;
        }
        return false; // a plain 401 tells a wrong password
    }
    // The nonce just answered came back, or a fresh one was already refused: the password is
    // wrong. An out-of-date nonce is answered again, a few times at most.
    if (c->Nonce == sentNonce && !sentNonce.isEmpty()) return false;
    TAttempt again = a;
    if (c->Stale && !sentNonce.isEmpty()) {
        if (++again.Stale > 3) {
            r.Refusal = QStringLiteral("O servidor em %1 recusou como vencida cada resposta à "
                                       "senha (Digest stale), sem aceitar nenhuma: tente de novo "
                                       "mais tarde e, se continuar, fale com quem cuida do "
                                       "servidor.")
                            .arg(origin_.toDisplayString());
            r.NetworkError = r.Refusal;
            r.RefusalKind = ErrorKind::Server;
            return false;
        }
    } else if (++again.Challenged > 1) {
        return false;
    }
    if (!digest_ || digest_->Nonce != c->Nonce) nonceCount_ = 0;
    digest_ = c;
    again.Url = reply->url();
    sendOnce(std::move(again));
    return true;
}

} // namespace davsync
