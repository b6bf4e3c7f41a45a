#pragma once
#include <functional>

namespace platform {

// Ends the program at once after a fatal error the user has already been told about.
// Tests replace the ending with their own (usually throwing) so that they can go on.
[[noreturn]] void EndProgram(int exitCode = 1);
void SetEndProgramHandler(std::function<void(int)> handler);

} // namespace platform
