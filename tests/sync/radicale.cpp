/*
 * Runs a calendar server on loopback and program folders that synchronise with it, and turns what
 * each side holds into text lines that can be compared. DavServer runs Radicale or Xandikos itself
 * and passes start, stop and paths to an OtherServer for the rest; its helpers for calendars and
 * items all go through request(), or straight to the storage where that is known. Machine is one
 * installation with its own store and runtime folder, driven through tq30-cmd or opened inside the
 * test by withStore(). Lines() and ServerLines() share one format, so a reminder reads the same on
 * both sides.
 */
#include "tests/sync/radicale.h"

#include "platform/codepage.h"
#include "platform/localsocket.h"
#include "platform/paths.h"
#include "sync/dav.h"
#include "sync/item.h"
#include "tests/support/testsupport.h"
#include "tests/sync/other_servers.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <csignal>

namespace synctest {

// The one account: it goes into the server's user list, into the requests made here and, by
// default, into the commands a Machine runs.
const QString DavServer::User = QStringLiteral("ana");
const QString DavServer::Password = QStringLiteral("segredo-1");

// Each DTSTART is in the local time before the change, so both changes fall at 01:00 UTC: 01:00 at
// +0000 in March, 02:00 at +0100 in October.
const QByteArray LisbonZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Lisbon\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T010000\r\n"
    "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZNAME:WEST\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\nDTSTART:19701025T020000\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZNAME:WET\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

namespace {
int freePort() {
    QTcpServer s;
    // Port 0 lets the system choose a free one. The socket closes on return, which leaves the port
    // for the server to bind.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
} // namespace

// Upper or lower case makes no difference; an unset or unknown name gives Radicale.
DavServer::Kind DavServer::KindFromEnvironment() {
    const QByteArray name = qgetenv("TQ30_TEST_SERVER").toLower();
    if (name == "xandikos") return Kind::Xandikos;
    if (name == "cyrus") return Kind::Cyrus;
    if (name == "sabre") return Kind::Sabre;
    if (name == "sogo") return Kind::Sogo;
    return Kind::Radicale;
}

const char* DavServer::name() const {
    switch (kind_) {
    case Kind::Radicale:
        return "Radicale";
    case Kind::Xandikos:
        return "Xandikos";
    case Kind::Cyrus:
        return "Cyrus";
    case Kind::Sabre:
        return "SabreDAV";
    case Kind::Sogo:
        return "SOGo";
    }
    return "?";
}

// With TLS the server is Radicale, whatever kind was asked for: only its configuration has the
// certificate lines. The port is chosen once, so a restarted server keeps its address.
DavServer::DavServer(Tls tls, Kind kind)
    : tls_(tls), kind_(tls == Tls::Off ? kind : Kind::Radicale) {
    port_ = freePort();
    QDir(dir_.path()).mkpath(QStringLiteral("storage"));
    const QString other = dir_.path() + QStringLiteral("/server");
    if (kind_ == Kind::Cyrus) other_ = MakeCyrus(other, port_, User, Password);
    if (kind_ == Kind::Sabre) other_ = MakeSabre(other, port_, User, Password);
    if (kind_ == Kind::Sogo) other_ = MakeSogo(other, port_, User, Password);
    if (kind_ == Kind::Radicale) {
        QProcess openssl;
        // Makes an Apache MD5 hash, the form that htpasswd_encryption = md5 below expects; its
        // newline is trimmed before it goes into the user list.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("passwd"), QStringLiteral("-apr1"), Password});
        openssl.waitForFinished();
        QFile users(dir_.path() + QStringLiteral("/users"));
        users.open(QIODevice::WriteOnly);
        users.write(User.toUtf8() + ':' + openssl.readAllStandardOutput().trimmed() + '\n');
        users.close();
        QFile config(dir_.path() + QStringLiteral("/config"));
        config.open(QIODevice::WriteOnly);
        const QString ssl = tls_ == Tls::Off
                                ? QString()
                                : QStringLiteral("ssl = True\ncertificate = %1/cert.pem\n"
                                                 "key = %1/key.pem\n")
                                      .arg(dir_.path());
        // owner_only gives the user just what lies below /ana/, and delay = 0 spares tests the
        // wait after a refused login. The folder and the TLS lines go in with one arg() call, so a
        // percent sign in one is not taken for a place to fill. The certificate files named there
        // are made later, by start().
        config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n%3"
                                    "[auth]\ntype = htpasswd\nhtpasswd_filename = %2/users\n"
                                    "htpasswd_encryption = md5\ndelay = 0\n"
                                    "[rights]\ntype = owner_only\n"
                                    "[storage]\nfilesystem_folder = %2/storage\n"
                                    "[web]\ntype = none\n[logging]\nlevel = warning\n")
                         .arg(port_)
                         .arg(dir_.path(), ssl)
                         .toUtf8());
        config.close();
    }
    // The result is dropped here; a test asks running() instead.
    start();
}

