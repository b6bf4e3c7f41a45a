// tq30-cmd: the reminders from a terminal. Hands the command to the running tq30 over its
// local socket; with no copy running, takes the single-instance lock and works on the store
// beside its own executable, as tq30 would.
#include "cmd/tq30_cmd.h"

#include "cmd/sync_commands.h"

#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "store/tq30_data.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

// An import of a large calendar is the longest a running copy may take to answer.
constexpr int AnswerTimeoutMs = 10 * 60 * 1000;
// A copy that holds the lock but does not answer yet is starting (or is tq99import).
constexpr int StartingCopyWaitMs = 10000;

int finish(const remote::TAnswer& answer) {
    FILE* out = answer.Code == cmd::ExitOk ? stdout : stderr;
    std::fwrite(answer.Text.constData(), 1, size_t(answer.Text.size()), out);
    if (!answer.Text.isEmpty() && !answer.Text.endsWith('\n')) std::fputc('\n', out);
    return answer.Code;
}

// On the store itself: the store holds the instance lock from OpenStore to CloseStore.
int runHere(const remote::Fields& request) {
    cmd::ShowSyncProgress(true);
    const remote::TAnswer answer = cmd::RunRequest(request);
    CloseStore();
    return finish(answer);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::SetApplicationTitle(QStringLiteral("Tavolim Quenar 3.0"));
    QStringList arguments = app.arguments();
    arguments.removeFirst();

    remote::Fields request;
    remote::TAnswer answer;
    if (!cmd::ParseCommandLine(arguments, request, answer)) return finish(answer);

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        switch (remote::SendRequest(request, answer, AnswerTimeoutMs)) {
        case remote::Sent::Answered:
        case remote::Sent::Failed:
            return finish(answer);
        case remote::Sent::NoServer:
            break;
        }
        // The store takes the instance lock when no copy holds it. Only then is it opened:
        // while another copy holds it the command waits for that copy to answer.
        if (!platform::NamedMutex(platform::InstanceMutexName).AlreadyExists()) {
            OpenStore(); // a file error ends the program after its message (exit code 1)
            if (HoldsInstanceLock()) return runHere(request);
            CloseStore();
        }
        if (waited.elapsed() > StartingCopyWaitMs)
            return finish({cmd::ExitFailed,
                           "Os lembretes estão em uso por outro programa (o Tavolim Quenar sem "
                           "responder, ou a importação do Tavolim Quenar 99). Nada foi feito."});
        QThread::msleep(100);
    }
}
