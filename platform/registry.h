#pragma once
// A key of the current user's registry. Here it is a text file in the user's configuration
// folder, in the notation of registry export files, one typed value per line:
//   "FrontColor"=dword:000000ff
//   "WaveFile"="/home/ana/tq30/dados/sons/gongo.wav"
// so a value keeps its type. Strings are Windows-1252 bytes, as in the rest of the program.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace platform {

enum class RegType { String, ExpandString, Dword, Binary, Other };

struct RegValue {
    RegType type = RegType::String;
    QByteArray bytes;  // String, ExpandString (Windows-1252), Binary and Other (raw)
    quint32 dword = 0; // Dword

    static RegValue Dword(quint32 value) { return {RegType::Dword, {}, value}; }
    static RegValue String(const QByteArray& value) { return {RegType::String, value, 0}; }
};

class RegistryKey {
public:
    // Opens "Software\Maker\Product" under the current user; with create, a missing key is
    // opened empty and comes into being with its first write.
    bool Open(const QString& keyPath, bool create);
    void Close();
    bool IsOpen() const { return open_; }

    std::optional<RegValue> Value(const QString& name) const;
    // Each write is saved at once, atomically, readable only by the user.
    bool SetValue(const QString& name, const RegValue& value);
    // Several values in one save: the key has all of them or none.
    bool SetValues(const std::vector<std::pair<QString, RegValue>>& values);
    bool WriteDword(const QString& name, quint32 value);
    bool WriteString(const QString& name, const QByteArray& value);

    // The file behind a key path (for tests and the README).
    static QString FileFor(const QString& keyPath);

private:
    bool load();
    bool save() const;

    bool open_ = false;
    QString keyPath_;
    QString file_;
    std::vector<std::pair<QByteArray, RegValue>> values_; // names as Windows-1252 bytes
};

} // namespace platform
