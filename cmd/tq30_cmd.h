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

// The command line (argv without the program name) as request fields. File names stay the
// user's own bytes (a name that is not UTF-8 too), made absolute against the current folder;
// the other words are read as text. Dates left out of "listar" are taken from the platform
// clock. Otherwise returns false with the answer to print: the usage for --help or -h, the
// version for --version (code ExitOk), a refusal of a wrong command line (ExitRefused).
bool ParseCommandLine(const QList<QByteArray>& arguments, remote::Fields& request,
                      remote::TAnswer& refused);
// The same from texts (file names as QFile::encodeName gives them).
bool ParseCommandLine(const QStringList& arguments, remote::Fields& request,
                      remote::TAnswer& refused);

// Whether the request may change the store or the sync state beside it (novo, importar,
// excluir, the sync's runs and set-up), rather than only reading (listar, exportar, showing
// the sync's configuration).
bool ChangesStore(const remote::Fields& request);

// Carries out a request on this process's open store. Changes go through AddLembrete (an
// import through AddLembretes, as one step), so an open list window lists again as after any
// change. An import reads and parses its file on a thread of its own while this thread's
// events run (the running copy's alarms and windows); only then is the store touched. A
// request that can show progress (the sync's) hands its lines to progress as it goes.
remote::TAnswer RunRequest(const remote::Fields& request, const remote::Progress& progress = {});

// The usage text (Portuguese); the same after what was wrong with a command line.
QString Usage();
QString UsageBecause(const QString& why);
// "tq30-cmd (Tavolim Quenar) 3.0", for --version.
QString Version();

// A file bigger than this is not read for import: far past a real calendar (a plain export of
// 100,000 events is about 18 MB), short of what would exhaust memory.
constexpr qint64 MaxImportBytes = qint64(128) << 20;

} // namespace cmd
