#pragma once
// The program's name for the desktop: the launcher (.desktop entry) it was installed with, so
// that GNOME's top bar, docks and task switchers show its name and icon, not "tq30". It is the
// Wayland app_id and, on X11, _KDE_NET_WM_DESKTOP_FILE (the launchers also name the window
// class, StartupWMClass=tq30).
#include "platform/paths.h"

#include <QString>

// The launcher's id without ".desktop": the package's (and any prefix's)
// br.com.ostrel.TavolimQuenar3, or tavolim-quenar for a portable folder, whose launcher is
// tavolim-quenar.desktop.
QString DesktopFileNameFor(const platform::DataFolders& folders);

// Applies it to the application; before the first window is made.
void SetUpDesktopIdentity();
