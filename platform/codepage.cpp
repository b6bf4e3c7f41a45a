/*
 * Converts between Windows-1252 bytes and UTF-16 and lists the characters that do not fit. One
 * table serves both directions: decoding indexes it by byte, encoding searches it for the
 * character and takes the position as the byte. Unstorable encodes each character alone, so it
 * follows ToAnsi's own rules.
 */
#include "platform/codepage.h"

#include <QStringList>

namespace platform {
namespace {
// 0x80..0x9F; 0 marks the five bytes Windows-1252 leaves undefined (read as the C1 control).
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

QString FromAnsi(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Byte 0x80 takes entry 0 and becomes U+20AC; 0x81 finds a 0 there and stays U+0081.
        if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80])
            d[i] = QChar(kHigh[b - 0x80]);
        else
            d[i] = QChar(b);
    }
    return out;
}

QByteArray ToAnsi(const QString& text) {
    QByteArray out;
    // A UTF-16 unit gives at most one byte, so this room is enough.
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(static_cast<char>(c));
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k) {
            if (kHigh[k] == c && c != 0) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        if (c >= 0x80 && c < 0xA0) mapped = static_cast<char>(c); // C1 controls round-trip
        // A surrogate pair is one character: one '?'.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        out.append(mapped);
    }
    return out;
}

QString Unstorable(const QString& text) {
    QStringList out;
    // Goes by code points, so a surrogate pair is tested and listed whole.
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        // A real question mark also encodes to "?" and must not count as lost.
        if (c != U'?' && ToAnsi(one) == "?" && !out.contains(one)) out << one;
    }
    return out.join(QLatin1Char(' '));
}

} // namespace platform