DavServer::~DavServer() {
    stop();
}

// Self-signed for the loopback address, valid two days. Each start() with TLS makes a new one, so
// the fingerprint (SHA-256 as 64 lower-case hex digits) changes when the server is restarted.
bool DavServer::makeCertificate() {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-keyout"), dir_.path() + QStringLiteral("/key.pem"),
                   QStringLiteral("-out"), dir_.path() + QStringLiteral("/cert.pem")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) return false;
    const auto certs = QSslCertificate::fromPath(dir_.path() + QStringLiteral("/cert.pem"));
    if (certs.isEmpty()) return false;
    fingerprint_ = certs.first().digest(QCryptographicHash::Sha256).toHex();
    return true;
}

bool DavServer::start() {
    if (kind_ == Kind::Cyrus || kind_ == Kind::Sabre || kind_ == Kind::Sogo)
        return other_ && other_->start();
    // Has to come before the launch, since the configuration names both files.
    if (tls_ != Tls::Off && !makeCertificate()) return false;
    process_ = std::make_unique<QProcess>();
    process_->setStandardOutputFile(QProcess::nullDevice());
    if (kind_ == Kind::Radicale) {
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("radicale"),
                         QStringLiteral("--config"), dir_.path() + QStringLiteral("/config")});
    } else {
        // Killed while writing, it leaves git's lock files behind and answers every later write
        // with 500 until they go: what an administrator does after a crash.
        QDirIterator locks(dir_.path() + QStringLiteral("/storage"), {QStringLiteral("*.lock")},
                           QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (locks.hasNext())
            QFile::remove(locks.next());
        // It logs every request: kept in its folder, not in the test's output.
        process_->setStandardErrorFile(dir_.path() + QStringLiteral("/xandikos.log"),
                                       QIODevice::Append);
        process_->start(QStringLiteral("/usr/bin/xandikos"),
                        {QStringLiteral("-d"), dir_.path() + QStringLiteral("/storage"),
                         QStringLiteral("--current-user-principal"),
                         QLatin1Char('/') + User + QLatin1Char('/'), QStringLiteral("--autocreate"),
                         QStringLiteral("-l"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port_)});
    }
    if (!process_->waitForStarted(10000)) return false;
    // Ready once it answers; a loaded machine may take many seconds to start Python.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        // A server that ended, over a bad configuration say, fails at once instead of using up the
        // minute.
        if (process_->state() != QProcess::Running) return false;
        if (tls_ != Tls::Off) {
            // Our own requests would refuse its certificate: a connection is enough.
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port_));
            if (s.waitForConnected(100)) return true;
        } else {
            QUrl principal(root() + User + QLatin1Char('/'));
            // 207 shows that the server not only listens but also accepts the user and answers DAV
            // requests.
            if (request("PROPFIND", principal, {}, {{"Depth", "0"}}).status == 207) return true;
        }
        process_->waitForFinished(50); // returns at once should it end
    }
    return false;
}

bool DavServer::running() const {
    if (other_) return other_->running();
    return process_ && process_->state() == QProcess::Running;
}

// Killed rather than asked to end. The storage stays in dir_, so a later start() serves the same
// calendars on the same port. Calling it again does nothing to a process already gone.
void DavServer::stop() {
    if (other_) other_->stop();
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        ::kill(pid_t(process_->processId()), SIGKILL);
        process_->waitForFinished(10000);
    }
    process_.reset();
}

