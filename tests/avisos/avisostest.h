#pragma once
// What the notifications' tests share.
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace avisostest {

// A session bus of the test's own that starts no service on demand: a notification server
// installed on the machine (dunst has an activation file) must never stand in for the one the
// test means, nor be started behind its back.
inline QByteArray StartBareBus(QProcess& bus, const QTemporaryDir& dir) {
    const QString config = dir.path() + QStringLiteral("/bus.conf");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n"
            "  <listen>unix:dir=" +
            QFile::encodeName(dir.path()) +
            "</listen>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n");
    f.close();
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted()) return {};
    while (!bus.canReadLine())
        if (!bus.waitForReadyRead(10000)) return {};
    return bus.readLine().trimmed();
}

// The alarm windows open now, in the order they opened.
inline QList<TformLembrete*> AlarmWindows() {
    QList<TformLembrete*> found;
    for (QWidget* w : WindowInventory())
        if (auto* r = qobject_cast<TformLembrete*>(w); r && r->Mode == ModeAlarm) found << r;
    return found;
}

// A reminder due at the tests' start (14/03/2024 07:30) unless told otherwise.
inline TLembrete Reminder(const QByteArray& text,
                          TDateTime when = EncodeDate(2024, 3, 14) + EncodeTime(7, 30)) {
    TLembrete r;
    r.DateTime = when;
    r.Text = text;
    return r;
}

} // namespace avisostest
