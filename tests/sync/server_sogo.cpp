// SOGo for the sync tests: its own PostgreSQL cluster, memcached and sogod, all on 127.0.0.1
// on free ports, with every setting on sogod's command line (nothing read from or written to
// the system's configuration but /etc/sogo/sogo.conf, which the command line overrides).
// PostgreSQL refuses to run as root and sogod should not: when the tests run as root, all
// three run as the `sogo` user the package makes, in folders of the fixture's that it owns.
#include "tests/sync/other_servers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace synctest {
namespace {

// Port 0 makes the system pick an unused loopback port. The listener closes when this returns, so
// the caller's server can bind the number, but nothing reserves it until then.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The newest PostgreSQL the system has: /usr/lib/postgresql/VERSION/bin/.
QString postgresBin() {
    // QDir sorts by name, which would put "9" after "16"; the sort below compares numbers instead.
    // A folder name that is not a whole number, such as "9.6", counts as 0 and so comes before
    // "15". An absent or empty folder gives an empty path, which start() reports.
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                               .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return versions.isEmpty() ? QString()
                              : QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.last());
}

// A process's children, from /proc (sogod's watchdog forks its workers).
QList<pid_t> childrenOf(pid_t parent) {
    // Direct children only, as they are at this moment. A process that ends between the listing
    // and the opening of its stat file is skipped.
    QList<pid_t> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // For "812 (sogod) S 800 ..." the text kept starts two characters after the ')', at "S 800
        // ...", so fields[0] is the state and fields[1] the parent, 800.
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent) out << pid;
    }
    return out;
}

// Three processes that depend on each other: start() brings up PostgreSQL, then the users' table,
// memcached and sogod, and stop() ends them in the opposite order. Any failure on the way goes
// through fail(), which stops whatever already runs. The database's folder outlives stop(), so a
// second start() finds the same calendars.
class Sogo : public OtherServer {
public:
    // The database password is a random 64-bit number in base 36: digits and lower-case letters
    // only, so it goes into the connection URLs and the password file without escaping.
    Sogo(const QString& dir, int port, const QString& user, const QString& password)
        : dir_(dir), port_(port), user_(user), password_(password),
          dbPassword_(QString::number(QRandomGenerator::system()->generate64(), 36)) {
        QDir().mkpath(dir_);
        // Only root can switch users. In any other run uid_ stays 0, which the rest of the class
        // reads as "run the servers as the tests' own user".
        if (::getuid() == 0) {
            if (const passwd* pw = ::getpwnam("sogo")) {
                uid_ = pw->pw_uid;
                gid_ = pw->pw_gid;
            }
        }
    }
    ~Sogo() override { stop(); }

    bool start() override {
        // A restart ends the old processes first: the data folder can serve only one PostgreSQL at
        // a time.
        stop();
        // Root with uid_ still 0 means the constructor's lookup found nobody to switch to.
        if (::getuid() == 0 && uid_ == 0) return fail("no `sogo` user (package sogo)");
        const QString bin = postgresBin();
        if (bin.isEmpty()) return fail("no PostgreSQL under /usr/lib/postgresql");
        if (!prepare(bin)) return false;

        // PostgreSQL: TCP on loopback for SOGo and psql, its socket in its own folder (the
        // system's /run/postgresql is not ours); no fsync, the data is a test's.
        // (A port taken meanwhile by someone else: another one.)
        bool ready = false;
        for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
            // Ends the server of a failed attempt before the next one opens the same data folder;
            // the first pass has nothing to end.
            EndProcess(postgres_, SIGINT);
            pgPort_ = freePort();
            postgres_ = spawn(bin + QStringLiteral("postgres"),
                              {QStringLiteral("-D"), pgData(), QStringLiteral("-p"),
                               QString::number(pgPort_), QStringLiteral("-k"), pgFolder(),
                               QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                               QStringLiteral("-c"), QStringLiteral("fsync=off"),
                               QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
                               QStringLiteral("-c"), QStringLiteral("full_page_writes=off"),
                               QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
                               QStringLiteral("-c"), QStringLiteral("max_connections=30")},
                              QStringLiteral("postgres.log"));
            // The null test comes first because waitForDatabase() uses postgres_ at once. One
            // attempt may take 30 s, so three may take about 90.
            ready = postgres_ && waitForDatabase(bin);
        }
        if (!ready) return fail("PostgreSQL did not start (see postgres.log)");
        // Runs at every start, so it must bear repetition: the table is made once, and a user
        // already there only gets the password again. A quote in the password is doubled, "it's"
        // becoming 'it''s'. Both values go through one arg() call, so a "%1" inside the password
        // is not taken for a placeholder. The password is stored as it is, to match the plain
        // algorithm set in SOGoUserSources.
        const QString table =
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS sogo_users (c_uid varchar(255) PRIMARY KEY, "
                "c_name varchar(255), c_password varchar(255), c_cn varchar(255), "
                "mail varchar(255)); INSERT INTO sogo_users VALUES ('%1', '%1', '%2', '%1', "
                "'%1@localhost') ON CONFLICT (c_uid) DO UPDATE SET c_password = "
                "EXCLUDED.c_password;")
                .arg(user_, QString(password_).replace(QLatin1Char('\''), QStringLiteral("''")));
        if (psql(bin, table) != 0) return fail("the users' table could not be made");

