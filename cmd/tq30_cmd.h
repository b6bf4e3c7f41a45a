#pragma once
// The commands of tq30-cmd: reading the command line into a request, and carrying a request
// out on the store of the process that holds it (the running tq30, or tq30-cmd itself under the
// single-instance lock). Both sides check every value, so a request from elsewhere can't store
// what the command line would have refused.
#include "remote/tq30_remote.h"

#include <QStringList>

namespace cmd {

// Exit codes: done; failed (file, store, no answer); refused (usage or a wrong value).
enum : int { ExitOk = 0, ExitFailed = 1, ExitRefused = 2 };

// The command line (without the program name) as request fields. On a wrong command line
// returns false with the answer to print (code ExitRefused). Dates left out of "listar" are
// taken from the platform clock; file names are made absolute against the current folder.
bool ParseCommandLine(const QStringList& arguments, remote::Fields& request,
                      remote::TAnswer& refused);

// Carries out a request on this process's open store. Changes go through AddLembrete (an
// import through AddLembretes, as one step), so an open list window lists again as after any
// change. An import reads and parses its file on a thread of its own while this thread's
// events run (the running copy's alarms and windows); only then is the store touched.
remote::TAnswer RunRequest(const remote::Fields& request);

// The usage text (Portuguese).
QString Usage();

// A file bigger than this is not read for import.
constexpr qint64 MaxImportBytes = 16 * 1024 * 1024;

} // namespace cmd
