// The user's settings in the registry key of the program. Reading never fails: a value that
// is missing or of the wrong type gives its default, and nothing is ever reported.
#include "store/tq30_data.h"

#include "platform/paths.h"
#include "platform/registry.h"

const QString ConfigKeyPath = QStringLiteral("Software\\Ostrel\\TavolimQuenar3");

namespace {
QByteArray defaultWaveFile() {
    return platform::PathToBytes(ProgramPath + QStringLiteral("dados/sons/gongo.wav"));
}
} // namespace

TConfig LoadConfig() {
    TConfig c;
    c.WaveFile = defaultWaveFile();
    platform::RegistryKey key;
    if (!key.Open(ConfigKeyPath, /*create=*/false)) return c;

    auto dword = [&](const char* name) -> std::optional<quint32> {
        auto v = key.Value(QLatin1String(name));
        if (v && v->type == platform::RegType::Dword) return v->dword;
        return std::nullopt;
    };
    c.FrontColor = static_cast<int32_t>(dword("FrontColor").value_or(0));
    c.BackColor = static_cast<int32_t>(dword("BackColor").value_or(65535));
    c.ShowInfo = dword("ShowInfo").value_or(1) != 0;

    const auto wave = key.Value(QStringLiteral("WaveFile"));
    if (!wave)
        c.WaveFile.clear();
    else if (wave->type == platform::RegType::String ||
             wave->type == platform::RegType::ExpandString)
        c.WaveFile = wave->bytes; // environment references are not expanded
    // another type keeps the default path
    key.Close();
    return c;
}

const QString DesktopNotificationsValue = QStringLiteral("DesktopNotifications");

bool LoadDesktopNotifications() {
    platform::RegistryKey key;
    if (!key.Open(ConfigKeyPath, /*create=*/false)) return true;
    const auto v = key.Value(DesktopNotificationsValue);
    return !v || v->type != platform::RegType::Dword || v->dword != 0;
}

bool SaveDesktopNotifications(bool on) {
    platform::RegistryKey key;
    if (!key.Open(ConfigKeyPath, /*create=*/false)) {
        if (on) return true; // what a missing key means already
        // A key made for this one value alone would read as "no alarm sound": it starts with
        // every setting as they are read now.
        SaveConfig(LoadConfig());
    }
    key.Close();
    return key.Open(ConfigKeyPath, /*create=*/true) &&
           key.WriteDword(DesktopNotificationsValue, on ? 1 : 0);
}

void SaveConfig(const TConfig& c) {
    using platform::RegValue;
    // One replace of the file: interrupted, the key keeps the old settings, never a part of
    // the new ones (a key without "WaveFile" would silence the alarm).
    platform::RegistryKey key;
    if (!key.Open(ConfigKeyPath, /*create=*/true)) return;
    key.SetValues({{QStringLiteral("FrontColor"), RegValue::Dword(quint32(c.FrontColor))},
                   {QStringLiteral("BackColor"), RegValue::Dword(quint32(c.BackColor))},
                   {QStringLiteral("WaveFile"), RegValue::String(c.WaveFile)},
                   {QStringLiteral("ShowInfo"), RegValue::Dword(c.ShowInfo ? 1 : 0)}});
    key.Close();
}