        // No UDP (-U 0) and at most 16 MB. Only its start is checked here, not that it answers.
        memcachedPort_ = freePort();
        memcached_ = spawn(QStringLiteral("/usr/bin/memcached"),
                           {QStringLiteral("-l"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                            QString::number(memcachedPort_), QStringLiteral("-U"),
                            QStringLiteral("0"), QStringLiteral("-m"), QStringLiteral("16")},
                           QStringLiteral("memcached.log"));
        if (!memcached_) return fail("memcached did not start");

        // Ends in a slash so that each setting below can append its table's name, as in
        // ".../postgres/sogo_acl". The user is the one initdb makes.
        const QString db = QStringLiteral("postgresql://sogo:%1@127.0.0.1:%2/postgres/")
                               .arg(dbPassword_)
                               .arg(pgPort_);
        // Without WONoDetach sogod would go to the background and sogod_ would no longer hold the
        // watchdog, whose PID stop() needs to find the workers. The log file "-" is standard
        // output, which spawn() sends to sogod.log.
        QStringList args = {
            QStringLiteral("-WONoDetach"),     QStringLiteral("YES"),
            QStringLiteral("-WOPort"),         QStringLiteral("127.0.0.1:%1").arg(port_),
            QStringLiteral("-WOLogFile"),      QStringLiteral("-"),
            QStringLiteral("-WOPidFile"),      sogoHome() + QStringLiteral("/sogod.pid"),
            QStringLiteral("-WOWorkersCount"), QStringLiteral("3")};
        // The users' source reads the sogo_users table filled above, so its name must agree in
        // both places.
        const std::pair<const char*, QString> settings[] = {
            {"SOGoProfileURL", db + QStringLiteral("sogo_user_profile")},
            {"OCSFolderInfoURL", db + QStringLiteral("sogo_folder_info")},
            {"OCSSessionsFolderURL", db + QStringLiteral("sogo_sessions_folder")},
            {"OCSEMailAlarmsFolderURL", db + QStringLiteral("sogo_alarms_folder")},
            {"OCSStoreURL", db + QStringLiteral("sogo_store")},
            {"OCSAclURL", db + QStringLiteral("sogo_acl")},
            {"OCSCacheFolderURL", db + QStringLiteral("sogo_cache_folder")},
            {"SOGoMemcachedHost", QStringLiteral("127.0.0.1:%1").arg(memcachedPort_)},
            {"SOGoTimeZone", QStringLiteral("UTC")},
            {"SOGoAppointmentSendEMailNotifications", QStringLiteral("NO")},
            {"SOGoEnableEMailAlarms", QStringLiteral("NO")},
            {"SOGoUserSources",
             QStringLiteral("({type = sql; id = users; viewURL = \"%1sogo_users\"; "
                            "canAuthenticate = YES; isAddressBook = NO; "
                            "userPasswordAlgorithm = plain;})")
                 .arg(db)},
        };
        // GNUstep takes defaults from the command line as pairs: {"SOGoTimeZone", "UTC"} becomes
        // the two arguments "-SOGoTimeZone" and "UTC".
        for (const auto& [name, value] : settings)
            args << QLatin1Char('-') + QLatin1String(name) << value;
        sogod_ = spawn(QStringLiteral("/usr/sbin/sogod"), args, QStringLiteral("sogod.log"));
        if (!sogod_) return fail("sogod did not start");
        // A started process is not yet a server that answers; the tests may go on only once the
        // calendar home does.
        if (!waitForHome()) return fail("sogod did not answer (see sogod.log)");
        return true;
    }

