#include "app/backup/tq30_backup.h"

#include "platform/msgbox.h"
#include "platform/safefile.h"
#include "platform/syserror.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <cerrno>
#include <limits>

using namespace platform;

namespace {

const QString kFilter = QStringLiteral("Backup do Tavolim Quenar 3 (*.tkp)");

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

// Reads a whole store file; empty when done, else why in Portuguese (naming the file).
QString ReadStoreFile(const QString& path, QByteArray& bytes) {
    QFile f;
    const QString problem = platform::OpenChosenFile(path, f);
    if (!problem.isEmpty())
        return QStringLiteral("Não foi possível ler o arquivo %1 (%2).")
            .arg(QDir::toNativeSeparators(path), problem);
    const qint64 size = f.size();
    if (size > std::numeric_limits<qint32>::max())
        return QStringLiteral("O arquivo %1 é grande demais para um backup.")
            .arg(QDir::toNativeSeparators(path));
    errno = 0;
    bytes = f.readAll();
    if (f.error() != QFileDevice::NoError || bytes.size() != size)
        return QStringLiteral("Não foi possível ler o arquivo %1 (%2).")
            .arg(QDir::toNativeSeparators(path),
                 errno != 0 ? SystemReason(errno)
                            : QStringLiteral("o arquivo mudou durante a leitura"));
    return {};
}

bool SameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

// The backup goes through a temporary file renamed into place: a failure never leaves a half
// backup nor destroys an earlier one of the same name. A backup written over one of the store's
// own files would destroy the reminders, so that is refused. Empty when written, else why.
QString WriteBackup(const QString& path) {
    for (const QString& own : {IdxPath, DatPath})
        if (SameFile(path, own))
            return QStringLiteral("O backup não pode ser gravado sobre o arquivo dos lembretes %1.")
                .arg(QDir::toNativeSeparators(own));
    QByteArray idx, dat;
    QString why = ReadStoreFile(IdxPath, idx);
    if (why.isEmpty()) why = ReadStoreFile(DatPath, dat);
    if (!why.isEmpty()) return why;
    // As private as the store it copies: the reminders are the user's own.
    if (!WriteFileAtomically(path, MakeBackup(idx, dat), true, &why))
        return QStringLiteral("Não foi possível gravar o arquivo %1 (%2).")
            .arg(QDir::toNativeSeparators(path), why);
    return {};
}

void ShowInvalidBackup() {
    MessageBox(nullptr, QStringLiteral("Erro ao importar backup. Arquivo inválido"),
               ApplicationTitle(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}

// Why ReadBackupFile refused the file at path.
void ShowUnreadableBackup(const QString& path, const QString& why) {
    if (why == platform::NotARegularFile)
        MessageBox(nullptr,
                   QStringLiteral("Não foi possível ler o arquivo %1: %2.")
                       .arg(QDir::toNativeSeparators(path), why),
                   ApplicationTitle(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
    else
        ShowInvalidBackup();
}

} // namespace

void SetBackupSaveDialog(BackupFileDialog dialog) {
    saveDialog() = std::move(dialog);
}
void SetBackupOpenDialog(BackupFileDialog dialog) {
    openDialog() = std::move(dialog);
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
    const QString why = WriteBackup(path);
    // Cleared before the message: while the box is up the store must stay usable, or an
    // operation started from it would wait for a flag only the box's return can clear.
    StoreBusy = false;
    if (!why.isEmpty())
        MessageBox(nullptr, QStringLiteral("Erro ao salvar backup. %1 Tente novamente").arg(why),
                   ApplicationTitle(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
    else
        MessageBox(nullptr,
                   QStringLiteral("Backup gravado em %1.").arg(QDir::toNativeSeparators(path)),
                   ApplicationTitle(), MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
}

void RestoreBackup() {
    const QString path = RunOpenDialog();
    if (path.isEmpty()) return;
    // The whole backup is read and checked first: a file that is no backup is said so before
    // the user is asked to give up the reminders for it, and nothing is touched.
    QByteArray idx, dat;
    QString why;
    if (!ReadBackupFile(path, idx, dat, &why)) {
        ShowUnreadableBackup(path, why);
        return;
    }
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
    // The two files are replaced as one recoverable step, and only then is the index reloaded,
    // so files and memory agree whatever fails.
    why.clear();
    const bool ok = ReplaceStoreFiles(idx, dat, &why);
    if (ok) ReloadIndex(0);
    StoreBusy = false;
    if (ok)
        MessageBox(nullptr,
                   QStringLiteral("Backup restaurado: %1 lembrete(s).").arg(LembreteIndex.Count()),
                   ApplicationTitle(), MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
    else // the backup passed every check: what failed is the store's disk, and it is said so
        MessageBox(nullptr,
                   QStringLiteral("O backup não foi restaurado. %1 Os lembretes continuam como "
                                  "estavam.")
                       .arg(why),
                   ApplicationTitle(), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}
