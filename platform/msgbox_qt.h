#pragma once
#include "platform/msgbox.h"

namespace platform {

// The handler that shows real message boxes (QMessageBox), in Portuguese.
int ShowWidgetMessageBox(const MessageBoxRequest& request);
// Installs it; the GUI programs call this first thing.
void InstallWidgetMessageBoxes();

} // namespace platform
