// Cyrus IMAP's CalDAV module for the sync tests: its own master process on two loopback ports
// (HTTP, and IMAP, where the user's first login makes the INBOX its calendars hang from), with
// its configuration, spool, databases, sockets and SASL users in the fixture's folder. Cyrus
// refuses to run its services as root: run by root, they run as the package's "cyrus" user,
// which then owns the folder. It logs only to syslog; run by root, master gets a private mount
// namespace whose /dev/log is read into DIR/cyrus.log.
#include "tests/sync/other_servers.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace synctest {

namespace {

const QString Master = QStringLiteral("/usr/lib/cyrus/bin/master");
// Also SASL's realm: users are made in it.
const QString ServerName = QStringLiteral("127.0.0.1");

int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool portFree(int port) {
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, quint16(port));
}

// The user the services run as: Cyrus' own when we are root, else ourselves.
QString serviceUser() {
    if (::geteuid() == 0) return QStringLiteral("cyrus");
    const passwd* me = ::getpwuid(::geteuid());
    return me ? QString::fromLocal8Bit(me->pw_name) : QString();
}

// Every path Cyrus would otherwise take from the system's installation points into dir.
QByteArray imapdConf(const QString& dir) {
    return QStringLiteral("configdirectory: %1/conf\n"
                          "defaultpartition: default\n"
                          "partition-default: %1/spool\n"
                          "sievedir: %1/sieve\n"
                          "temp_path: %1/tmp\n"
                          "proc_path: %1/conf/proc\n"
                          "mboxname_lockpath: %1/conf/lock\n"
                          "lmtpsocket: %1/conf/socket/lmtp\n"
                          "idlesocket: %1/conf/socket/idle\n"
                          "notifysocket: %1/conf/socket/notify\n"
                          "cyrus_user: %2\n"
                          "servername: %3\n"
                          "syslog_prefix: tq30-cyrus\n"
                          "httpmodules: caldav\n"
                          "caldav_create_default: yes\n"
                          // The INBOX made at the user's first IMAP login.
                          "autocreate_quota: 0\n"
                          "allowplaintext: yes\n"
                          "sasl_pwcheck_method: auxprop\n"
                          "sasl_auxprop_plugin: sasldb\n"
                          "sasl_sasldb_path: %1/sasldb\n")
        .arg(dir, serviceUser(), ServerName)
        .toUtf8();
}

// Master passes no -C to what it runs: each command names the configuration itself.
QByteArray cyrusConf(const QString& dir, int httpPort, int imapPort) {
    const QString conf = dir + QStringLiteral("/imapd.conf");
    return QStringLiteral("START {\n"
                          "  recover cmd=\"ctl_cyrusdb -C %1 -r\"\n"
                          "}\n"
                          "SERVICES {\n"
                          "  imap cmd=\"imapd -C %1\" listen=\"127.0.0.1:%3\" prefork=0\n"
                          "  http cmd=\"httpd -C %1\" listen=\"127.0.0.1:%2\" prefork=0\n"
                          "}\n"
                          "EVENTS {\n"
                          "}\n")
        .arg(conf)
        .arg(httpPort)
        .arg(imapPort)
        .toUtf8();
}

// The shell that runs master: the leader of a process group that holds all it starts. Run by
// root, inside a private mount namespace, it first gives Cyrus a /dev of its own holding the
// nodes Cyrus opens and a syslog socket whose datagrams go to cyrus.log. Its TERM, or the end of
// the test's process however that ended, stops master (which stops its services); then it ends
// whatever is left of the group, itself included.
QByteArray masterScript(const QString& dir, const QStringList& masterArgs, bool privateLog) {
    QString command = Master;
    for (const QString& a : masterArgs)
        command += QStringLiteral(" '") + a + QLatin1Char('\'');
    const QString log = QStringLiteral(
        "mkdir -p \"$d/hostdev\"\n"
        "mount --bind /dev \"$d/hostdev\"\n"
        "mount -t tmpfs -o mode=755 tmpfs /dev\n"
        "for n in null zero full random urandom; do\n"
        "  : > /dev/$n; mount --bind \"$d/hostdev/$n\" /dev/$n\n"
        "done\n"
        "umount \"$d/hostdev\"\n"
        "/usr/bin/python3 -c '\n"
        "import os, socket, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
        "s.bind(\"/dev/log\")\n"
        "os.chmod(\"/dev/log\", 0o666)\n"
        "with open(sys.argv[1], \"ab\", buffering=0) as f:\n"
        "    while True:\n"
        "        f.write(s.recv(65536).rstrip(b\"\\0\\n\") + b\"\\n\")\n"
        "' \"$d/cyrus.log\" &\n"
        "i=0\n"
        "while [ ! -S /dev/log ] && [ $i -lt 300 ]; do sleep 0.01; i=$((i+1)); done\n");
    return QStringLiteral("set -e\n"
                          "d='%1'\n"
                          "%2"
                          "%3 &\n"
                          "m=$!\n"
                          "trap 'kill -TERM $m 2>/dev/null || true' TERM\n"
                          "(while kill -0 %4 2>/dev/null; do sleep 1; done; kill -TERM $$) &\n"
                          "wait $m || true\n"
                          "wait $m || true\n"
                          "trap '' TERM\n"
                          "kill -KILL 0\n")
        .arg(dir, privateLog ? log : QString(), command)
        .arg(::getpid())
        .toUtf8();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) return false;
    p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The folder and everything in it handed to the services' user, and the fixture's folder
