#pragma once
// Backup and restore of all reminders (the main window's "Gravar Backup" and
// "Restaurar Backup" and their tray menu items).
#include "app/backup/tq30_backupfile.h"

#include <QString>

#include <functional>

// The main window's bDoBackupClick and bRestoreBackupClick call these.
void DoBackup();
void RestoreBackup();

// ---- The file dialogs (SaveBkp, OpenBkp) ------------------------------------------------------
// A dialog returns the chosen path, or an empty text when the user cancels. Tests install their
// own; an empty function brings the real dialog back.
using BackupFileDialog = std::function<QString()>;
void SetBackupSaveDialog(BackupFileDialog dialog);
void SetBackupOpenDialog(BackupFileDialog dialog);
