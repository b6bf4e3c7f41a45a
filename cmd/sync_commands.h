#pragma once
// tq30-cmd's sync commands: "sincronizar" and "sincronizacao [configurar|remover]".
#include "remote/tq30_remote.h"

#include <QStringList>

namespace cmd {

bool IsSyncCommand(const QString& verb);
bool IsSyncRequest(const QByteArray& verb);
// Reads the password too (TQ30_SENHA, else standard input without echo): the request carries it
// to whichever process runs the sync; it is never written to a file.
bool ParseSyncCommand(const QStringList& arguments, remote::Fields& request,
                      remote::TAnswer& refused);
// Runs the request on this process's store, letting events run until it ends.
remote::TAnswer RunSyncRequest(const remote::Fields& request);
// tq30-cmd running the sync itself shows its progress on standard error.
void ShowSyncProgress(bool show);

} // namespace cmd
