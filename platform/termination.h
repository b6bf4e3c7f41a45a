#pragma once
// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C in a terminal, the end of the session or of the
// terminal it was started from) end the program through its event loop, as "Encerrar" does,
// so that it cleans up what it leaves outside itself (its notifications on the desktop).
#include <QObject>

#include <functional>

namespace platform {

// From now on those signals run `ending` in the event loop of `context`'s thread (once). A
// second signal before the program has ended ends it at once, as without a handler.
void OnTerminationSignal(QObject* context, std::function<void()> ending);

} // namespace platform
