#include "platform/sound.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace platform {
namespace {
std::function<void(const QString&)>& hook() {
    static std::function<void(const QString&)> h;
    return h;
}
} // namespace

void SetPlayWaveHook(std::function<void(const QString&)> h) {
    hook() = std::move(h);
}

void PlayWave(const QString& path) {
    if (hook()) {
        hook()(path);
        return;
    }
    // One effect for the whole program, so a new sound replaces the one playing.
    static QSoundEffect* effect = nullptr;
    if (!effect) effect = new QSoundEffect(); // lives as long as the program
    effect->stop();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    effect->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    effect->setLoopCount(1);
    effect->play();
}

} // namespace platform
