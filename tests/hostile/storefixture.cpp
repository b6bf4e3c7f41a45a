/*
 * Gives store tests a fresh reminder store on disk, short ways to change and read it, and a sync
 * run against the fake calendar server. A test opens the store first, makes its changes on either
 * side, runs the sync, then compares sorted text lists or file snapshots, and closes the store at
 * the end. The open store and the program directory are global to the process, so one store is in
 * use at a time.
 */
#include "tests/hostile/storefixture.h"

#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace storefix {

// The program directory is set before OpenStore(), and the millisecond time in its name keeps
// successive stores apart. An empty result means the directory couldn't be made or the store lock
// isn't held; otherwise the path ends in a slash.
QString openStore(const QString& parent) {
    const QString program = parent + QStringLiteral("/p") +
                            QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('/');
    if (!QDir().mkpath(program + QStringLiteral("dados"))) return {};
    platform::SetProgramDir(program);
    OpenStore();
    if (!HoldsStoreLock()) return {};
    return program + QStringLiteral("dados/");
}

void closeStore() {
    CloseStore();
    platform::SetProgramDir({});
}

TLembrete make(int month, int day, int hour, const QByteArray& text) {
    TLembrete r;
    r.DateTime = EncodeDate(2027, month, day) + EncodeTime(hour, 0);
    r.Text = text;
    // TextLength has to follow Text wherever it is set, as change() does too; 16 bits hold at most
    // 65535 bytes.
    r.TextLength = uint16_t(text.size());
    return r;
}

QStringList storeLines() {
    QStringList out;
    for (const TLembrete& r : ReadLembretes()) {
        int y = 0, m = 0, d = 0, h = 0, min = 0;
        DecodeDate(r.DateTime, y, m, d);
        DecodeTime(r.DateTime, h, min);
        // make(2, 10, 11, "x") reads "10/02 11|x". Year and minutes are left out, so reminders
        // differing only there give equal lines.
        out << QStringLiteral("%1/%2 %3|%4")
                   .arg(d, 2, 10, QLatin1Char('0'))
                   .arg(m, 2, 10, QLatin1Char('0'))
                   .arg(h, 2, 10, QLatin1Char('0'))
                   .arg(QString::fromLatin1(r.Text));
    }
    out.sort();
    return out;
}

void TStoreTest::change(const QByteArray& from, const QByteArray& to) {
    for (const TLembrete& r : ReadLembretes())
        if (r.Text == from) {
            // The copy keeps the other fields, and the untouched r tells AlterLembrete() which
            // reminder to replace. Each one with this text is changed.
            TLembrete now = r;
            now.Text = to;
            now.TextLength = uint16_t(to.size());
            AlterLembrete(r, now);
        }
}

void TStoreTest::remove(const QByteArray& text) {
    for (const TLembrete& r : ReadLembretes())
        if (r.Text == text) DeleteLembrete(r);
}

std::map<QString, QByteArray> snapshot(const QString& dados) {
    std::map<QString, QByteArray> out;
    for (const QFileInfo& f : QDir(dados).entryInfoList(QDir::Files | QDir::Hidden)) {
        // These files are left out, so changes to them never show up in changedFiles().
        if (f.fileName().endsWith(QLatin1String(".json")) ||
            f.fileName().endsWith(QLatin1String(".lock")))
            continue;
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly)) out[f.fileName()] = file.readAll();
    }
    return out;
}

// Names files gone or altered in b, then those new in b; empty means no difference. From x=1, y=2
// to y=3, z=4 it gives "x y z".
QByteArray changedFiles(const std::map<QString, QByteArray>& a,
                        const std::map<QString, QByteArray>& b) {
    QStringList out;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) out << name;
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) out << name;
    return out.join(QLatin1Char(' ')).toUtf8();
}

QByteArray phoneItem(const QByteArray& uid, const QByteArray& summary, int day,
                     const char* component) {
    // Wrapping the literal in QByteArray compares the characters, not the pointers.
    const QByteArray start = component == QByteArray("VTODO") ? "DUE:" : "DTSTART:";
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//telefone//EN\r\nBEGIN:" +
           QByteArray(component) + "\r\nUID:" + uid + "\r\nDTSTAMP:20270101T000000Z\r\n" + start +
           "202702" + QByteArray::number(day).rightJustified(2, '0') +
           "T130000Z\r\nSUMMARY:" + summary + "\r\nEND:" + component + "\r\nEND:VCALENDAR\r\n";
}

QString summaryOf(const QByteArray& ics) {
    // The match needs a line break before SUMMARY and stops at the next CR or LF, so a folded
    // summary yields its first line only.
    static const QRegularExpression summary(QStringLiteral("\\nSUMMARY:([^\\r\\n]*)"));
    return summary.match(QString::fromUtf8(ics)).captured(1);
}

QStringList serverSummaries(const fake::TCalDav& server) {
    QStringList out;
    for (const QByteArray& ics : server.items())
        out << summaryOf(ics);
    out.sort();
    return out;
}

QByteArray nameOf(const fake::TCalDav& server, const QString& summary) {
    // Kept in a local because items() returns a new map on each call, and begin() and end() must
    // come from the same one.
    const auto items = server.items();
    for (auto it = items.begin(); it != items.end(); ++it)
        if (summaryOf(it.value()) == summary) return it.key();
    return {};
}

davsync::TConfig calendarAt(const QByteArray& url, const QString& name) {
    davsync::TConfig c;
    c.Account.Server = QUrl(QString::fromUtf8(url));
    c.Account.User = QStringLiteral("ana");
    c.Calendar = c.Account.Server;
    c.CalendarName = name;
    return c;
}

davsync::TConfig TStoreTest::config(const fake::TCalDav& server) {
    return calendarAt(server.url());
}

davsync::TResult TStoreTest::run(const fake::TCalDav& server, davsync::TOptions options) {
    // A configuration already on disk is kept, while RunToEnd() is handed a freshly built one each
    // time.
    if (!QFile::exists(davsync::ConfigPath())) davsync::SaveConfig(config(server));
    return davsync::RunToEnd(config(server), Password, options);
}

} // namespace storefix
