#include "app/backup/tq30_backupfile.h"

#include "store/tq30_data.h"

#include "platform/safefile.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

const QByteArray BackupSignature = QByteArrayLiteral("TQ30BKP");

namespace {
constexpr qint64 kLengthSize = 4;

void AppendLength(QByteArray& out, qint32 length) {
    char le[kLengthSize];
    qToLittleEndian<qint32>(length, le);
    out.append(le, kLengthSize);
}

bool ReadLength(QFile& f, qint64& length) {
    char le[kLengthSize];
    if (f.read(le, kLengthSize) != kLengthSize) return false;
    length = qFromLittleEndian<qint32>(le);
    return true;
}

// Every whole entry's text must lie inside the data part, or a later read would fail and end
// the program (or read another reminder's bytes).
bool EntriesInside(const QByteArray& idxBytes, qint64 datLength) {
    const qint64 count = idxBytes.size() / qint64(sizeof(TIndexEntry));
    for (qint64 i = 0; i < count; ++i) {
        TIndexEntry e;
        std::memcpy(&e, idxBytes.constData() + i * qint64(sizeof(TIndexEntry)), sizeof e);
        const qint32 offset = qFromLittleEndian(e.TextOffset);
        const quint16 length = qFromLittleEndian(e.TextLength);
        if (offset < 0 || qint64(offset) + length > datLength) return false;
    }
    return true;
}

} // namespace

QByteArray MakeBackup(const QByteArray& idxBytes, const QByteArray& datBytes) {
    QByteArray out;
    out.reserve(BackupSignature.size() + 2 * kLengthSize + idxBytes.size() + datBytes.size());
    out.append(BackupSignature);
    AppendLength(out, qint32(idxBytes.size()));
    out.append(idxBytes);
    AppendLength(out, qint32(datBytes.size()));
    out.append(datBytes);
    return out;
}

bool ReadBackupFile(const QString& path, QByteArray& idxBytes, QByteArray& datBytes, QString* why) {
    QFile f;
    const QString problem = platform::OpenChosenFile(path, f);
    if (!problem.isEmpty()) {
        if (why) *why = problem;
        return false;
    }
    const qint64 size = f.size();
    if (f.read(BackupSignature.size()) != BackupSignature) return false;

    // Each length is checked against what is left of the file before anything is read, so a
    // damaged length never makes us allocate or copy more than the file holds.
    qint64 l1 = 0, l2 = 0;
    if (!ReadLength(f, l1) || l1 < 0 || l1 > size - f.pos() - kLengthSize) return false;
    QByteArray idx = f.read(l1);
    if (idx.size() != l1) return false;
    if (!ReadLength(f, l2) || l2 < 0 || l2 > size - f.pos()) return false;
    QByteArray dat = f.read(l2);
    if (dat.size() != l2) return false;
    if (!EntriesInside(idx, l2)) return false;

    idxBytes = std::move(idx);
    datBytes = std::move(dat);
    return true;
}