// holding it made passable for that user (a temporary folder is its owner's only); folders
// further up are not ours to open.
bool handOver(const QString& dir) {
    if (::geteuid() != 0) return true;
    const passwd* cyrus = ::getpwnam("cyrus");
    if (!cyrus) {
        qWarning("Cyrus: no \"cyrus\" user (scripts/install-deps.sh installs cyrus-imapd)");
        return false;
    }
    const group* mail = ::getgrnam("mail");
    const gid_t gid = mail ? mail->gr_gid : cyrus->pw_gid;
    if (!run(QStringLiteral("chown"),
             {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(cyrus->pw_uid).arg(gid), dir}))
        return false;
    const QByteArray parent = QFile::encodeName(QFileInfo(dir).absolutePath());
    struct stat st {};
    if (::stat(parent.constData(), &st) != 0 ||
        ::chmod(parent.constData(), (st.st_mode & 07777) | S_IXOTH) != 0)
        return false;
    for (QDir up(QFileInfo(dir).absolutePath()); up.cdUp();) {
        if (::stat(QFile::encodeName(up.absolutePath()).constData(), &st) == 0 &&
            !(st.st_mode & S_IXOTH)) {
            qWarning("Cyrus: its user can't pass %s", qPrintable(up.absolutePath()));
            return false;
        }
        if (up.isRoot()) break;
    }
    return true;
}

// Whether this process may make a mount namespace (root may not, in some containers).
bool canUnshare() {
    static const bool can = [] {
        if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/unshare")))
            return false;
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral("/usr/bin/unshare"),
                {QStringLiteral("--mount"), QStringLiteral("true")});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }();
    return can;
}

