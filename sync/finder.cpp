// Finding the calendar collections of an account, and creating one.
#include "sync/dav.h"
#include "sync/errors.h"

#include <QRegularExpression>

namespace davsync {

namespace {
// One request body serves each discovery step, since it asks for the resource type, principal,
// home and component set together; start, principal and listHome each read only the properties
// they need.
const QByteArray FindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
    "<d:resourcetype/><d:displayname/><d:current-user-principal/><c:calendar-home-set/>"
    "<c:supported-calendar-component-set/></d:prop></d:propfind>";

// Hrefs may be relative or absolute paths, so they are resolved against the base. The final slash
// matters to later steps: relative resolution would otherwise replace the last segment, and create
// appends its slug straight to the home's path.
QUrl collectionUrl(const QUrl& base, const QByteArray& href) {
    QUrl u = base.resolved(QUrl::fromEncoded(href));
    if (!u.path().endsWith(QLatin1Char('/'))) u.setPath(u.path() + QLatin1Char('/'));
    return u;
}

TCalendar calendarOf(const QUrl& base, const TDavResponse& r) {
    TCalendar c;
    c.Url = collectionUrl(base, r.Href);
    c.Name = r.DisplayName;
    if (c.Name.isEmpty()) {
        // An unnamed calendar takes its last non-empty path segment: /dav/ana/work/ gives "work".
        // A bare "/" leaves no segment, so the whole URL is shown.
        const QStringList parts = c.Url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        c.Name = parts.isEmpty() ? c.Url.toDisplayString() : parts.last();
    }
    // A server that lists no component set puts no limit on the collection, so it counts as taking
    // events.
    c.TakesEvents = r.Components.isEmpty() || r.Components.contains("VEVENT");
    return c;
}
} // namespace

// Runs discovery as a chain of asynchronous requests: start looks at the given address, then goes
// to listHome directly or through principal. Each step adds to the shared result, and each chain
// ends in one emission of finished, through done or fail.
struct TFinder::Impl {
    TFinder* q;
    TDav* dav = nullptr;
    TDiscovery out;
    bool triedWellKnown = false;

    void fail(const TReply& r) {
        out.Status = FailureOf(r);
        emit q->finished(out);
    }
    // Also ends failed runs whose Status the caller has set beforehand.
    void done() { emit q->finished(out); }

    void propfind(const QUrl& url, int depth,
                  std::function<void(const TReply&, const TMultistatus&)> next) {
        dav->send("PROPFIND", url, FindBody, {{"Depth", QByteArray::number(depth)}},
                  [this, next](const TReply& r) {
                      // Anything but 207 reaches the callback with an empty multistatus, so
                      // callbacks test the status before they use the responses.
                      if (r.Status != 207) {
                          next(r, TMultistatus{});
                          return;
                      }
                      next(r, ReadMultistatus(r.Body));
                  });
    }

    void start(const QUrl& url) {
        propfind(url, 0, [this, url](const TReply& r, const TMultistatus& ms) {
            if (r.Status == 207 && ms.Ok && !ms.Responses.empty()) {
                const TDavResponse& self = ms.Responses.front();
                if (self.IsCalendar) {
                    // The address was a calendar itself, so its parent becomes the home:
                    // /dav/ana/work/ gives /dav/ana/.
                    out.Home = r.Url.resolved(QUrl(QStringLiteral("..")));
                    out.Calendars.push_back(calendarOf(r.Url, self));
                    done();
                    return;
                }
                // A home already in the reply saves the request to the principal, so it is tested
                // first.
                if (!self.HomeHref.isEmpty()) {
                    listHome(collectionUrl(r.Url, self.HomeHref));
                    return;
                }
                if (!self.PrincipalHref.isEmpty()) {
                    principal(collectionUrl(r.Url, self.PrincipalHref));
                    return;
                }
            }
            // A page of the server that is not the user's (403) may still lead to the
            // calendars through /.well-known/caldav; a wrong password or a bad certificate
            // would not change there.
            if (r.Status == 401 || (r.Status == 403 && triedWellKnown) || r.TlsUntrusted ||
                r.NetworkFailed || !r.Refusal.isEmpty()) {
                fail(r);
                return;
            }
            if (!triedWellKnown) {
                // Set before the restart, so that start runs at most twice for one search. The
                // absolute path replaces the whole path of the address but keeps its host and
                // port.
                triedWellKnown = true;
                start(url.resolved(QUrl(QStringLiteral("/.well-known/caldav"))));
                return;
            }
            out.Status =
                Failure(ErrorKind::Server,
                        QStringLiteral("Não foi encontrado nenhum calendário CalDAV em %1.")
                            .arg(url.toDisplayString()));
            done();
        });
    }

