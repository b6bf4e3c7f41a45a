/*
 * Folds changed status properties into a copy, and decides from a status whether the bridge needs
 * waking.
 */
#include "platform/a11ystatus.h"

namespace platform {

TA11yStatus ApplyA11yProperties(TA11yStatus status, const QVariantMap& changed) {
    auto take = [&changed](const char* name, bool& into) {
        const QVariant v = changed.value(QLatin1String(name));
        // A missing key yields an invalid QVariant, which fails this test too.
        if (v.metaType().id() == QMetaType::Bool) into = v.toBool();
    };
    take("IsEnabled", status.Enabled);
    take("ScreenReaderEnabled", status.ScreenReader);
    return status;
}

bool BridgeMustWake(TA11yStatus status, bool bridgeActive) {
    return (status.Enabled || status.ScreenReader) && !bridgeActive;
}

} // namespace platform
