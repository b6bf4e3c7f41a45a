#include "platform/events.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

void ProcessPendingEvents() {
    if (QCoreApplication::instance()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Nothing else can clear a flag without an event loop; don't spin the processor flat out.
    QThread::msleep(1);
}

} // namespace platform
