/*
 * Keeps the typed values of one key in memory and mirrors them in a text file. Open() loads an
 * existing file into values_, lookups read only values_, and each write changes values_ and then
 * rewrites the whole file. parseData() and formatData() translate between the text after '=' and a
 * RegValue, so a change to one notation must be made in both. Lookups and writes need a successful
 * Open() first.
 */
#include "platform/registry.h"

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {
namespace {
// save() writes this line first; load() skips it without checking it.
const QByteArray kHeader = "Windows Registry Editor Version 5.00";

// Reads a quoted text starting at s[i] == '"'; leaves i after the closing quote.
std::optional<QByteArray> readQuoted(const QByteArray& s, qsizetype& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    QByteArray out;
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            out.append(s[++i]);
        } else if (c == '"') {
            ++i;
            return out;
        } else {
            out.append(c);
        }
    }
    // The closing quote never came, so the text is refused rather than returned cut short.
    return std::nullopt;
}

// The reverse of readQuoted(): only the backslash and the quote need escaping.
QByteArray quote(const QByteArray& s) {
    QByteArray out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.append('\\');
        out.append(c);
    }
    return out + '"';
}

// Empty parts are skipped, so "01,ff," gives the two bytes 01 and FF. One part that isn't hex or
// exceeds FF refuses the whole list.
std::optional<QByteArray> parseHex(const QByteArray& s) {
    QByteArray out;
    for (const QByteArray& part : s.split(',')) {
        const QByteArray t = part.trimmed();
        if (t.isEmpty()) continue;
        bool ok = false;
        const uint v = t.toUInt(&ok, 16);
        if (!ok || v > 0xFF) return std::nullopt;
        out.append(static_cast<char>(v));
    }
    return out;
}

QByteArray toHex(const QByteArray& bytes) {
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i) out.append(',');
        // The cast keeps bytes from 80 up positive; where char is signed, E9 would otherwise widen
        // to a negative number instead of printing as "e9".
        out.append(
            QByteArray::number(static_cast<unsigned char>(bytes[i]), 16).rightJustified(2, '0'));
    }
    return out;
}

// The prefix decides the type, and text with no known prefix or with malformed data gives nothing.
std::optional<RegValue> parseData(const QByteArray& d) {
    RegValue v;
    if (d.startsWith('"')) {
        qsizetype i = 0;
        auto s = readQuoted(d, i);
        if (!s) return std::nullopt;
        v.type = RegType::String;
        v.bytes = *s;
        return v;
    }
    if (d.startsWith("dword:")) {
        bool ok = false;
        const QByteArray h = d.mid(6).trimmed();
        v.dword = h.toUInt(&ok, 16);
        // More than eight digits are refused even if the extra ones are leading zeros.
        if (!ok || h.size() > 8) return std::nullopt;
        v.type = RegType::Dword;
        return v;
    }
    if (d.startsWith("hex:")) {
        auto b = parseHex(d.mid(4));
        if (!b) return std::nullopt;
        v.type = RegType::Binary;
        v.bytes = *b;
        return v;
    }
    if (d.startsWith("hex(2):")) {
        // Export files hold expandable strings as UTF-16LE with a terminating NUL.
        auto b = parseHex(d.mid(7));
        if (!b) return std::nullopt;
        // Halving the size counts UTF-16 units, so an odd last byte is ignored.
        QString s =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(b->constData()), b->size() / 2);
        // Only one NUL goes, the one formatData() adds.
        if (s.endsWith(QChar(0))) s.chop(1);
        v.type = RegType::ExpandString;
        v.bytes = ToAnsi(s);
        return v;
    }
    // Must come after the "hex(2):" test, since this prefix matches that notation too and would
    // turn expandable strings into raw bytes.
    if (d.startsWith("hex(")) {
        const qsizetype colon = d.indexOf(':');
        if (colon < 0) return std::nullopt;
        auto b = parseHex(d.mid(colon + 1));
        if (!b) return std::nullopt;
        v.type = RegType::Other;
        v.bytes = *b;
        return v;
    }
    return std::nullopt;
}

QByteArray formatData(const RegValue& v) {
    switch (v.type) {
    case RegType::String:
        return quote(v.bytes);
    case RegType::Dword:
        // Padded to eight digits: 255 becomes dword:000000ff.
        return "dword:" + QByteArray::number(v.dword, 16).rightJustified(8, '0');
    case RegType::ExpandString: {
        // The NUL is added before the conversion to hex, so "A" is written as hex(2):41,00,00,00.
        const QString s = FromAnsi(v.bytes) + QChar(0);
        return "hex(2):" +
               toHex(QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2));
    }
    case RegType::Binary:
        return "hex:" + toHex(v.bytes);
    case RegType::Other:
        return "hex(0):" + toHex(v.bytes);
    }
    return {};
}
} // namespace

