// tq30-cmd: the reminders from a terminal. Hands the command to the running tq30 of the store
// beside its own executable over that store's local socket; with no copy running, takes the
// store's lock and works on the store itself, as tq30 would.
#include "cmd/tq30_cmd.h"

#include "cmd/sync_commands.h"

#include "platform/instance_lock.h"
#include "platform/localsocket.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/translations.h"
#include "store/tq30_data.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

// An import of a large calendar is the longest a running copy may take to answer, but for a
// sync (configurar included), which its own deadlines end.
constexpr int AnswerTimeoutMs = 10 * 60 * 1000;
const int SyncAnswerTimeoutMs = int(davsync::TLimits{}.RunMs + 2 * 60 * 1000);
// A copy that holds the lock but does not answer yet is starting (or is tq99import).
constexpr int StartingCopyWaitMs = 10000;

int finish(const remote::TAnswer& answer) {
    FILE* out = answer.Code == cmd::ExitOk ? stdout : stderr;
    std::fwrite(answer.Text.constData(), 1, size_t(answer.Text.size()), out);
    if (!answer.Text.isEmpty() && !answer.Text.endsWith('\n')) std::fputc('\n', out);
    return answer.Code;
}

// A long request's progress (the sync's), shown as it comes, whichever process runs it.
void showProgress(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// On the store itself: the store holds its lock from OpenStore to CloseStore (or, when the lock
// could not be taken at all, only reads).
int runHere(remote::Fields request) {
    remote::TAnswer answer = cmd::RunRequest(request, showProgress);
    while (cmd::AgainAfterAnswer(request, answer))
        answer = cmd::RunRequest(request, showProgress);
    CloseStore();
    return finish(answer);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::InstallQtTranslations(); // the system's reasons in Portuguese, as in tq30
    platform::SetApplicationTitle(QStringLiteral("Tavolim Quenar 3.0"));
    QList<QByteArray> arguments; // the user's own bytes: a file name need not be UTF-8
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);

    remote::Fields request;
    remote::TAnswer answer;
    if (!cmd::ParseCommandLine(arguments, request, answer)) return finish(answer);

    // The store beside this program, and the socket of the copy that holds it: both found from
    // the store, whatever this process's environment holds.
    const platform::DataFolders folders = platform::FindDataFolders();
    // A folder another user could change is refused (OpenStore says why and ends) before
    // anything in it is touched: not even its lock is probed there.
    if (!folders.problem.isEmpty()) OpenStore();
    const QString storeDir = folders.storeDir;
    const QString socket = platform::CommandSocketPath(storeDir);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int timeout =
            cmd::IsSyncRequest(request.value(0)) ? SyncAnswerTimeoutMs : AnswerTimeoutMs;
        switch (remote::SendRequest(socket, request, answer, timeout, showProgress)) {
        case remote::Sent::Answered:
            if (cmd::AgainAfterAnswer(request, answer)) continue;
            return finish(answer);
        case remote::Sent::Failed:
            return finish(answer);
        case remote::Sent::NoServer:
            break;
        }
        // The store takes its lock when nobody holds it. Only then is it opened: while another
        // process holds it the command waits for that copy to answer.
        const platform::FileLock::State lock = platform::FileLock(StoreLockFile(storeDir)).Status();
        if (lock != platform::FileLock::State::HeldElsewhere) {
            OpenStore(); // a file error ends the program after its message (exit code 1)
            if (HoldsStoreLock()) return runHere(request);
            const QString problem = StoreLockProblem();
            if (!problem.isEmpty()) {
                // Not the only one, for all we know: reading goes on, a change is refused.
                if (!cmd::ChangesStore(request)) return runHere(request);
                CloseStore();
                return finish(
                    {cmd::ExitFailed, (problem + QStringLiteral(" Nada foi alterado.")).toUtf8()});
            }
            CloseStore();
        }
        if (waited.elapsed() > StartingCopyWaitMs)
            return finish({cmd::ExitFailed,
                           "Os lembretes estão em uso por outro programa (o Tavolim Quenar sem "
                           "responder, ou a importação do Tavolim Quenar 99). Nada foi feito."});
        QThread::msleep(100);
    }
}
