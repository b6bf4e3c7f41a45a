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

#include <array>
#include <cstring>

namespace davsync {

namespace {
const QString DavNs = QStringLiteral("DAV:");
const QString CalNs = QStringLiteral("urn:ietf:params:xml:ns:caldav");

// ---- Long texts past the reader ----------------------------------------------------------
//
// QXmlStreamReader takes an answer's text a character at a time, and copies it thrice (into
// UTF-16, into its text, into readElementText's string) before we make it UTF-8 again: two
// thirds of its 90 ms on the 8 MB of a first download of 10,000 items. Nearly all of that text
// is calendar data a server wrote plainly, which the reader gives back as its bytes with their
// line ends made LF (XML 1.0, 2.11). So such a text, inside the root element, is taken out
// before the reader sees the answer: a processing instruction of a name the answer doesn't hold
// stands in its place (the reader skips instructions wherever a text may be), and the text is
// put back where the reader reports it, copied once. What the reader might read otherwise stays
// for it: a text with a reference (&), "]]>", bytes that are not UTF-8 or not characters XML
// allows, a short one, and every answer in another encoding or with a DOCTYPE.

// Texts taken out of an answer, the instruction standing for each named Target.
struct TTaken {
    QByteArray Xml; // the answer with them taken out; empty: none taken
    QByteArray Target;
    std::vector<QByteArray> Texts;
};

// Shorter texts stay for the reader (hrefs, ETags, names, blanks between elements).
constexpr qsizetype MinTaken = 256;

// The bytes plainText looks at twice: control characters but tab and LF, '&', ']' (of "]]>"),
// and the lead bytes of U+FFFE, U+FFFF and of surrogates.
constexpr auto Special = [] {
    std::array<bool, 256> out{};
    for (int c = 0; c < 0x20; ++c)
        out[size_t(c)] = c != '\t' && c != '\n';
    for (const uchar c : {uchar('&'), uchar(']'), uchar(0xED), uchar(0xEF)})
        out[c] = true;
    return out;
}();

// t as the reader gives it back, when it gives back a text of those bytes: line ends made LF.
// Null when the reader reads it otherwise.
QByteArray plainText(QByteArrayView t) {
    if (!t.isValidUtf8()) return {};
    QByteArray out(t.size(), Qt::Uninitialized);
    char* o = out.data();
    const auto* b = reinterpret_cast<const uchar*>(t.data());
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n;) {
        qsizetype j = i;
        while (j < n && !Special[b[j]])
            ++j;
        memcpy(o, b + i, size_t(j - i));
        o += j - i;
        if (j == n) break;
        const uchar c = b[j];
        i = j + 1;
        if (c == '\r') {
            *o++ = '\n';
            if (i < n && b[i] == '\n') ++i;
            continue;
        }
        if (c < 0x20 || c == '&') return {};
        if (c == ']' && j + 2 < n && b[j + 1] == ']' && b[j + 2] == '>') return {};
        // U+FFFE and U+FFFF are no characters of XML; surrogates no UTF-8.
        if (c == 0xEF && j + 2 < n && b[j + 1] == 0xBF && (b[j + 2] == 0xBE || b[j + 2] == 0xBF))
            return {};
        if (c == 0xED && j + 1 < n && b[j + 1] >= 0xA0) return {};
        *o++ = char(c);
    }
    out.truncate(o - out.constData());
    return out;
}

// Whether the answer is UTF-8 (its XML declaration names no other encoding; no other byte
// order mark); at: where what follows its declaration begins.
bool utf8Answer(QByteArrayView xml, qsizetype& at) {
    at = 0;
    if (!xml.isEmpty() && (uchar(xml[0]) == 0xFE || uchar(xml[0]) == 0xFF || xml[0] == 0))
        return false; // (UTF-16 or UTF-32)
    if (xml.startsWith("\xEF\xBB\xBF")) at = 3;
    if (xml.sliced(at).startsWith("<?xml")) {
        const qsizetype end = xml.indexOf("?>", at);
        if (end < 0) return false;
        const QByteArray declaration = xml.sliced(at, end - at).toByteArray().toLower();
        const qsizetype named = declaration.indexOf("encoding");
        if (named >= 0) {
            const QByteArray rest = declaration.mid(named + 8).trimmed();
            if (!rest.startsWith('=')) return false;
            const QByteArray value = rest.mid(1).trimmed();
            if (!value.startsWith("\"utf-8\"") && !value.startsWith("'utf-8'")) return false;
        }
        at = end + 2;
    }
    return true;
}

TTaken takenOut(const QByteArray& xml) {
    TTaken out;
    qsizetype at = 0;
    if (xml.size() < MinTaken || !utf8Answer(xml, at)) return out;
    out.Target = "tq30-texto";
    while (xml.contains(out.Target))
        out.Target += 'x';
    const char* p = xml.constData();
    const qsizetype n = xml.size();
    qsizetype copied = 0;
    int depth = 0;
    const auto after = [&](qsizetype from, const char* end) {
        const qsizetype found = xml.indexOf(end, from);
        return found < 0 ? -1 : found + qsizetype(qstrlen(end));
    };
    while (at < n) {
        if (p[at] != '<') {
            const char* next = static_cast<const char*>(memchr(p + at, '<', size_t(n - at)));
            const qsizetype end = next ? next - p : n;
            // (A text the answer ends in, cut short, stays: the reader reports it its own way.)
            if (next && depth > 0 && end - at >= MinTaken) {
                QByteArray text = plainText(QByteArrayView(p + at, end - at));
                if (!text.isNull()) {
                    if (out.Xml.isEmpty()) out.Xml.reserve(n / 8);
                    out.Xml.append(p + copied, at - copied);
                    out.Xml +=
                        "<?" + out.Target + ' ' + QByteArray::number(out.Texts.size()) + "?>";
                    out.Texts.push_back(std::move(text));
                    copied = end;
                }
            }
            at = end;
            continue;
        }
        const QByteArrayView rest(p + at, n - at);
        if (rest.startsWith("<!--")) {
            at = after(at + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            at = after(at + 9, "]]>");
        } else if (rest.startsWith("<?")) {
            at = after(at + 2, "?>");
        } else if (rest.startsWith("<!")) {
            return {}; // (a DOCTYPE: its entities and defaults are the reader's)
        } else {
            // A tag, to its '>' outside quoted values.
            qsizetype end = at + 1;
            char quote = 0;
            for (; end < n; ++end) {
                const char c = p[end];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= n) return {};
            if (p[at + 1] == '/')
                --depth;
            else if (p[end - 1] != '/')
                ++depth;
            at = end + 1;
        }
        if (at < 0) return {};
    }
    if (out.Texts.empty()) return {};
    out.Xml.append(p + copied, n - copied);
    return out;
}

// The pieces of the element's text as readElementText() reads them (SkipChildElements: without
// its children's): piece(text) for each the reader reports, put(text) for each taken out.
template <typename Piece, typename Put>
void readText(QXmlStreamReader& x, const TTaken& taken, bool skipChildren, Piece piece, Put put) {
    for (;;) {
        switch (x.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            piece(x.text());
            break;
        case QXmlStreamReader::EndElement:
            return;
        case QXmlStreamReader::ProcessingInstruction:
            if (!taken.Texts.empty() &&
                x.processingInstructionTarget() == QLatin1String(taken.Target)) {
                const size_t i = x.processingInstructionData().toULongLong();
                if (i < taken.Texts.size()) put(taken.Texts[i]);
            }
            break;
        case QXmlStreamReader::Comment:
            break;
        case QXmlStreamReader::StartElement:
            if (skipChildren) {
                x.skipCurrentElement();
                break;
            }
            Q_FALLTHROUGH();
        default:
            if (!x.hasError()) x.raiseError(QStringLiteral("Expected character data."));
            return;
        }
    }
}

// readElementText(), the texts taken out put back.
QString stringOf(QXmlStreamReader& x, const TTaken& taken, bool skipChildren = false) {
    QString out;
    readText(
        x, taken, skipChildren, [&](QStringView piece) { out += piece; },
        [&](const QByteArray& text) { out += QString::fromUtf8(text); });
    return out;
}

// The same in UTF-8, each piece converted from the reader's own buffer, each text taken out
// as it is (an item's calendar data: copied once).
QByteArray textOf(QXmlStreamReader& x, const TTaken& taken) {
    QByteArray out;
    readText(
        x, taken, false, [&](QStringView piece) { out += piece.toUtf8(); },
        [&](const QByteArray& text) { out += text; });
    return out;
}

// The href inside an element (current-user-principal, calendar-home-set): the first one.
QByteArray innerHref(QXmlStreamReader& x, const TTaken& taken) {
    QByteArray href;
    const int depth = 1;
    int level = depth;
    while (level > 0 && !x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            ++level;
            if (x.name() == QLatin1String("href") && x.namespaceUri() == DavNs && href.isEmpty()) {
                href = stringOf(x, taken, true).trimmed().toUtf8();
                --level;
            }
        } else if (x.isEndElement()) {
            --level;
        }
    }
    return href;
}

// Returns 0 when there is no second word or it isn't a number; ReadMultistatus takes 0 as "no
// status".
int statusOf(const QString& line) {
    // "HTTP/1.1 200 OK"
    const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.size() >= 2 ? parts[1].toInt() : 0;
}

void readProp(QXmlStreamReader& x, TDavResponse& r, const TTaken& taken) {
    // At <prop>: each child is a property.
    while (x.readNextStartElement()) {
        const QStringView name = x.name();
        const QStringView ns = x.namespaceUri();
        if (ns == DavNs && name == QLatin1String("getetag")) {
            r.ETag = stringOf(x, taken).trimmed().toUtf8();
        } else if (ns == CalNs && name == QLatin1String("calendar-data")) {
            r.CalendarData = textOf(x, taken);
        } else if (ns == DavNs && name == QLatin1String("displayname")) {
            r.DisplayName = stringOf(x, taken).trimmed();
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
            r.PrincipalHref = innerHref(x, taken);
        } else if (ns == CalNs && name == QLatin1String("calendar-home-set")) {
            r.HomeHref = innerHref(x, taken);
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

bool ThinksLong(const QByteArray& method, const QByteArray& body,
                const QList<QPair<QByteArray, QByteArray>>& headers) {
    if (method == "PROPFIND") {
        // The listing of every item's ETag; a set-up's look at a home or a principal is not
        // waited for that long (a dead server there should say so soon).
        if (!body.contains("getetag")) return false;
        for (const auto& h : headers)
            if (h.first.compare("Depth", Qt::CaseInsensitive) == 0)
                return h.second.trimmed() == "1";
        return false;
    }
    if (method != "REPORT") return false;
    QXmlStreamReader x(body);
    if (!x.readNextStartElement()) return false;
    if (x.namespaceUri() == CalNs && x.name() == QLatin1String("calendar-query")) return true;
    if (x.namespaceUri() != DavNs || x.name() != QLatin1String("sync-collection")) return false;
    while (x.readNextStartElement()) {
        if (x.namespaceUri() == DavNs && x.name() == QLatin1String("sync-token"))
            return x.readElementText().trimmed().isEmpty();
        x.skipCurrentElement();
    }
    return true; // no token at all: the whole collection too
}

qint64 SilenceAllowed(TPhase phase, bool thinksLong, qint64 silenceMs) {
    return phase == TPhase::Waiting && thinksLong ? silenceMs * LongWaitFactor : silenceMs;
}

qint64 PreparingNoticeMs(qint64 silenceMs) {
    // Soon enough that the user does not take the wait for a hang.
    return std::min<qint64>(silenceMs, 10000);
}

QString ServerName(const QUrl& url) {
    const int port =
        url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    const QString host =
        url.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(url.host()) : url.host();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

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
    const TTaken taken = takenOut(xml);
    QXmlStreamReader x(taken.Texts.empty() ? xml : taken.Xml);
    if (!x.readNextStartElement() || x.name() != QLatin1String("multistatus") ||
        x.namespaceUri() != DavNs)
        return out;
    while (x.readNextStartElement()) {
        if (x.namespaceUri() == DavNs && x.name() == QLatin1String("sync-token")) {
            out.SyncToken = stringOf(x, taken).trimmed().toUtf8();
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
                    r.Href = stringOf(x, taken).trimmed().toUtf8();
                else
                    x.skipCurrentElement();
            } else if (x.name() == QLatin1String("status")) {
                r.Status = statusOf(stringOf(x, taken));
            } else if (x.name() == QLatin1String("propstat")) {
                TDavResponse props;
                int status = 0;
                while (x.readNextStartElement()) {
                    if (x.namespaceUri() == DavNs && x.name() == QLatin1String("prop"))
                        readProp(x, props, taken);
                    else if (x.namespaceUri() == DavNs && x.name() == QLatin1String("status"))
                        status = statusOf(stringOf(x, taken));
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

// Looks at elements of any depth and ignores their namespace. A body that is empty or isn't XML
// gives false.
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

// Aborting reports each pending request to its Done from inside the destructor, so whatever the
// callbacks use must still exist then.
TDav::~TDav() {
    abortAll();
}

void TDav::abortAll() {
    // abort() emits finished at once, and that handler removes the reply from replies_. The loop
    // therefore walks a copy, and the QPointers skip replies already deleted.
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
    // Silence is timed here, by phase (Qt's transfer time-out knows no phases).
    req.setTransferTimeout(0);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = manager_->sendCustomRequest(req, a.Method, a.Body);
    replies_.append(reply);
    // These end a trickle and a flood.
    QTimer::singleShot(std::chrono::milliseconds(limits_.RequestMs), reply, [reply, this] {
        reply->setProperty("tq30Refusal",
                           QStringLiteral("O servidor levou mais de %1 minuto(s) num só pedido: a "
                                          "sincronização parou.")
                               .arg(std::max<qint64>(1, limits_.RequestMs / 60000)));
        reply->abort();
    });
    // A trickle too slow to be worth waiting for ends as a silent server does (the silence
    // timer, reset by every byte, never fires for it): at each SlowMs, the bytes moved since
    // the last look, both ways, must reach SlowBytes. Not while the server thinks: nothing
    // moves then, by right.
    struct TMoved {
        qint64 down = 0, up = 0, atLook = 0;
        TPhase phase = TPhase::Sending;
        bool noticed = false;
    };
    auto moved = std::make_shared<TMoved>();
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
    const bool thinksLong = ThinksLong(a.Method, a.Body, a.Headers);
    auto* silence = new QTimer(reply);
    silence->setSingleShot(true);
    auto* notice = new QTimer(reply);
    notice->setSingleShot(true);
    const qint64 silenceMs = std::max(1, timeoutMs_);
    auto rearm = [silence, moved, thinksLong, silenceMs] {
        silence->start(
            std::chrono::milliseconds(SilenceAllowed(moved->phase, thinksLong, silenceMs)));
    };
    auto enter = [=](TPhase phase) {
        if (moved->phase == phase) return;
        moved->phase = phase;
        if (phase == TPhase::Waiting) {
            slow->stop();
            if (thinksLong && !moved->noticed)
                notice->start(std::chrono::milliseconds(PreparingNoticeMs(silenceMs)));
        } else {
            notice->stop();
            moved->atLook = moved->down + moved->up;
            slow->start();
        }
    };
    connect(notice, &QTimer::timeout, this, [this, reply, moved] {
        if (moved->phase != TPhase::Waiting || moved->noticed) return;
        moved->noticed = true;
        emit preparing(reply->url());
    });
    connect(silence, &QTimer::timeout, reply, [reply, moved, thinksLong, silenceMs] {
        reply->setProperty("tq30Stalled", int(moved->phase));
        reply->setProperty("tq30StalledMs", SilenceAllowed(moved->phase, thinksLong, silenceMs));
        reply->abort();
    });
    rearm();
    for (QTimer* t : {slow, silence, notice})
        connect(reply, &QNetworkReply::finished, t, &QTimer::stop);
    const bool hasBody = !a.Body.isEmpty();
    // Taken: a body once the socket took its last byte; no body once the request line and
    // headers went out (Qt says requestSent after its headers even when a body follows).
    connect(reply, &QNetworkReply::uploadProgress, reply, [=](qint64 sent, qint64 total) {
        if (moved->phase != TPhase::Sending) return;
        moved->up = sent;
        if (hasBody && total > 0 && sent >= total) enter(TPhase::Waiting);
        rearm();
    });
    connect(reply, &QNetworkReply::requestSent, reply, [=] {
        if (moved->phase != TPhase::Sending || hasBody) return;
        enter(TPhase::Waiting);
        rearm();
    });
    auto answering = [=] {
        enter(TPhase::Receiving);
        rearm();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, answering);
    connect(reply, &QNetworkReply::downloadProgress, reply, [=](qint64 got, qint64) {
        moved->down = got;
        answering();
    });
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
                const QVariant stalled = reply->property("tq30Stalled");
                const bool trickled = reply->property("tq30Slow").toBool();
                if (trickled || stalled.isValid()) { // even after its status line came
                    r.NetworkFailed = true;
                    r.TimedOut = true;
                    r.Trickled = trickled;
                    r.StalledIn = TPhase(stalled.toInt());
                    r.StalledMs = reply->property("tq30StalledMs").toLongLong();
                    r.NetworkError = reply->errorString();
                    done(r);
                    return;
                }
                r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // An aborted reply is closed: reading it only makes Qt complain on stderr.
                if (reply->isOpen()) r.Body = reply->readAll();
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
