#pragma once
// Backup and restore of all reminders (the main window's "Gravar Backup" and
// "Restaurar Backup" and their tray menu items).

// The main window's bDoBackupClick and bRestoreBackupClick call these.
void DoBackup();
void RestoreBackup();