// An IMAP string literal in its quoted form.
QByteArray quoted(const QString& s) {
    QByteArray out = s.toUtf8();
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

class Cyrus : public OtherServer {
public:
    Cyrus(const QString& dir, int port, const QString& user, const QString& password)
        : dir_(dir), port_(port), imapPort_(freePort()), user_(user), password_(password) {}
    ~Cyrus() override { stop(); }

    bool start() override {
        stop();
        if (!QFileInfo::exists(dir_ + QStringLiteral("/sasldb")) && !setUp()) return false;
        // Held by another, a port would leave master running without that service and every
        // request here waiting for an answer that never comes. The IMAP port is ours to move.
        if (!portFree(port_)) {
            qWarning("Cyrus: port %d is taken", port_);
            return false;
        }
        if (!portFree(imapPort_)) imapPort_ = freePort();
        if (!writeFile(dir_ + QStringLiteral("/cyrus.conf"), cyrusConf(dir_, port_, imapPort_)))
            return false;
        QElapsedTimer waited;
        waited.start();
        if (!launch()) {
            stop();
            return false;
        }
        // Ready once the user's calendar home answers; the first login over IMAP makes the
        // INBOX (at every start: it does nothing once the INBOX is there).
        Login inbox = Login::NotYet;
        while (waited.elapsed() < 30000 && master_->state() == QProcess::Running &&
               inbox != Login::Refused) {
            if (inbox == Login::NotYet) inbox = login();
            if (inbox == Login::Ok && Propfind(port_, home(), user_, password_, false) == 207)
                return true;
            master_->waitForFinished(50);
        }
        stop();
        // What it said last, when its log could be read.
        QFile log(dir_ + QStringLiteral("/cyrus.log"));
        const QByteArray said = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : "";
        qWarning("Cyrus did not answer on port %d. %s", port_, said.constData());
        return false;
    }

    void stop() override {
        if (!master_) return;
        const pid_t group = pid_t(master_->processId());
        if (group > 0) {
            if (master_->state() == QProcess::Running) {
                ::kill(group, SIGTERM);
                master_->waitForFinished(5000);
            }
            // Whatever its shell could not end (a shell killed before it could).
            ::kill(-group, SIGKILL);
        }
        master_->waitForFinished(5000);
        master_.reset();
        // Its services, not our children, may still hold the port for a moment after the
        // signal: a start right after would find it taken.
        QElapsedTimer waited;
        waited.start();
        while (!portFree(port_) && waited.elapsed() < 5000)
            QThread::msleep(10);
    }

    bool running() const override { return master_ && master_->state() == QProcess::Running; }

    QString home() const override {
        return QStringLiteral("/dav/calendars/user/") + user_ + QLatin1Char('/');
    }
    QString discoveryPath() const override {
        return QStringLiteral("/dav/principals/user/") + user_ + QLatin1Char('/');
    }

private:
    bool setUp() {
        if (!QFileInfo::exists(Master)) {
            qWarning("Cyrus: %s missing (scripts/install-deps.sh installs cyrus-imapd)",
                     qPrintable(Master));
            return false;
        }
        QDir d;
        for (const char* sub : {"conf/db", "conf/socket", "conf/proc", "conf/lock", "conf/log",
                                "spool", "sieve", "tmp", "run"})
            if (!d.mkpath(dir_ + QLatin1Char('/') + QLatin1String(sub))) return false;
        if (!writeFile(dir_ + QStringLiteral("/imapd.conf"), imapdConf(dir_))) return false;
        if (!run(QStringLiteral("saslpasswd2"),
                 {QStringLiteral("-f"), dir_ + QStringLiteral("/sasldb"), QStringLiteral("-u"),
                  ServerName, QStringLiteral("-c"), QStringLiteral("-p"), user_},
                 password_.toUtf8())) {
            qWarning("Cyrus: saslpasswd2 failed (scripts/install-deps.sh installs sasl2-bin)");
            QFile::remove(dir_ + QStringLiteral("/sasldb"));
            return false;
        }
        return handOver(dir_);
    }

    bool launch() {
        const QStringList args{QStringLiteral("-C"), dir_ + QStringLiteral("/imapd.conf"),
                               QStringLiteral("-M"), dir_ + QStringLiteral("/cyrus.conf"),
                               QStringLiteral("-p"), dir_ + QStringLiteral("/run/master.pid"),
                               QStringLiteral("-D")};
        master_ = std::make_unique<QProcess>();
        master_->setStandardInputFile(QProcess::nullDevice());
        master_->setStandardOutputFile(dir_ + QStringLiteral("/master.out"), QIODevice::Append);
        master_->setStandardErrorFile(dir_ + QStringLiteral("/master.out"), QIODevice::Append);
        // A session of its own, so that one signal to its group reaches all it started.
        master_->setChildProcessModifier([] { ::setsid(); });
        const bool privateLog = canUnshare();
        const QString script = dir_ + QStringLiteral("/master.sh");
        if (!writeFile(script, masterScript(dir_, args, privateLog))) return false;
        if (privateLog)
            master_->start(QStringLiteral("/usr/bin/unshare"),
                           {QStringLiteral("--mount"), QStringLiteral("sh"), script});
        else
            master_->start(QStringLiteral("sh"), {script});
        return master_->waitForStarted(10000);
    }

    // The user's IMAP login, which makes its INBOX when there is none.
    enum class Login { NotYet, Ok, Refused };
    Login login() {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(imapPort_));
        if (!s.waitForConnected(1000)) return Login::NotYet;
        auto answer = [&s](const QByteArray& tag) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 10000) {
                while (s.canReadLine()) {
                    const QByteArray line = s.readLine();
                    if (line.startsWith(tag)) return line;
                }
                if (!s.waitForReadyRead(1000) && s.state() != QAbstractSocket::ConnectedState)
                    break;
            }
            return QByteArray();
        };
        // (Master accepts before its service runs: no greeting yet is "not yet".)
        if (!answer("* ").startsWith("* OK")) return Login::NotYet;
        s.write("a LOGIN " + quoted(user_) + ' ' + quoted(password_) + "\r\n");
        const QByteArray ok = answer("a ");
        s.write("b LOGOUT\r\n");
        answer("b ");
        if (!ok.startsWith("a OK")) {
            qWarning() << "Cyrus: the IMAP login failed:" << ok.trimmed();
            return Login::Refused;
        }
        return Login::Ok;
    }

    QString dir_;
    int port_ = 0;
    int imapPort_ = 0;
    QString user_;
    QString password_;
    std::unique_ptr<QProcess> master_;
};

} // namespace

std::unique_ptr<OtherServer> MakeCyrus(const QString& dir, int port, const QString& user,
                                       const QString& password) {
    return std::make_unique<Cyrus>(dir, port, user, password);
}

} // namespace synctest
