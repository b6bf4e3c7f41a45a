#pragma once
// What every harness needs: a program folder of its own, message boxes answered at once, and
// the end of the program turned into an exception the harness catches.
#include "platform/fatal.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace fuzz {

struct Ended {};

inline QString ProgramFolder() {
    static QTemporaryDir* dir = [] {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        // In memory where there is such a folder: the store syncs every write.
        auto* d = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                      ? new QTemporaryDir(QStringLiteral("/dev/shm/tq-fuzz-XXXXXX"))
                      : new QTemporaryDir();
        QDir().mkpath(d->path() + QStringLiteral("/dados/datas"));
        platform::SetProgramDir(d->path());
        platform::SetMessageBoxHandler(
            [](const platform::MessageBoxRequest&) { return int(platform::IDOK); });
        platform::SetEndProgramHandler([](int) { throw Ended{}; });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(d->path() + QStringLiteral("/config")));
        return d;
    }();
    return dir->path() + QLatin1Char('/');
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// Splits the input in two at a length given by its first two bytes.
inline std::pair<QByteArray, QByteArray> Split(const uint8_t* data, size_t size) {
    if (size < 2) return {};
    const size_t first = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    return {
        QByteArray(reinterpret_cast<const char*>(data + 2), qsizetype(first)),
        QByteArray(reinterpret_cast<const char*>(data + 2 + first), qsizetype(size - 2 - first))};
}

} // namespace fuzz
