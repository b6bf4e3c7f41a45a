#pragma once
// The program speaks only Brazilian Portuguese: Qt's own dialogs (files, printing, colours)
// and buttons are translated to pt_BR whatever the user's locale.

namespace platform {

// Loads Qt's pt_BR translations into the application (which must exist): first from a
// translations/ folder beside the executable (the portable folder ships its copy), else from
// Qt's own translations folder (Debian's qt6-translations-l10n). With them, the few texts Qt
// asks for where its catalogue lacks them (the file dialog's "Folder"). False when none was
// found; the dialogs then stay in Qt's English and nothing else changes.
bool InstallQtTranslations();

} // namespace platform
