#pragma once
// The running copy's command socket: tq30-cmd's requests and a second launch's "show the main
// window".
#include <QStringList>

// Starts taking requests (the program holds the single-instance lock). A socket that can't be
// opened leaves the program as it is, without commands from outside.
void StartCommandServer();
void StopCommandServer();

// A second launch: asks the running copy to show its main window, as the tray menu's
// "Exibir Menu Principal" does. Nothing is asked for "MINIMIZE" (the login's start).
void AskRunningCopyToShow(const QStringList& arguments);
