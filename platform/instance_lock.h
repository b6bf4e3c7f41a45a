#pragma once
// Locks held with flock on a lock file, so that the kernel frees them when a holder crashes.
// - FileLock: a lock file at a given path. The store takes one beside its index: every process
//   that opens that store meets it, whatever its environment, so there is one writer per store.
// - NamedMutex: the per-user lock of the reminder program and the importer (one tq30 per user),
//   in the user's private runtime folder.
// Both fail closed: a lock that can't be taken (a folder or another user's file at its path, a
// folder that can't be written) is never taken as free.
#include <QByteArray>
#include <QString>

namespace platform {

// The one name both programs use: one reminder program (or importer) per user.
inline const QString InstanceMutexName = QStringLiteral("Ostrel_Tavolim_Quenar_2003");

class FileLock {
public:
    enum class State {
        Held,          // this object holds it
        HeldElsewhere, // another holder has it
        Failed,        // it could not be taken at all (Reason() says why)
    };
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State Status() const { return state_; }
    bool Held() const { return state_ == State::Held; }
    bool Failed() const { return state_ == State::Failed; }
    QString Path() const { return path_; }
    // Why a Failed lock could not be taken (the system's words, or a Portuguese phrase).
    QString Reason() const { return reason_; }
    // The holder's note for others (e.g. where it takes requests), kept in the lock file.
    bool WriteNote(const QByteArray& note);
    static QByteArray ReadNote(const QString& path);

private:
    QString path_;
    int fd_ = -1;
    State state_ = State::Failed;
    QString reason_;
};

class NamedMutex {
public:
    explicit NamedMutex(const QString& name);

    // True unless this object holds the mutex: another process holds it ("already exists"),
    // or it could not be taken at all (Failed()), which means "not the only copy" too.
    bool AlreadyExists() const { return !lock_.Held(); }
    bool Failed() const { return lock_.Failed(); }
    QString Reason() const { return lock_.Reason(); }
    bool WriteNote(const QByteArray& note) { return lock_.WriteNote(note); }
    // Empty when there is no private folder for it.
    static QString LockFileFor(const QString& name);

private:
    FileLock lock_;
};

} // namespace platform
