#pragma once
// atspi_listen.py (TQ_A11Y_LISTENER) run as a process of its own on the accessibility bus, as a
// screen reader is, by a test that runs the program in-process: what it hears and reads comes
// as JSON records, read while the test's event loop runs (it asks this process over the bus
// while it reads).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <functional>

class TA11yListener {
public:
    ~TA11yListener() { Kill(); }

    // Started listening to `eventTypes` (its default: text changes); false if it never got
    // ready.
    bool Start(const QStringList& eventTypes = {}) {
        process_.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{qEnvironmentVariable("TQ_A11Y_LISTENER"),
                                   QCoreApplication::applicationName()} +
                           eventTypes);
        if (!process_.waitForStarted(10000)) return false;
        const bool ready = !WaitFor([](const QJsonObject& o) {
                                return o.contains(QLatin1String("ready"));
                            }).isEmpty();
        QTest::qWait(1000); // the bridge learns of the new listener over the bus
        return ready;
    }
    void Send(const QByteArray& line) { process_.write(line + '\n'); }
    // Stops it, keeping what it said before it ended.
    void Quit() {
        Send("quit");
        process_.waitForFinished(10000);
        Hear();
    }
    void Kill() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    QByteArray Errors() { return process_.readAllStandardError(); }

    // What it said since the last Forget.
    const QList<QJsonObject>& Heard() {
        Hear();
        return heard_;
    }
    void Forget() {
        Hear();
        heard_.clear();
    }
    // The first record since the last Forget that `what` accepts, waited for up to `ms`; an
    // empty object if none came.
    QJsonObject WaitFor(const std::function<bool(const QJsonObject&)>& what, int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (true) {
            for (const QJsonObject& o : Heard())
                if (what(o)) return o;
            if (t.elapsed() > ms) return {};
            QTest::qWait(50);
        }
    }

private:
    void Hear() {
        while (process_.canReadLine())
            heard_ << QJsonDocument::fromJson(process_.readLine()).object();
    }

    QProcess process_;
    QList<QJsonObject> heard_;
};