QString RegistryKey::FileFor(const QString& keyPath) {
    QString rel = keyPath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The nine characters of "Software/" are dropped in any letter case: Software\Maker\Product
    // becomes Maker/Product.reg in the configuration folder.
    if (rel.startsWith(QLatin1String("Software/"), Qt::CaseInsensitive)) rel = rel.mid(9);
    return UserConfigDir() + QLatin1Char('/') + QDir::cleanPath(rel) + QStringLiteral(".reg");
}

bool RegistryKey::Open(const QString& keyPath, bool create) {
    // Clears the values of a key opened earlier, which would otherwise mix with this one's.
    Close();
    keyPath_ = keyPath;
    file_ = FileFor(keyPath);
    if (QFileInfo::exists(file_)) {
        // An existing file that can't be read fails the call even with create; opening it as empty
        // would let the next write replace its contents.
        open_ = load();
        return open_;
    }
    if (!create) return false;
    const QString dir = QFileInfo(file_).absolutePath();
    if (!QDir().mkpath(dir)) return false;
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Not written yet: a key saved half-way would read as values the user never chose.
    open_ = true;
    return open_;
}

void RegistryKey::Close() {
    // Nothing needs flushing here, as each write has already been saved.
    open_ = false;
    values_.clear();
}

bool RegistryKey::load() {
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray all = f.readAll();
    // readAll() returns what it got before an error, so without this check part of a file would
    // pass for the whole key.
    if (f.error() != QFileDevice::NoError) return false;
    // Join continuation lines (long hex values end a line with a backslash).
    QByteArray joined;
    for (QByteArray line : all.split('\n')) {
        // The carriage return has to go first, or a continuation backslash would not be the last
        // character.
        if (line.endsWith('\r')) line.chop(1);
        if (line.endsWith('\\') && line.contains(":")) {
            line.chop(1);
            joined += line.trimmed();
            continue;
        }
        joined += line + '\n';
    }
    for (const QByteArray& line : joined.split('\n')) {
        if (!line.startsWith('"')) continue; // header, key line, blanks, comments
        qsizetype i = 0;
        auto name = readQuoted(line, i);
        // readQuoted() left i just after the name's closing quote, where the '=' must stand.
        if (!name || i >= line.size() || line[i] != '=') continue;
        auto v = parseData(line.mid(i + 1).trimmed());
        if (!v) continue; // an unreadable value reads as missing
        bool replaced = false;
        // A name that appears twice keeps its first position and takes the last value.
        for (auto& [n, old] : values_) {
            if (n.compare(*name, Qt::CaseInsensitive) == 0) {
                old = *v;
                replaced = true;
            }
        }
        if (!replaced) values_.emplace_back(*name, *v);
    }
    return true;
}

bool RegistryKey::save() const {
    // The file is rebuilt from values_ alone, with the CR LF line ends that load() strips.
    QByteArray out = kHeader + "\r\n\r\n[HKEY_CURRENT_USER\\" + ToAnsi(keyPath_) + "]\r\n";
    for (const auto& [name, v] : values_)
        out += quote(name) + '=' + formatData(v) + "\r\n";
    return WriteFileAtomically(file_, out, /*privateToUser=*/true);
}

std::optional<RegValue> RegistryKey::Value(const QString& name) const {
    if (!open_) return std::nullopt;
    // Names are compared in the code page they are stored in, and letter case is ignored for ASCII
    // letters only.
    const QByteArray n = ToAnsi(name);
    for (const auto& [k, v] : values_)
        if (k.compare(n, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

bool RegistryKey::SetValue(const QString& name, const RegValue& value) {
    return SetValues({{name, value}});
}

bool RegistryKey::SetValues(const std::vector<std::pair<QString, RegValue>>& values) {
    if (!open_) return false;
    // All the values are merged before the single save, and a name given twice ends with its last
    // value. New names go to the end, so the file keeps its order.
    for (const auto& [name, value] : values) {
        const QByteArray n = ToAnsi(name);
        bool found = false;
        for (auto& [k, v] : values_) {
            if (k.compare(n, Qt::CaseInsensitive) == 0) {
                v = value;
                found = true;
            }
        }
        if (!found) values_.emplace_back(n, value);
    }
    return save();
}

bool RegistryKey::WriteDword(const QString& name, quint32 value) {
    return SetValue(name, RegValue::Dword(value));
}

bool RegistryKey::WriteString(const QString& name, const QByteArray& value) {
    return SetValue(name, RegValue::String(value));
}

} // namespace platform
