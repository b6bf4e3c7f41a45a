/*
 * Opens a store for the length of a test and shows it from two sides: the raw files through
 * StoreFixture, and the decoded reminders through ReadAt and Dump. Rec builds a reminder to hand
 * to the store. ReadAt and Dump take no fixture and read the global index, so they need a store
 * that is open.
 */
#pragma once
// A store in a folder of its own, with the program's end and every message box caught.
#include "store/fileops.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

struct StoreFixture {
    testsupport::TempProgramDir dir;
    testsupport::EndProgramTrap trap;
    testsupport::MessageBoxRecorder boxes;
    testsupport::DatePattern pattern{QStringLiteral("dd/MM/yyyy")};

    // The members are built before this body runs, so the folder and the traps are in place when
    // the store opens.
    StoreFixture() { OpenStore(); }
    ~StoreFixture() {
        // Hook and handler are emptied first, so closing the store doesn't run what a test
        // installed.
        storefs::SetStepHook({});
        SetStoreChangedHandler({});
        CloseStore();
    }

    QString file(const QString& name) const { return dir.dados() + name; }
    QByteArray bytes(const QString& name) const {
        // A file that can't be opened gives the same empty result as an empty file.
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qint64 size(const QString& name) const { return QFileInfo(file(name)).size(); }
    void write(const QString& name, const QByteArray& b) const {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    }
    void reopen() {
        CloseStore();
        OpenStore();
    }
    QStringList leftovers() const {
        return QDir(dir.dados())
            .entryList({"tq2003*"}, QDir::Files)
            .filter(QRegularExpression("\\.(bkp|jnl|tmp|new)$"));
    }
};

inline TLembrete Rec(TDateTime when, const QByteArray& text, uint8_t repeat = 0) {
    TLembrete r;
    r.DateTime = when;
    r.Text = text;
    r.Repeat = repeat;
    return r;
}

inline TLembrete ReadAt(int i) {
    TLembrete r;
    ReadLembrete(i, r);
    return r;
}

// Every stored reminder as "date|repeat|text", in index order.
inline QStringList Dump() {
    QStringList out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        const TLembrete r = ReadAt(i);
        // For example, 45000.25 with repetition 0 and text abc gives 45000.250000|0|abc.
        out << QStringLiteral("%1|%2|%3")
                   .arg(r.DateTime, 0, 'f', 6)
                   .arg(r.Repeat)
                   .arg(QString::fromLatin1(r.Text));
    }
    return out;
}
