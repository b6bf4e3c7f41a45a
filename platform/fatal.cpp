#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
std::function<void(int)>& handler() {
    static std::function<void(int)> h;
    return h;
}
} // namespace

void EndProgram(int exitCode) {
    if (handler()) handler()(exitCode);
    std::fflush(nullptr);
    // No destructors: windows and the event loop may be in any state here, and every change
    // is already on disk.
    std::_Exit(exitCode);
}

void SetEndProgramHandler(std::function<void(int)> h) {
    handler() = std::move(h);
}

} // namespace platform
