#pragma once

namespace platform {

// Lets the user-interface toolkit handle pending events (timer ticks, clicks) and returns.
// Used by every wait on the store's busy flags.
void ProcessPendingEvents();

} // namespace platform