// Ends in '/', so what is appended must not begin with one: see mid(1) in makeCalendar().
QString DavServer::root() const {
    return (tls_ == Tls::Off ? QStringLiteral("http://127.0.0.1:%1/")
                             : QStringLiteral("https://127.0.0.1:%1/"))
        .arg(port_);
}

QString DavServer::home() const {
    if (other_) return other_->home();
    // Where discovery looks: the principal itself on Radicale, its calendar home on Xandikos.
    return QLatin1Char('/') + User + QLatin1Char('/') +
           (kind_ == Kind::Radicale ? QString() : QStringLiteral("calendars/"));
}

QString DavServer::discoveryPath() const {
    return other_ ? other_->discoveryPath() : QLatin1Char('/') + User + QLatin1Char('/');
}

// Empty for the servers behind other_: storedFile() and seed() reach those over HTTP instead of
// through files.
QString DavServer::storage() const {
    if (other_) return {};
    return kind_ == Kind::Radicale
               ? dir_.path() + QStringLiteral("/storage/collection-root/") + User + QLatin1Char('/')
               : dir_.path() + QStringLiteral("/storage/") + User + QStringLiteral("/calendars/");
}

QUrl DavServer::makeCalendar(const QString& name) {
    const QUrl url(root() + home().mid(1) + name + QLatin1Char('/'));
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:mkcalendar xmlns:d=\"DAV:\" "
        "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop><d:displayname>" +
        name.toUtf8() +
        "</d:displayname><c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
        "<c:comp name=\"VTODO\"/></c:supported-calendar-component-set></d:prop></d:set>"
        "</c:mkcalendar>";
    // The status is not looked at: the URL is returned whatever the server said.
    request("MKCALENDAR", url, body);
    return url;
}

DavServer::Reply DavServer::request(const QByteArray& method, const QUrl& url,
                                    const QByteArray& body,
                                    const QList<QPair<QByteArray, QByteArray>>& headers) {
    // A manager for each request, so no connection or login is carried over from the one before.
    QNetworkAccessManager manager;
    QNetworkRequest req(url);
    if (other_ && other_->digest()) {
        // Answered on the server's challenge.
        QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired,
                         [](QNetworkReply*, QAuthenticator* a) {
                             a->setUser(User);
                             a->setPassword(Password);
                         });
    } else {
        // Sent with the first request, without waiting for a 401.
        req.setRawHeader("Authorization",
                         "Basic " + (User + QLatin1Char(':') + Password).toUtf8().toBase64());
    }
    for (const auto& h : headers)
        req.setRawHeader(h.first, h.second);
    // Only a default: a Content-Type among the caller's headers wins.
    if (!body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setRawHeader("Content-Type", method == "PUT" ? "text/calendar; charset=utf-8"
                                                         : "application/xml; charset=utf-8");
    req.setTransferTimeout(10000);
    // A HEAD sent as a custom verb waits for the body its Content-Length announces, until the
    // transfer timeout (Xandikos announces one).
    QNetworkReply* reply =
        method == "HEAD" ? manager.head(req) : manager.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Runs the test's event loop meanwhile, so timers and other sockets go on. The transfer
    // timeout also ends in finished, which keeps the wait bounded.
    loop.exec();
    Reply r;
    // 0 when no HTTP answer came, after a timeout or a refused connection.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.etag = reply->rawHeader("ETag");
    delete reply;
    return r;
}

// Keyed by href, so an item that came back from both of SOGo's queries would still be there once.
// Responses without calendar data are left out.
QMap<QByteArray, QByteArray> DavServer::items(const QUrl& calendar) {
    // SOGo answers a filter of VCALENDAR alone with nothing: it gets one query a component.
    const QList<QByteArray> filters = kind_ == Kind::Sogo
                                          ? QList<QByteArray>{"<c:comp-filter name=\"VEVENT\"/>",
                                                              "<c:comp-filter name=\"VTODO\"/>"}
                                          : QList<QByteArray>{QByteArray()};
    QMap<QByteArray, QByteArray> out;
    for (const QByteArray& filter : filters) {
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query "
                                "xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                                "<d:prop><d:getetag/><c:calendar-data/></d:prop><c:filter>"
                                "<c:comp-filter name=\"VCALENDAR\">" +
                                filter + "</c:comp-filter></c:filter></c:calendar-query>";
        const Reply r = request("REPORT", calendar, body, {{"Depth", "1"}});
        for (const davsync::TDavResponse& item : davsync::ReadMultistatus(r.body).Responses)
            if (!item.CalendarData.isEmpty()) out.insert(item.Href, item.CalendarData);
    }
    return out;
}

