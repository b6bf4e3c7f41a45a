/*
 * Moves the handling of termination signals out of the signal handler and into the event loop. The
 * handler writes a byte to a pipe, and a notifier on the reading end wakes the loop and runs the
 * callback there. The pipe and the flag are globals because a signal handler is given no context.
 */
#include "platform/termination.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

int wakeFds[2] = {-1, -1};
volatile std::sig_atomic_t signalsSeen = 0;

// Only what is safe in a signal handler: a byte to the event loop, or the default action.
void onSignal(int sig) {
    // The flag is shared by the three signals, so SIGINT after SIGTERM also counts as the second.
    // The raised signal is blocked while its handler runs and strikes on return.
    const bool again = signalsSeen != 0;
    signalsSeen = 1;
    if (again) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    const int saved = errno;
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = write(wakeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void OnTerminationSignal(QObject* context, std::function<void()> ending) {
    // The pipe must exist before the handlers are installed. Being non-blocking, it lets the
    // reading loop below stop once it is empty.
    if (wakeFds[0] < 0 && pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [notifier, ending = std::move(ending)] {
                         char byte = 0;
                         while (read(wakeFds[0], &byte, 1) > 0) {
                         }
                         // Disabled before ending(), which may run an event loop of its own and
                         // would otherwise be entered again.
                         notifier->setEnabled(false);
                         ending();
                     });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

} // namespace platform
