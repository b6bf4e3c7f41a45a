#pragma once
// What the tests of a real sync run against the fake server (fake_caldav.h) share: a store of
// their own in a fresh program folder, reminders made, changed and read back as lines, the
// server's items by their summaries, and a run configured for the server's calendar.
#include "store/tq30_data.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <map>

namespace storefix {

inline const QString Password = QStringLiteral("segredo");

// A program folder of its own below `parent` (a new one at each call) with its store open and
// held: its dados/ folder, empty when the store could not be opened.
QString openStore(const QString& parent);
void closeStore();

// A reminder of 2027 at a whole hour.
TLembrete make(int month, int day, int hour, const QByteArray& text);
// "dd/MM HH|text" of every reminder, sorted.
QStringList storeLines();
// The reminder files and the sync state in `dados`, byte for byte (not the last result, which a
// failed run writes on purpose).
std::map<QString, QByteArray> snapshot(const QString& dados);
// The names of the files that differ between two snapshots, for a failure's message.
QByteArray changedFiles(const std::map<QString, QByteArray>& a,
                        const std::map<QString, QByteArray>& b);

// A phone's item of February 2027 at 13:00 UTC, a VEVENT or a VTODO.
QByteArray phoneItem(const QByteArray& uid, const QByteArray& summary, int day,
                     const char* component = "VEVENT");
QString summaryOf(const QByteArray& ics);
// The summaries of the server's items, sorted.
QStringList serverSummaries(const fake::TCalDav& server);
// The name of the server's item whose summary is `summary`.
QByteArray nameOf(const fake::TCalDav& server, const QString& summary);

// The calendar at `url` for user "ana", named `name`.
davsync::TConfig calendarAt(const QByteArray& url,
                            const QString& name = QStringLiteral("Lembretes"));

// The base of a test class whose slots sync with a fake::TCalDav. Its helpers are members, so
// that in the slots they hide the C library's remove().
class TStoreTest : public QObject {
protected:
    // openStore() in dir_ (for init()): false when it could not; dados_ is its dados/ folder.
    bool openOwnStore() {
        dados_ = dir_.isValid() ? openStore(dir_.path()) : QString();
        return !dados_.isEmpty();
    }
    // The server's calendar for user "ana", named "Lembretes".
    static davsync::TConfig config(const fake::TCalDav& server);
    // A whole run against the server with Password, the configuration saved at the first.
    static davsync::TResult run(const fake::TCalDav& server, davsync::TOptions options = {});
    // Every reminder whose text is `from` given the text `to`.
    static void change(const QByteArray& from, const QByteArray& to);
    static void remove(const QByteArray& text);

    QTemporaryDir dir_;
    QString dados_;
};

} // namespace storefix
