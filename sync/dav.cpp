#include "sync/dav.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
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

} // namespace

TMultistatus ReadMultistatus(const QByteArray& xml) {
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
        if (!r.Href.isEmpty()) out.Responses.push_back(std::move(r));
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

TDav::TDav(const TAccount& account, const QString& password, int timeoutMs, QObject* parent)
    : QObject(parent), account_(account), timeoutMs_(timeoutMs),
      manager_(new QNetworkAccessManager(this)) {
    authorization_ = "Basic " + (account.User + QLatin1Char(':') + password).toUtf8().toBase64();
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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
        const QString host = url.host();
        QHostAddress address(host);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
            (!address.isNull() && address.isLoopback()))
            return true;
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
    sendOnce(method, url, body, headers, std::move(done), 0);
}

void TDav::sendOnce(const QByteArray& method, const QUrl& url, const QByteArray& body,
                    const QList<QPair<QByteArray, QByteArray>>& headers, Done done, int redirects) {
    QString why;
    if (!SafeToSend(url, &why)) {
        TReply r;
        r.Insecure = true;
        r.NetworkError = why;
        r.Url = url;
        QMetaObject::invokeMethod(
            this, [done, r] { done(r); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest req(url);
    req.setRawHeader("Authorization", authorization_);
    req.setRawHeader("User-Agent", "TavolimQuenar/3.0");
    for (const auto& h : headers)
        req.setRawHeader(h.first, h.second);
    if (!body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setRawHeader("Content-Type", "application/xml; charset=utf-8");
    req.setTransferTimeout(timeoutMs_);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = manager_->sendCustomRequest(req, method, body);
    replies_.append(reply);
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
            [this, reply, untrusted, method, body, headers, done, redirects] {
                replies_.removeAll(reply);
                reply->deleteLater();
                TReply r;
                r.Url = reply->url();
                r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                r.Body = reply->readAll();
                r.ETag = reply->rawHeader("ETag");
                r.Location = reply->rawHeader("Location");
                const QNetworkReply::NetworkError err = reply->error();
                if (!untrusted->first.isEmpty()) {
                    r.TlsUntrusted = true;
                    r.Fingerprint = untrusted->first;
                    r.Subject = untrusted->second;
                    r.Status = 0;
                } else if (r.Status == 0 && err != QNetworkReply::NoError) {
                    r.NetworkFailed = true;
                    r.TimedOut = err == QNetworkReply::TimeoutError ||
                                 err == QNetworkReply::OperationCanceledError;
                    r.NetworkError = reply->errorString();
                    r.NetworkCode = int(err);
                }
                if ((r.Status == 301 || r.Status == 302 || r.Status == 303 || r.Status == 307 ||
                     r.Status == 308) &&
                    !r.Location.isEmpty() && redirects < 5) {
                    const QUrl next = reply->url().resolved(QUrl::fromEncoded(r.Location));
                    // Only within the same server: the password goes nowhere else.
                    if (next.host() == reply->url().host() &&
                        next.scheme() == reply->url().scheme()) {
                        sendOnce(method, next, body, headers, done, redirects + 1);
                        return;
                    }
                }
                done(r);
            });
}

} // namespace davsync
