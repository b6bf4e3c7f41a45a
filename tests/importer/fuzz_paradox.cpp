// libFuzzer harness for the importer's Paradox reader: the input is a table and its memo file
// (a 4-byte little-endian length of the table first). Built with -DTQ_FUZZ=ON (clang). Besides
// the sanitizers' findings, a table read through without failing must have delivered the
// header's record count.
#include "importer/paradox_table.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {
QString folder() {
    static const QString dir = [] {
        const QString d =
            QDir::tempPath() + QStringLiteral("/tq99fuzz-") + QString::number(getpid());
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}
void write(const QString& path, const uint8_t* data, size_t size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    size_t dbSize = data[0] | data[1] << 8 | data[2] << 16 | size_t(data[3]) << 24;
    data += 4;
    size -= 4;
    if (dbSize > size) dbSize = size;
    const QString db = folder() + QStringLiteral("/lembretes.db");
    write(db, data, dbSize);
    write(folder() + QStringLiteral("/lembretes.mb"), data + dbSize, size - dbSize);
    paradox::TParadoxTable table;
    if (!table.Open(db)) return 0;
    size_t records = 0;
    while (!table.Eof()) {
        for (int i = 0; i < static_cast<int>(table.Fields().size()); ++i) {
            paradox::TValue v;
            table.Value(i, v);
        }
        table.Next();
        if (++records > dbSize) __builtin_trap(); // more records than bytes: an endless chain
    }
    // Read through without failing: every record the header counts was delivered, no more.
    if (!table.Failed() && static_cast<int64_t>(records) != table.RecordCount()) __builtin_trap();
    return 0;
}