    void stop() override {
        // sogod first (its workers hold connections to the database); its watchdog first,
        // so that it does not fork new workers for those killed.
        if (sogod_) {
            // processId() is 0 once the process has ended, and kill(0, ...) would signal the
            // tests' own process group: hence the checks for more than 0.
            const pid_t watchdog = pid_t(sogod_->processId());
            // Listed before the watchdog is killed: orphaned workers get another parent, and
            // childrenOf() would no longer find them.
            const QList<pid_t> workers = watchdog > 0 ? childrenOf(watchdog) : QList<pid_t>{};
            if (watchdog > 0) ::kill(watchdog, SIGKILL);
            for (const pid_t worker : workers)
                ::kill(worker, SIGKILL);
            // Collects the dead process; the reset then makes a repeated stop() skip this block
            // and running() say false.
            sogod_->waitForFinished(10000);
            sogod_.reset();
        }
        EndProcess(memcached_, SIGTERM);
        EndProcess(postgres_, SIGINT); // a fast shutdown: clients cut, data kept
    }

    // memcached is left out: its end alone does not count as the server being down.
    bool running() const override {
        return sogod_ && sogod_->state() == QProcess::Running && postgres_ &&
               postgres_->state() == QProcess::Running;
    }
    QString home() const override { return QStringLiteral("/SOGo/dav/%1/Calendar/").arg(user_); }
    // Its root and /.well-known/caldav are the web interface's pages: the DAV root is where a
    // user finds the principal.
    QString discoveryPath() const override { return QStringLiteral("/SOGo/dav/"); }

private:
    QString pgFolder() const { return dir_ + QStringLiteral("/pg"); }
    QString pgData() const { return pgFolder() + QStringLiteral("/data"); }
    QString sogoHome() const { return dir_ + QStringLiteral("/home"); }

    // Returns false so that callers can write "return fail(...)". The folder is printed because
    // the logs lie in it.
    bool fail(const char* why) {
        qWarning("SOGo: %s (%s)", why, qPrintable(dir_));
        stop();
        return false;
    }

    // Folders the server's user owns (the fixture's own folder is root's, mode 0700: made
    // passable), and the cluster at the first start.
    bool prepare(const QString& bin) {
        // Made by the tests' own user, so as root they belong to root until the chown below.
        QDir().mkpath(pgFolder());
        QDir().mkpath(sogoHome());
        if (uid_ != 0) {
            // The fixture's folder and its parent: for "/tmp/t/sogo" the section is "/tmp/t".
            // Others get only the execute bit, enough to pass through to the folders below but not
            // to list them.
            for (const QString& path : {dir_, dir_.section(QLatin1Char('/'), 0, -2)}) {
                const QFile::Permissions p = QFile::permissions(path);
                if (!(p & QFile::ExeOther)) QFile::setPermissions(path, p | QFile::ExeOther);
            }
            for (const QString& own : {pgFolder(), sogoHome()})
                if (::chown(QFile::encodeName(own).constData(), uid_, gid_) != 0)
                    return fail("chown failed");
        }
        // Mode 0700, set at each start: the socket and, for a moment, the password file lie in
        // these folders.
        for (const QString& own : {pgFolder(), sogoHome()})
            QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // PG_VERSION marks a cluster already made: a restart leaves here and keeps its data.
        if (QFile::exists(pgData() + QStringLiteral("/PG_VERSION"))) return true;
        // initdb refuses a folder that is not empty, so leftovers would make each later start
        // fail.
        QDir(pgData()).removeRecursively(); // a half-made one
        const QString pwfile = sogoHome() + QStringLiteral("/dbpassword");
        {
            // The inner block closes the file, so the password is on disk before initdb reads it.
            QFile f(pwfile);
            if (!f.open(QIODevice::WriteOnly)) return fail("no password file");
            f.write(dbPassword_.toUtf8() + '\n');
        }
        if (uid_ != 0 && ::chown(QFile::encodeName(pwfile).constData(), uid_, gid_) != 0)
            return fail("chown failed");
        // Through spawn(), as initdb refuses root too. scram-sha-256 asks for the password on
        // every connection, so psql() and SOGo's URLs must carry dbPassword_.
        std::unique_ptr<QProcess> initdb =
            spawn(bin + QStringLiteral("initdb"),
                  {QStringLiteral("-D"), pgData(), QStringLiteral("-U"), QStringLiteral("sogo"),
                   QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-A"),
                   QStringLiteral("scram-sha-256"), QStringLiteral("-N"), QStringLiteral("-E"),
                   QStringLiteral("UTF8"), QStringLiteral("--locale=C")},
                  QStringLiteral("initdb.log"));
        const bool made = initdb && initdb->waitForFinished(60000) &&
                          initdb->exitStatus() == QProcess::NormalExit && initdb->exitCode() == 0;
        // Removed whether initdb succeeded or not; the cluster has its own hash by then.
        QFile::remove(pwfile);
        return made || fail("initdb failed (see initdb.log)");
    }

