#pragma once
// Every file-system step of the store goes through these functions, one call a step, so that
// a test can stop an operation at any step (as a crash would) and check what the next start
// makes of the files. Each returns false on failure; nothing stays open between calls.
#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace storefs {

// Called before each step with its number (1, 2, ...). Tests throw from it or end the process
// (a crash), or return true to make the step fail (a full disk).
void SetStepHook(std::function<bool(long step)> hook);
long StepsTaken();
void ResetSteps();

bool Exists(const QString& path);
qint64 Size(const QString& path); // -1 when it can't be read
bool ReadAll(const QString& path, QByteArray& out);
// Reads up to len bytes at off; fewer where the file ends. False when it can't be opened/read.
bool ReadAt(const QString& path, qint64 off, qint64 len, QByteArray& out);
// Reads up to len bytes at off straight into buf; got receives how many there were.
bool ReadAtInto(const QString& path, qint64 off, char* buf, qint64 len, qint64& got);
bool CreateEmpty(const QString& path); // fails when it can't be created; keeps an existing file
// Appends and syncs; off receives where the bytes went (the size before the append).
bool Append(const QString& path, const QByteArray& bytes, qint64& off);
bool WriteAt(const QString& path, qint64 off, const QByteArray& bytes); // in place, synced
// Creates (or truncates) path and writes bytes, synced.
bool WriteNew(const QString& path, const QByteArray& bytes);
// One part of a file made by Compose: the bytes of src at [from, from + length) (as many as
// src has), or, with from < 0, the bytes given.
struct Piece {
    qint64 from = -1;
    qint64 length = 0;
    QByteArray bytes;
};
// Creates path from the pieces in order, synced; fails when path exists. A step before it
// starts and one after each piece.
bool Compose(const QString& src, const QString& path, const std::vector<Piece>& pieces);
bool Rename(const QString& from, const QString& to);          // replaces `to`
bool RenameNoReplace(const QString& from, const QString& to); // fails when `to` exists
bool Remove(const QString& path);                             // false also when missing
bool SyncFolder(const QString& path);
// Cuts path to size bytes, synced (bytes appended by a step that did not come to count).
bool Truncate(const QString& path, qint64 size);

// The last step that failed: its file and the system's reason (errno), for the message.
struct Failure {
    QString path;
    int error = 0;
};
Failure LastFailure();

} // namespace storefs
