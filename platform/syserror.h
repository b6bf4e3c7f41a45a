#pragma once
// The system's reasons (errno) in Portuguese: the C library speaks English here.
#include <QString>

namespace platform {

// "é uma pasta" for EISDIR; a number the table does not know comes as the system's own text.
QString SystemReason(int error);

} // namespace platform
