#pragma once
// Backup and restore of all reminders (the main window's "Gravar Backup" and
// "Restaurar Backup" and their tray menu items).
#include <QByteArray>
#include <QString>

#include <functional>

// The main window's bDoBackupClick and bRestoreBackupClick call these.
void DoBackup();
void RestoreBackup();

// ---- The backup file (.tkp) -----------------------------------------------------------------
// "TQ30BKP", then the index file and the data file, each after its length as a 32-bit
// little-endian signed number; nothing else.
extern const QByteArray BackupSignature;
QByteArray MakeBackup(const QByteArray& idxBytes, const QByteArray& datBytes);
// Reads and checks a whole backup file before anything is touched: the signature, both lengths
// against the file's length, and every whole index entry's text inside the data part (a
// trailing partial entry is kept as it is and ignored by the reload). False when the file
// can't be read or fails a check; bytes after the data part are ignored.
bool ReadBackupFile(const QString& path, QByteArray& idxBytes, QByteArray& datBytes);

// ---- The file dialogs (SaveBkp, OpenBkp) ------------------------------------------------------
// A dialog returns the chosen path, or an empty text when the user cancels. Tests install their
// own; an empty function brings the real dialog back.
using BackupFileDialog = std::function<QString()>;
void SetBackupSaveDialog(BackupFileDialog dialog);
void SetBackupOpenDialog(BackupFileDialog dialog);
