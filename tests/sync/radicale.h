#pragma once
// A real CalDAV server for the sync tests on 127.0.0.1 on a free port, its storage in a
// temporary folder, stopped by its PID when the fixture goes, whatever the test did: Radicale 3
// (htpasswd authentication, optionally TLS) or Xandikos (no authentication of its own; its
// collections are git working trees), or one of the servers of other_servers.h (Cyrus, SabreDAV
// with Digest, SOGo). Which one: the constructor's argument, by default the environment's
// TQ30_TEST_SERVER ("radicale", the default, "xandikos", "cyrus", "sabre" or "sogo"), so that
// one test program runs against each. Also the server-side moves of a phone (PUT, DELETE) and the
// copies of the program (portable folders with tq30-cmd) that sync with it.
#include "store/tq30_data.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

namespace synctest {

class DavServer {
public:
    // SelfSigned: over https with a certificate made at every start (an untrusted server);
    // Radicale only.
    enum class Tls { Off, SelfSigned };
    enum class Kind { Radicale, Xandikos, Cyrus, Sabre, Sogo };
    static Kind KindFromEnvironment();
    // Starts it (QFAIL-free: check running()).
    explicit DavServer(Tls tls = Tls::Off, Kind kind = KindFromEnvironment());
    ~DavServer();
    Kind kind() const { return kind_; }
    const char* name() const;
    bool checksPassword() const { return kind_ != Kind::Xandikos; }
    bool running() const;
    bool start(); // again, after stop(), on the same port and storage
    void stop();
    int port() const { return port_; }
    QString root() const; // http://127.0.0.1:PORT/ (https with TLS)
    QByteArray fingerprint() const { return fingerprint_; } // SHA-256 of the certificate, hex
    // The folder holding the calendars' folders (Radicale, Xandikos; empty for the others).
    QString storage() const;
    // The user's calendar home on the server (a path ending in '/').
    QString home() const;
    // The address a user would type to find the calendars beside the server's root: the
    // principal (Radicale, Xandikos), or what the server's users are told to type.
    QString discoveryPath() const;
    static const QString User;
    static const QString Password;

    // A new calendar collection for one test; its URL ends with '/'.
    QUrl makeCalendar(const QString& name);

    struct Reply {
        int status = 0;
        QByteArray body;
        QByteArray etag;
    };
    Reply request(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                  const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // href (path) -> item text, of every item of the collection.
    QMap<QByteArray, QByteArray> items(const QUrl& calendar);
    // The file the server stores for an item (byte-for-byte comparisons); on a server that keeps
    // its items in a database, what it answers to GET.
    QByteArray storedFile(const QUrl& calendar, const QByteArray& href);
    QByteArray syncToken(const QUrl& calendar);
    // Items written straight into the calendar's storage, as if another client had put them
    // there over the years (file name -> text): far quicker than PUTs for big collections.
    // Radicale is stopped meanwhile and started again; Xandikos gets them as one commit; the
    // others get a PUT each.
    bool seed(const QUrl& calendar, const std::vector<std::pair<QString, QByteArray>>& files);

private:
    bool makeCertificate();

    QTemporaryDir dir_;
    int port_ = 0;
    Tls tls_ = Tls::Off;
    Kind kind_ = Kind::Radicale;
    QByteArray fingerprint_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<class OtherServer> other_;
};

// Europe/Lisbon's VTIMEZONE as phones write it (its clock changes on the last Sundays of March
// and October).
extern const QByteArray LisbonZone;

// The existing tests' name for the fixture.
using Radicale = DavServer;

// One computer: a portable folder with its own tq30-cmd and store.
class Machine {
public:
    // withProgram: tq30 too, with the shipped event files, to run beside tq30-cmd.
    explicit Machine(const QString& name, bool withProgram = false);
    // tq30 running (offscreen, in the tray) with its command socket open.
    bool startProgram(QProcess& p) const;
    QString folder() const { return dir_.path() + QLatin1Char('/'); }
    struct Result {
        int code = -1;
        QString out;
    };
    Result cmd(const QStringList& args, const QByteArray& password = {}) const;
    QProcess* start(const QStringList& args, const QByteArray& password = {}) const;
    // The store opened in this process for the duration of fn (no tq30-cmd runs meanwhile).
    void withStore(const std::function<void()>& fn) const;
    std::vector<TLembrete> reminders() const;
    QByteArray stateFile() const;
    QByteArray storeFiles() const; // index and data bytes, for "unchanged" checks

private:
    QTemporaryDir dir_;
    QString name_;
};

// A computer set up (tq30-cmd sincronizacao configurar) to sync with calendar as the fixture's
// user; a failure is logged, and the test sees it at its first sync.
std::unique_ptr<Machine> ConfiguredMachine(const QString& name, const QUrl& calendar);

// Reminders as sorted lines "date|repeat|text", for comparing sets with their duplicates.
QStringList Lines(const std::vector<TLembrete>& reminders);
// The server's items read as reminders.
QStringList ServerLines(DavServer& server, const QUrl& calendar);
// An item's content lines, unfolded, each after the path of its component and sorted
// ("VCALENDAR/VEVENT/VALARM|TRIGGER:-PT15M"), without the time zone definitions: for
// property-by-property comparisons that ignore the order a server writes them in.
QStringList ItemLines(const QByteArray& ics);
// The lines of ItemLines but those of the properties `names` of the component `path`.
QStringList ItemLinesBut(const QByteArray& ics, const QString& path, const QStringList& names);
TLembrete Make(int year, int month, int day, int hour, int minute, uint8_t repeat,
               const char* text);

} // namespace synctest