    // The program run as the server's user, its output appended to log in the fixture's folder.
    std::unique_ptr<QProcess> spawn(const QString& program, const QStringList& args,
                                    const QString& log) const {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // GNUstep keeps its user defaults under $HOME/GNUstep: the fixture's, not sogo's.
        env.insert(QStringLiteral("HOME"), sogoHome());
        env.remove(QStringLiteral("PGPASSWORD"));
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(sogoHome());
        // No program here can wait for input from the tests' terminal.
        p->setStandardInputFile(QProcess::nullDevice());
        p->setStandardOutputFile(dir_ + QLatin1Char('/') + log, QIODevice::Append);
        p->setProcessChannelMode(QProcess::MergedChannels);
        if (uid_ != 0) {
            // Copied so that the modifier, which runs in the child between fork and exec, holds
            // the values and not this object.
            const uid_t uid = uid_;
            const gid_t gid = gid_;
            p->setChildProcessModifier([uid, gid] {
                // The order matters: setgroups and setgid need root's rights, which setuid gives
                // up. A failed step ends the child rather than run the server as root, with _exit
                // so that the tests' own exit handlers do not run there.
                if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(127);
            });
        }
        p->start(program, args);
        // Null tells the caller it did not start. Otherwise the program runs, which does not mean
        // it is ready.
        if (!p->waitForStarted(10000)) return nullptr;
        return p;
    }

    // psql as root over TCP with the password: exit code.
    int psql(const QString& bin, const QString& sql) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), dbPassword_);
        // Keeps a single try short while waitForDatabase() polls.
        env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("2"));
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(dir_ + QStringLiteral("/psql.log"), QIODevice::Append);
        p.start(bin + QStringLiteral("psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                 QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(pgPort_),
                 QStringLiteral("-U"), QStringLiteral("sogo"), QStringLiteral("-d"),
                 QStringLiteral("postgres"), QStringLiteral("-c"), sql});
        // -1 stands for a psql that hung or crashed, apart from the codes psql itself returns;
        // callers take anything but 0 as failure.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    bool waitForDatabase(const QString& bin) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            // A server that ended, for instance because its port was taken, is given up at once,
            // so start() can try another port without waiting the 30 s.
            if (postgres_->state() != QProcess::Running) return false;
            if (psql(bin, QStringLiteral("SELECT 1")) == 0) return true;
            // Both the pause between tries and what lets QProcess notice the end: with no event
            // loop running, state() would go on saying Running.
            postgres_->waitForFinished(50);
        }
        return false;
    }

    int propfind(const QByteArray& depth, QByteArray* body) const {
        return Propfind(port_, home(), user_, password_, false, depth, body);
    }

    // The calendar home answers, and holds the personal calendar SOGo makes at the user's
    // first request.
    bool waitForHome() {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            if (!running()) return false;
            QByteArray body;
            // 207 is WebDAV's Multi-Status. Depth 0 asks for the home itself, depth 1 for its
            // children too; for the user "ana" the second answer must name
            // /SOGo/dav/ana/Calendar/personal/.
            if (propfind("0", nullptr) == 207 && propfind("1", &body) == 207 &&
                body.contains((home() + QStringLiteral("personal/")).toUtf8()))
                return true;
            sogod_->waitForFinished(50);
        }
        return false;
    }

    QString dir_;
    int port_ = 0;
    QString user_;
    QString password_;
    // Given to the cluster when initdb makes it, so it must stay the same for this object's later
    // starts.
    QString dbPassword_;
    // 0 means no change of user, for the folders as for the processes.
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    // Both ports are chosen anew at each start(), unlike port_, which the caller fixes.
    int pgPort_ = 0;
    int memcachedPort_ = 0;
    std::unique_ptr<QProcess> postgres_;
    std::unique_ptr<QProcess> memcached_;
    std::unique_ptr<QProcess> sogod_;
};

} // namespace

// Nothing runs yet: the constructor only makes the folder and looks up the user, and the caller
// must call start().
std::unique_ptr<OtherServer> MakeSogo(const QString& dir, int port, const QString& user,
                                      const QString& password) {
    return std::make_unique<Sogo>(dir, port, user, password);
}

} // namespace synctest
