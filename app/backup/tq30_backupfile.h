#pragma once
// The backup file (.tkp), apart from the windows: made, read and checked with Qt Core only.
#include <QByteArray>
#include <QString>

// ---- The backup file (.tkp) -----------------------------------------------------------------
// "TQ30BKP", then the index file and the data file, each after its length as a 32-bit
// little-endian signed number; nothing else.
extern const QByteArray BackupSignature;
QByteArray MakeBackup(const QByteArray& idxBytes, const QByteArray& datBytes);
// Reads and checks a whole backup file before anything is touched: the signature, both lengths
// against the file's length, and every whole index entry's text inside the data part (a
// trailing partial entry is kept as it is and ignored by the reload). False when the file
// can't be read or fails a check; bytes after the data part are ignored. The file is opened
// without waiting (a FIFO never stops the program); when it can't be opened, or is no plain
// file, why (when given) receives the reason (platform::OpenChosenFile).
bool ReadBackupFile(const QString& path, QByteArray& idxBytes, QByteArray& datBytes,
                    QString* why = nullptr);
