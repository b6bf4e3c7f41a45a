#pragma once
// The running copy's command socket: tq30-cmd's requests and a second launch's "show the main
// window".
#include <QString>
#include <QStringList>

// Starts taking requests on the socket of the open store (the program holds the store's lock).
// Returns the socket's path; empty when it can't be opened, which leaves the program as it is,
// without commands from outside.
QString StartCommandServer();
void StopCommandServer();

// A second launch: asks the running copy to show its main window, as the tray menu's
// "Exibir Menu Principal" does. Nothing is asked for "MINIMIZE" (the login's start). The copy
// is found where the holder of the per-user lock said it listens, else at the socket of this
// program's own store.
void AskRunningCopyToShow(const QStringList& arguments);
