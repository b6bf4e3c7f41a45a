#pragma once
#include <QString>

namespace platform {

// One line from standard input, without its line break. When standard input is a terminal the
// prompt goes to standard error and what is typed is not echoed. False at end of input.
bool ReadSecretLine(const QString& prompt, QString& line);

} // namespace platform
