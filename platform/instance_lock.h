#pragma once
// The named mutex shared by the reminder program and the importer: one holder per user.
// A lock file in a folder only the user can write, held with flock, so the kernel frees it
// when a holder crashes.
#include <QString>

namespace platform {

// The one name both programs use: whoever holds it owns the reminder files.
inline const QString InstanceMutexName = QStringLiteral("Ostrel_Tavolim_Quenar_2003");

class NamedMutex {
public:
    explicit NamedMutex(const QString& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when another process holds the mutex ("already exists"). Any other failure
    // (no folder, no lock file) lets the caller go on, as a failed create does.
    bool AlreadyExists() const { return alreadyExists_; }
    static QString LockFileFor(const QString& name);

private:
    int fd_ = -1;
    bool alreadyExists_ = false;
};

} // namespace platform