QByteArray DavServer::storedFile(const QUrl& calendar, const QByteArray& href) {
    if (other_) {
        QUrl item = calendar;
        // Only the last part of the href is used, put after the calendar's own path.
        item.setPath(calendar.path() + QString::fromUtf8(href.mid(href.lastIndexOf('/') + 1)));
        return request("GET", item).body;
    }
    // "/ana/casa/" splits into "", "ana", "casa" and "", so the second part from the end is the
    // calendar's name.
    const QString collection = calendar.path().section(QLatin1Char('/'), -2, -2);
    // The href is percent-encoded but the file's name is not: "/ana/casa/a%20b.ics" is the file "a
    // b.ics". A file that isn't there gives empty bytes.
    QFile f(
        storage() + collection + QLatin1Char('/') +
        QString::fromUtf8(QByteArray::fromPercentEncoding(href.mid(href.lastIndexOf('/') + 1))));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray DavServer::syncToken(const QUrl& calendar) {
    // An empty sync-token asks for a first synchronisation, which any state of the calendar can
    // answer; of that answer only the new token is kept.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:sync-collection "
                            "xmlns:d=\"DAV:\"><d:sync-token/><d:sync-level>1</d:sync-level>"
                            "<d:prop><d:getetag/></d:prop></d:sync-collection>";
    return davsync::ReadMultistatus(request("REPORT", calendar, body, {{"Depth", "1"}}).body)
        .SyncToken;
}

bool DavServer::seed(const QUrl& calendar,
                     const std::vector<std::pair<QString, QByteArray>>& files) {
    if (other_) {
        for (const auto& [name, text] : files) {
            QUrl item = calendar;
            item.setPath(calendar.path() + name);
            // If-None-Match: * refuses to replace an item, so a name already taken gives 412 and
            // the seeding fails; 201 and 204 both pass the division by 100.
            const int status = request("PUT", item, text, {{"If-None-Match", "*"}}).status;
            if (status / 100 != 2) return false;
        }
        return true;
    }
    const QString folder =
        storage() + calendar.path().section(QLatin1Char('/'), -2, -2) + QLatin1Char('/');
    // Files are put under Radicale only while it is stopped; started again, it reads the storage
    // afresh. The calendar's folder has to exist by then, so makeCalendar() comes first.
    if (kind_ == Kind::Radicale) stop();
    for (const auto& [name, text] : files) {
        QFile f(folder + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return false;
    }
    if (kind_ == Kind::Radicale) return start();
    // Xandikos keeps a calendar as a git repository, so files written beside it count only once
    // committed. The name and address given with -c let git commit on a machine where none are
    // configured.
    auto git = [&folder](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("git"),
                QStringList{QStringLiteral("-c"), QStringLiteral("user.name=seed"),
                            QStringLiteral("-c"), QStringLiteral("user.email=seed@localhost")} +
                    args);
        return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    };
    // The commit runs only if the add worked. Git ends with 1 when there is nothing to commit, so
    // on Xandikos seeding no files, or files that are already there unchanged, returns false.
    return git({QStringLiteral("add"), QStringLiteral("-A")}) &&
           git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"),
                QStringLiteral("seed")});
}

