#include "app/backup/tq30_backup.h"

#include "app/tq30_main.h"
#include "platform/msgbox.h"
#include "platform/safefile.h"
#include "store/tq30_data.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>
#include <limits>

using namespace platform;

const QByteArray BackupSignature = QByteArrayLiteral("TQ30BKP");

namespace {

const QString kFilter = QStringLiteral("Backup do Tavolim Quenar 3 (*.tkp)");
constexpr qint64 kLengthSize = 4;

BackupFileDialog& saveDialog() {
    static BackupFileDialog d;
    return d;
}
BackupFileDialog& openDialog() {
    static BackupFileDialog d;
    return d;
}

// Neither dialog sets a start folder; the titles are the system's own in Portuguese.
QString RunFileDialog(QFileDialog::AcceptMode mode) {
    QFileDialog dialog(nullptr, mode == QFileDialog::AcceptSave ? QStringLiteral("Salvar como")
                                                                : QStringLiteral("Abrir"));
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    dialog.setNameFilter(kFilter);
    dialog.setDefaultSuffix(QStringLiteral("tkp"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QString RunSaveDialog() {
    return saveDialog() ? saveDialog()() : RunFileDialog(QFileDialog::AcceptSave);
}
QString RunOpenDialog() {
    return openDialog() ? openDialog()() : RunFileDialog(QFileDialog::AcceptOpen);
}

void AppendLength(QByteArray& out, qint32 length) {
    char le[kLengthSize];
    qToLittleEndian<qint32>(length, le);
    out.append(le, kLengthSize);
}

// Reads a whole store file; false when it can't be read completely or is too long for a
// 32-bit length.
bool ReadStoreFile(const QString& path, QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const qint64 size = f.size();
    if (size > std::numeric_limits<qint32>::max()) return false;
    bytes = f.readAll();
    return f.error() == QFileDevice::NoError && bytes.size() == size;
}

bool SameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

// The backup goes through a temporary file renamed into place: a failure never leaves a half
// backup nor destroys an earlier one of the same name. A backup written over one of the store's
// own files would destroy the reminders, so that is refused.
bool WriteBackup(const QString& path) {
    if (SameFile(path, IdxPath) || SameFile(path, DatPath)) return false;
    QByteArray idx, dat;
    if (!ReadStoreFile(IdxPath, idx) || !ReadStoreFile(DatPath, dat)) return false;
    return WriteFileAtomically(path, MakeBackup(idx, dat));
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

void ShowInvalidBackup() {
    MessageBox(nullptr, QStringLiteral("Erro ao importar backup. Arquivo inválido"),
               ApplicationTitle(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}

} // namespace

void SetBackupSaveDialog(BackupFileDialog dialog) {
    saveDialog() = std::move(dialog);
}
void SetBackupOpenDialog(BackupFileDialog dialog) {
    openDialog() = std::move(dialog);
}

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

bool ReadBackupFile(const QString& path, QByteArray& idxBytes, QByteArray& datBytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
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

void DoBackup() {
    if (LembreteIndex.Count() == 0) {
        MessageBox(nullptr,
                   QStringLiteral("Não há lembretes armazenados. O backup não é necessário"),
                   ApplicationTitle(), MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
        return;
    }
    const QString path = RunSaveDialog();
    if (path.isEmpty()) return;
    if (!CloseGuard) return; // the program is ending

    StoreBusy = true;
    const bool ok = WriteBackup(path);
    // Cleared before the message: while the box is up the store must stay usable, or an
    // operation started from it would wait for a flag only the box's return can clear.
    StoreBusy = false;
    if (!ok)
        MessageBox(nullptr, QStringLiteral("Erro ao salvar backup. Tente novamente"),
                   ApplicationTitle(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}

void RestoreBackup() {
    const QString path = RunOpenDialog();
    if (path.isEmpty()) return;
    if (LembreteIndex.Count() > 0 &&
        MessageBox(nullptr,
                   QStringLiteral(
                       "Deseja substituir os lembretes já cadastrados pelo conteúdo do backup?"),
                   ApplicationTitle(),
                   MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2 | MB_SYSTEMMODAL) != IDYES)
        return;
    if (!CloseGuard) return; // the program is ending

    CloseReminderWindows();

    StoreBusy = true;
    // The whole backup is read and checked before the store is touched; the two files are then
    // replaced as one recoverable step, and only then is the index reloaded, so files and
    // memory agree whatever fails.
    QByteArray idx, dat;
    const bool ok = ReadBackupFile(path, idx, dat) && ReplaceStoreFiles(idx, dat);
    if (ok) ReloadIndex(0);
    StoreBusy = false;
    if (!ok) ShowInvalidBackup();
}
