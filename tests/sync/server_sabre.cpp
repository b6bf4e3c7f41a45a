// SabreDAV 1.8 (Debian's php-sabre-dav) for the sync tests: PHP's own web server on 127.0.0.1
// running a small server.php with SabreDAV's PDO SQLite backends (principals, calendars, and
// its users table, which speaks Digest only), the database in the fixture's folder made from
// the SQL files the package ships. Calendars live under /calendars/USER/.
#include "tests/sync/other_servers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace synctest {
namespace {

// Digest's realm of SabreDAV's authentication plugin, part of the users' stored hash.
const QByteArray Realm = "SabreDAV";

// The package's SQLite schema files, as dpkg lists them (found wherever Debian puts them).
QStringList schemaFiles() {
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), {QStringLiteral("-L"), QStringLiteral("php-sabre-dav")});
    if (!dpkg.waitForFinished(30000)) return {};
    QStringList out;
    for (const QByteArray& line : dpkg.readAllStandardOutput().split('\n'))
        for (const char* table : {"principals", "users", "calendars", "locks"})
            if (line.endsWith(QByteArray("/sqlite.") + table + ".sql") && QFile::exists(line))
                out << QString::fromUtf8(line);
    return out.size() == 4 ? out : QStringList();
}

// Makes the tables from the package's files, then the user: a principal (with the proxy
// groups SabreDAV expects) and its Digest hash md5(user:realm:password).
const char* const SetupPhp = R"php(<?php
$pdo = new PDO('sqlite:' . $argv[1]);
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
foreach (array_slice($argv, 5) as $file) $pdo->exec(file_get_contents($file));
$user = $argv[2];
$principal = $pdo->prepare('INSERT INTO principals (uri, email, displayname) VALUES (?, ?, ?)');
$principal->execute(array("principals/$user", "$user@localhost", $user));
$principal->execute(array("principals/$user/calendar-proxy-read", null, null));
$principal->execute(array("principals/$user/calendar-proxy-write", null, null));
$pdo->prepare('INSERT INTO users (username, digesta1) VALUES (?, ?)')
    ->execute(array($user, md5($user . ':' . $argv[4] . ':' . $argv[3])));
)php";

// Every request: CalDAV on the principals and calendars, behind Digest from the users table.
// PHP 8 warns of much in this old code: the warnings stay out of the answers.
const char* const ServerPhp = R"php(<?php
error_reporting(E_ALL & ~E_DEPRECATED & ~E_NOTICE & ~E_WARNING);
require_once 'Sabre/autoload.php';
date_default_timezone_set('UTC');
$pdo = new PDO('sqlite:' . __DIR__ . '/db.sqlite');
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$principals = new Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$calendars = new Sabre\CalDAV\Backend\PDO($pdo);
$server = new Sabre\DAV\Server(array(
    new Sabre\CalDAV\Principal\Collection($principals),
    new Sabre\CalDAV\CalendarRootNode($principals, $calendars),
));
$server->setBaseUri('/');
$server->addPlugin(new Sabre\DAV\Auth\Plugin(new Sabre\DAV\Auth\Backend\PDO($pdo), 'SabreDAV'));
$server->addPlugin(new Sabre\DAVACL\Plugin());
$server->addPlugin(new Sabre\CalDAV\Plugin());
$server->exec();
)php";

class Sabre : public OtherServer {
public:
    Sabre(const QString& dir, int port, const QString& user, const QString& password)
        : dir_(dir + QLatin1Char('/')), port_(port), user_(user), password_(password) {
        QDir().mkpath(dir_);
    }
    ~Sabre() override { stop(); }

    bool start() override {
        stop();
        if (!QFile::exists(dir_ + QStringLiteral("db.sqlite")) && !setUp()) return false;
        process_ = std::make_unique<QProcess>();
        // It logs every connection: kept in its folder, not in the test's output.
        process_->setStandardOutputFile(dir_ + QStringLiteral("php.log"), QIODevice::Append);
        process_->setStandardErrorFile(dir_ + QStringLiteral("php.log"), QIODevice::Append);
        process_->setWorkingDirectory(dir_);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("PHP_CLI_SERVER_WORKERS")); // one process, stopped by its PID
        process_->setProcessEnvironment(env);
        // Gone with the test, should the test itself crash.
        process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_->start(QStringLiteral("php"),
                        {QStringLiteral("-d"), QStringLiteral("display_errors=stderr"),
                         QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port_),
                         dir_ + QStringLiteral("server.php")});
        if (!process_->waitForStarted(10000)) return fail("php did not start");
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            if (process_->state() != QProcess::Running) return fail("php ended at its start");
            if (Propfind(port_, home(), user_, password_, true) == 207) return true;
            process_->waitForFinished(100); // returns at once should it end
        }
        return fail("its calendar home did not answer in 60 s");
    }

    void stop() override { EndProcess(process_, SIGKILL); }

    bool running() const override { return process_ && process_->state() == QProcess::Running; }
    QString home() const override {
        return QStringLiteral("/calendars/") + user_ + QLatin1Char('/');
    }
    // The principal, which tells the home (the root tells the principal).
    QString discoveryPath() const override {
        return QStringLiteral("/principals/") + user_ + QLatin1Char('/');
    }
    bool digest() const override { return true; }

private:
    bool fail(const char* why) {
        qWarning("SabreDAV: %s (log: %sphp.log)", why, qPrintable(dir_));
        stop();
        return false;
    }

    bool write(const QString& name, const char* text) {
        QFile f(dir_ + name);
        return f.open(QIODevice::WriteOnly) && f.write(text) == qint64(qstrlen(text));
    }

    bool setUp() {
        const QStringList schema = schemaFiles();
        if (schema.isEmpty()) return fail("no SQLite schema files of php-sabre-dav (dpkg -L)");
        if (!write(QStringLiteral("setup.php"), SetupPhp) ||
            !write(QStringLiteral("server.php"), ServerPhp))
            return fail("could not write its scripts");
        QProcess php;
        php.setProcessChannelMode(QProcess::ForwardedChannels);
        php.start(QStringLiteral("php"), QStringList{dir_ + QStringLiteral("setup.php"),
                                                     dir_ + QStringLiteral("db.sqlite"), user_,
                                                     password_, QString::fromLatin1(Realm)} +
                                             schema);
        if (!php.waitForFinished(60000) || php.exitStatus() != QProcess::NormalExit ||
            php.exitCode() != 0) {
            QFile::remove(dir_ + QStringLiteral("db.sqlite"));
            return fail("its database could not be made");
        }
        return true;
    }

    QString dir_;
    int port_;
    QString user_;
    QString password_;
    std::unique_ptr<QProcess> process_;
};

} // namespace

std::unique_ptr<OtherServer> MakeSabre(const QString& dir, int port, const QString& user,
                                       const QString& password) {
    return std::make_unique<Sabre>(dir, port, user, password);
}

} // namespace synctest
