#pragma once
// A FIFO where the user chose a file, for the tests that such a file is never waited on. A
// reader that blocks in open() anyway is let go after a few seconds (the guard opens the other
// end and closes it at once: the reader sees an empty file), so the test fails rather than
// hangs; Unblocked() tells whether that had to happen.
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class FifoGuard {
public:
    explicit FifoGuard(const QString& path,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(3000))
        : path_(QFile::encodeName(path)) {
        made_ = ::mkfifo(path_.constData(), 0600) == 0;
        thread_ = std::thread([this, patience] {
            const auto until = std::chrono::steady_clock::now() + patience;
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (std::chrono::steady_clock::now() < until) continue;
                // Succeeds only while a reader has the FIFO open (ENXIO otherwise).
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    unblocked_ = true;
                    ::close(fd);
                }
            }
        });
    }
    ~FifoGuard() {
        stop_ = true;
        thread_.join();
        ::unlink(path_.constData());
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool Made() const { return made_; }
    bool Unblocked() const { return unblocked_; }

private:
    QByteArray path_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> unblocked_{false};
    std::thread thread_;
};

} // namespace testsupport