Machine::Machine(const QString& name, bool withProgram) : name_(name) {
    QDir(dir_.path()).mkpath(QStringLiteral("dados"));
    QDir(dir_.path()).mkpath(QStringLiteral("run"));
    // Mode 0700, which the XDG rules ask of a runtime folder.
    QFile::setPermissions(dir_.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // QFile::copy keeps the permissions, so the copy can be run.
    QFile::copy(QString::fromLocal8Bit(qgetenv("TQ30_CMD_EXE")),
                folder() + QStringLiteral("tq30-cmd"));
    if (withProgram) {
        QFile::copy(QString::fromLocal8Bit(qgetenv("TQ30_EXE")), folder() + QStringLiteral("tq30"));
        const QString datas = testsupport::SourceDadosDir() + QStringLiteral("datas/");
        QDir(folder()).mkpath(QStringLiteral("dados/datas"));
        // Only the event files are copied, not the sounds.
        for (const QString& f : QDir(datas).entryList(QDir::Files))
            QFile::copy(datas + f, folder() + QStringLiteral("dados/datas/") + f);
    }
}

// The caller owns p and has to end it, also after false, when the program may be running without
// having made its socket.
bool Machine::startProgram(QProcess& p) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder() + QStringLiteral("run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(folder() + QStringLiteral("tq30"), {QStringLiteral("MINIMIZE")});
    if (!p.waitForStarted()) return false;
    // Ready once its command socket, named after its store, is there.
    const QString socket = platform::CommandSocketPath(folder() + QStringLiteral("dados"));
    // 300 tries 100 ms apart: about 30 seconds.
    for (int i = 0; i < 300; ++i) {
        if (QFileInfo::exists(socket)) return true;
        QThread::msleep(100);
    }
    return false;
}

// The new process belongs to the caller, who may look at it while the command runs; cmd() is the
// version that waits.
QProcess* Machine::start(const QStringList& args, const QByteArray& password) const {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty password stands for the account's right one, so a test of a refused login must pass
    // some other text.
    env.insert(QStringLiteral("TQ30_SENHA"),
               QString::fromUtf8(password.isEmpty() ? Radicale::Password.toUtf8() : password));
    // The same runtime folder as in startProgram(), so a command and the program of one Machine
    // can meet there, apart from other machines and the user's own session.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder() + QStringLiteral("run"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(folder() + QStringLiteral("tq30-cmd"), args);
    p->waitForStarted();
    return p;
}

std::unique_ptr<Machine> ConfiguredMachine(const QString& name, const QUrl& calendar) {
    auto m = std::make_unique<Machine>(name);
    const Machine::Result r = m->cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                                      calendar.toString(), DavServer::User});
    // Only a warning: the machine is returned even when the command failed.
    if (r.code != 0) qWarning() << r.out;
    return m;
}

Machine::Result Machine::cmd(const QStringList& args, const QByteArray& password) const {
    std::unique_ptr<QProcess> p(start(args, password));
    p->waitForFinished(120000);
    // -1 stands for a crash and can't be confused with an exit code, which is 0 to 255. The text
    // holds standard output and errors together, as start() merges them.
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
            QString::fromUtf8(p->readAll())};
}

// Opens this machine's store inside the test's own process. The runtime and program folders are
// set before OpenStore() and put back only after CloseStore(), so the store works on this
// machine's files throughout. All of that is shared by the whole process: fn must not call
// withStore() or reminders() again, as the inner call would close the store under it.
void Machine::withStore(const std::function<void()>& fn) const {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", (folder() + QStringLiteral("run")).toUtf8());
    platform::SetProgramDir(folder());
    OpenStore();
    fn();
    CloseStore();
    platform::SetProgramDir({});
    qputenv("XDG_RUNTIME_DIR", runtime);
}

std::vector<TLembrete> Machine::reminders() const {
    std::vector<TLembrete> out;
    withStore([&out] {
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            // Each reminder is read into an object of its own, so the list can be used after the
            // store is closed.
            TLembrete r;
            ReadLembrete(i, r);
            out.push_back(r);
        }
    });
    return out;
}

