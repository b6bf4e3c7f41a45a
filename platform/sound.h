#pragma once
// Plays a wave file once, asynchronously: the call returns at once, a new sound cuts off the
// one still playing, and a missing file is silence. Nothing ever waits for a sound to end.
#include <QString>
#include <functional>

namespace platform {

void PlayWave(const QString& path);
// Tests see each request instead of hearing it.
void SetPlayWaveHook(std::function<void(const QString&)> hook);

} // namespace platform