    void principal(const QUrl& url) {
        propfind(url, 0, [this](const TReply& r, const TMultistatus& ms) {
            if (r.Status == 207 && ms.Ok && !ms.Responses.empty() &&
                !ms.Responses.front().HomeHref.isEmpty()) {
                listHome(collectionUrl(r.Url, ms.Responses.front().HomeHref));
                return;
            }
            // A 207 is no failure by its status, so the missing home needs its own message; other
            // replies are described by FailureOf.
            if (r.Status == 207)
                out.Status =
                    Failure(ErrorKind::Server,
                            QStringLiteral("O servidor não informou onde ficam os calendários."));
            else
                out.Status = FailureOf(r);
            done();
        });
    }

    void listHome(const QUrl& home) {
        out.Home = home;
        propfind(home, 1, [this, home](const TReply& r, const TMultistatus& ms) {
            if (r.Status != 207 || !ms.Ok) {
                // An unreadable 207 is passed on as an empty reply, so that FailureOf does not see
                // a success status.
                fail(r.Status == 207 ? TReply{} : r);
                return;
            }
            // Depth 1 also returns the home itself and any other collections, hence the filter.
            // Finding no calendar still ends without an error here, with an empty list.
            for (const TDavResponse& c : ms.Responses)
                if (c.IsCalendar) out.Calendars.push_back(calendarOf(home, c));
            done();
        });
    }

    // Tries up to six addresses, attempts 0 to 5: "work", then "work-2", up to "work-6". Only the
    // path changes; the display name stays as typed.
    void create(const QUrl& home, const QString& name, int attempt) {
        // Decomposition splits accents from their letters, so the filter drops just the accents:
        // "Família 2" becomes "familia2". A name with no such letters or digits falls back to a
        // fixed slug.
        QString slug = name.toLower().normalized(QString::NormalizationForm_D);
        slug.remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
        if (slug.isEmpty()) slug = QStringLiteral("calendario");
        if (attempt > 0) slug += QLatin1Char('-') + QString::number(attempt + 1);
        QUrl url = home;
        url.setPath(home.path() + slug + QLatin1Char('/'));
        // A name holding & or < would otherwise break the XML body.
        QString escaped = name.toHtmlEscaped();
        const QByteArray body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<c:mkcalendar xmlns:d=\"DAV:\" "
            "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop>"
            "<d:displayname>" +
            escaped.toUtf8() +
            "</d:displayname>"
            "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
            "</c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>";
        dav->send("MKCALENDAR", url, body, {}, [this, home, name, attempt, url](const TReply& r) {
            if (r.Status == 201 || r.Status == 200) {
                TCalendar c;
                c.Url = url;
                c.Name = name;
                out.Home = home;
                out.Calendars.push_back(c);
                done();
            } else if ((r.Status == 405 || r.Status == 409) && attempt < 5) {
                create(home, name, attempt + 1); // the name is taken
            } else {
                fail(r);
            }
        });
    }
};

TFinder::TFinder(QObject* parent) : QObject(parent), d(new Impl) {
    d->q = this;
}

TFinder::~TFinder() = default;

void TFinder::find(const TAccount& account, const QString& password) {
    delete d->dav;
    d->dav = new TDav(account, password, 30000, this);
    // Results are appended during a run, so those of an earlier search must be cleared first.
    d->out = {};
    d->triedWellKnown = false;
    d->start(account.Server);
}

void TFinder::create(const TAccount& account, const QString& password, const QUrl& home,
                     const QString& name) {
    delete d->dav;
    d->dav = new TDav(account, password, 30000, this);
    d->out = {};
    QUrl h = home;
    // Without the slash, home /dav/ana and slug "work" would join as /dav/anawork/.
    if (!h.path().endsWith(QLatin1Char('/'))) h.setPath(h.path() + QLatin1Char('/'));
    d->create(h, name, 0);
}

} // namespace davsync