// Empty bytes when there is no such file, for instance before anything was synchronised.
QByteArray Machine::stateFile() const {
    QFile f(folder() + QStringLiteral("dados/sincronizacao.estado"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray Machine::storeFiles() const {
    QByteArray out;
    for (const char* name : {"dados/tq2003.idx", "dados/tq2003.dat"}) {
        QFile f(folder() + QLatin1String(name));
        f.open(QIODevice::ReadOnly);
        // The separator marks where the index ends, so a byte that moved from one file to the
        // other changes the result. Two results are equal only if both files are.
        out += f.readAll() + "\n--\n";
    }
    return out;
}

namespace {
// Gives for example "2024-03-05 09:07|0|Pagar / luz". The fixed widths make sorted lines run by
// date, and a line break in the text becomes " / ", so a reminder stays one line. The text is
// filled in last: a "%1" inside it would otherwise be taken for a place by a later arg().
QString lineOf(TDateTime t, uint8_t repeat, const QByteArray& text) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(t, y, m, d);
    DecodeTime(t, hh, mm);
    return QStringLiteral("%1-%2-%3 %4:%5|%6|%7")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(hh, 2, 10, QLatin1Char('0'))
        .arg(mm, 2, 10, QLatin1Char('0'))
        .arg(repeat)
        .arg(platform::FromAnsi(text).replace(QLatin1String("\r\n"), QLatin1String(" / ")));
}
} // namespace

QStringList Lines(const std::vector<TLembrete>& reminders) {
    QStringList out;
    for (const TLembrete& r : reminders)
        out << lineOf(r.DateTime, r.Repeat, r.Text);
    // Sorted because the store and the server list their reminders in orders of their own.
    out.sort();
    return out;
}

QStringList ServerLines(DavServer& server, const QUrl& calendar) {
    QStringList out;
    for (const QByteArray& ics : server.items(calendar)) {
        const davsync::TServerItem item = davsync::ReadItem(ics);
        // An item that can't be read still gives a line, so a comparison with Lines() fails
        // instead of missing it.
        out << (item.Ok ? lineOf(item.Look.DateTime, item.Look.Repeat, item.Look.Text)
                        : QStringLiteral("(ilegível)"));
    }
    out.sort();
    return out;
}

// Breaks an item into its properties, each with the components it lies in, sorted so that their
// order doesn't matter. A SUMMARY in an event gives "VCALENDAR/VEVENT|SUMMARY:Pagar". Time zone
// definitions are left out, as are BEGIN and END themselves.
QStringList ItemLines(const QByteArray& ics) {
    QString text = QString::fromUtf8(ics);
    // iCalendar folds long lines with a line break and one space or tab; taking these out joins
    // them again, so "SUMMARY:Pa", a break and " gar" become "SUMMARY:Pagar". The breaks must be
    // plain newlines first, or the two later patterns would leave the carriage returns in.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1String("\n "), QString())
        .replace(QLatin1String("\n\t"), QString());
    QStringList path, out;
    int zone = 0; // depth inside a VTIMEZONE
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("BEGIN:"))) {
            path << line.mid(6);
            // Everything nested in a zone deepens the count: VTIMEZONE makes it 1, DAYLIGHT inside
            // it 2, and the two ENDs bring it back to 0, when lines are kept again.
            if (zone || path.last() == QLatin1String("VTIMEZONE")) ++zone;
        } else if (line.startsWith(QLatin1String("END:"))) {
            if (zone) --zone;
            if (!path.isEmpty()) path.removeLast();
        } else if (!zone) {
            out << path.join(QLatin1Char('/')) + QLatin1Char('|') + line;
        }
    }
    out.sort();
    return out;
}

// The lines of ItemLines() without the named properties of one component, for comparing items that
// may differ in just those.
QStringList ItemLinesBut(const QByteArray& ics, const QString& path, const QStringList& names) {
    QStringList out;
    for (const QString& line : ItemLines(ics)) {
        // Taken from after the first bar up to the first ';' or ':', so parameters don't matter:
        // "VCALENDAR/VEVENT|DTSTART;TZID=Europe/Lisbon:20240305T090000" has the name DTSTART.
        const QString name = line.section(QLatin1Char('|'), 1)
                                 .section(QRegularExpression(QStringLiteral("[;:]")), 0, 0);
        // The path has to match exactly: leaving out DESCRIPTION in "VCALENDAR/VEVENT" keeps the
        // one of an alarm, whose path is "VCALENDAR/VEVENT/VALARM".
        if (line.section(QLatin1Char('|'), 0, 0) != path || !names.contains(name)) out << line;
    }
    return out;
}

TLembrete Make(int year, int month, int day, int hour, int minute, uint8_t repeat,
               const char* text) {
    TLembrete r;
    r.DateTime = EncodeDate(year, month, day) + EncodeTime(hour, minute);
    r.Repeat = repeat;
    r.Text = platform::ToAnsi(QString::fromUtf8(text));
    // Counted after the conversion, since the bytes of the UTF-8 text may be more: an accented
    // letter takes two there. The field is 16 bits wide, so the text must stay within 65535 bytes.
    r.TextLength = uint16_t(r.Text.size());
    return r;
}

} // namespace synctest
