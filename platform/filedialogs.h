#pragma once
// Qt's own file dialog (drawn by Qt where the desktop lends none: backup, restore, the alarm
// sound, calendars) in Portuguese: Qt sizes its detail view's columns for its English headers,
// and "Data de modificação" (or a user's saved, narrower layout) came out cut.
class QFileDialog;

namespace platform {

// Every file dialog the application (which must exist) shows from now on gets columns that fit
// their headers. A second call adds nothing.
void FitFileDialogs();
// The same for one dialog, now: each column at least as wide as its header needs; what that
// adds is taken back from the name column, where the view lacks room, down to its own need.
void FitFileDialogColumns(QFileDialog& dialog);

} // namespace platform
