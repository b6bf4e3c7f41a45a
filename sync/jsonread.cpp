// The pulled JSON reader; see jsonread.h.
#include "sync/jsonread.h"

#include <charconv>

namespace davsync {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Picks the sequence length from the code point's range, six bits to each continuation byte:
// 0x20ac gives e2 82 ac. It checks nothing itself: the caller has already refused lone surrogates
// and joined pairs, so c is at most 0x10ffff.
void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

} // namespace

// The failure sticks: nothing clears failed_, and peek() and separator() test it first, so a
// caller may run on and ask failed() once at the end. It returns false so that a reader can end
// with "return fail()".
bool TJsonReader::fail() {
    failed_ = true;
    return false;
}

void TJsonReader::blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
        ++p_;
}

// Judges by the first character alone: "tru" is True here and fails only in literal(). It also
// leaves p_ on that character, past the blanks, which the readers that call it rely on.
TJsonReader::Type TJsonReader::peek() {
    if (failed_) return Type::Bad;
    blanks();
    if (p_ == end_) return Type::Bad;
    switch (*p_) {
    case '{':
        return Type::Object;
    case '[':
        return Type::Array;
    case '"':
        return Type::String;
    case 't':
        return Type::True;
    case 'f':
        return Type::False;
    case 'n':
        return Type::Null;
    default:
        return *p_ == '-' || digit(*p_) ? Type::Number : Type::Bad;
    }
}

bool TJsonReader::beginObject() {
    // The depth is tested before the push, so 64 containers may be open and the 65th fails. This
    // also bounds the recursion of skip().
    if (peek() != Type::Object || levels_.size() >= size_t(MaxDepth)) return fail();
    ++p_;
    levels_.push_back({'}', true});
    return true;
}

bool TJsonReader::beginArray() {
    if (peek() != Type::Array || levels_.size() >= size_t(MaxDepth)) return fail();
    ++p_;
    levels_.push_back({']', true});
    return true;
}

// Before the next member or element of the innermost container: its end (read past: false), or
// the comma that must come between two.
bool TJsonReader::separator(char close) {
    // The innermost container must be of the kind asked for: nextElement() inside an object fails
    // rather than reading a key as an element.
    if (failed_ || levels_.empty() || levels_.back().Close != close) return fail();
    blanks();
    if (p_ == end_) return fail();
    // Tested before the comma, so that an empty container ends here too. The pop makes the
    // enclosing container the innermost again.
    if (*p_ == close) {
        ++p_;
        levels_.pop_back();
        return false;
    }
    // No comma is due before the first one. A stray comma there is left in place, and the read
    // that follows fails on it, as peek() gives Bad.
    if (levels_.back().First) {
        levels_.back().First = false;
        return true;
    }
    if (*p_ != ',') return fail();
    ++p_;
    blanks();
    if (p_ < end_ && *p_ == close) return fail(); // no comma before the end
    return true;
}

bool TJsonReader::nextKey(QByteArrayView& key) {
    if (!separator('}')) return false;
    if (peek() != Type::String || !stringAt(key)) return fail();
    blanks();
    if (p_ == end_ || *p_ != ':') return fail();
    // Stops just past the colon. The caller must read or skip the value before the next nextKey(),
    // which would otherwise find the value where a comma or the end is due.
    ++p_;
    return true;
}

bool TJsonReader::nextElement() {
    return separator(']');
}

// At a string's opening quote: its bytes, unescaped (into scratch_ only when it has escapes).
bool TJsonReader::stringAt(QByteArrayView& view) {
    ++p_;
    const char* start = p_;
    bool ascii = true;
    // The common case, without a copy: runs to the closing quote, an escape or a control
    // character, noting on the way whether a byte above 0x7f was seen.
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && uchar(*p_) >= 0x20) {
        ascii = ascii && uchar(*p_) < 0x80;
        ++p_;
    }
    if (p_ == end_ || uchar(*p_) < 0x20) return fail();
    if (*p_ == '"') {
        view = QByteArrayView(start, p_ - start);
        ++p_;
        // Pure ASCII needs no UTF-8 check, so only a string with higher bytes pays for a second
        // pass.
        return ascii || view.isValidUtf8() || fail();
    }
    // At the first backslash, what was passed so far is copied and the rest is decoded behind it.
    // This replaces the previous scratch_, so a view of an earlier escaped string ends here.
    scratch_ = QByteArray(start, p_ - start);
    while (true) {
        if (p_ == end_ || uchar(*p_) < 0x20) return fail();
        const char c = *p_++;
        if (c == '"') break;
        if (c != '\\') {
            ascii = ascii && uchar(c) < 0x80;
            scratch_ += c;
            continue;
        }
        if (p_ == end_) return fail();
        const char e = *p_++;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            scratch_ += e;
            break;
        case 'b':
            scratch_ += '\b';
            break;
        case 'f':
            scratch_ += '\f';
            break;
        case 'n':
            scratch_ += '\n';
            break;
        case 'r':
            scratch_ += '\r';
            break;
        case 't':
            scratch_ += '\t';
            break;
        case 'u': {
            // Reads four hex digits into u and moves p_ past them only when all four are good.
            auto unit = [this](char32_t& u) {
                if (end_ - p_ < 4) return false;
                u = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hexValue(p_[i]);
                    if (h < 0) return false;
                    u = u * 16 + char32_t(h);
                }
                p_ += 4;
                return true;
            };
            char32_t u = 0;
            if (!unit(u)) return fail();
            if (u >= 0xdc00 && u <= 0xdfff) return fail(); // a low surrogate alone
            if (u >= 0xd800 && u <= 0xdbff) {
                char32_t low = 0;
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail();
                p_ += 2;
                if (!unit(low) || low < 0xdc00 || low > 0xdfff) return fail();
                u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
            }
            appendUtf8(scratch_, u);
            break;
        }
        default:
            return fail();
        }
    }
    view = scratch_;
    // ascii speaks of the raw bytes only; what the escapes added is valid UTF-8 by construction.
    return ascii || view.isValidUtf8() || fail();
}

bool TJsonReader::string(QByteArrayView& view) {
    return (peek() == Type::String && stringAt(view)) || fail();
}

bool TJsonReader::string(QByteArray& out) {
    QByteArrayView view;
    if (!string(view)) return false;
    out = view.toByteArray();
    return true;
}

bool TJsonReader::number(double& out) {
    if (peek() != Type::Number) return fail();
    // The grammar's number, then its value (from_chars alone takes forms JSON does not).
    const char* start = p_;
    const char* q = p_;
    if (q < end_ && *q == '-') ++q;
    if (q == end_ || !digit(*q)) return fail();
    // A leading zero stands alone: of "01" only the 0 is taken, and the 1 left over fails at the
    // next separator() or makes atEnd() false.
    if (*q == '0')
        ++q;
    else
        while (q < end_ && digit(*q))
            ++q;
    if (q < end_ && *q == '.') {
        ++q;
        if (q == end_ || !digit(*q)) return fail();
        while (q < end_ && digit(*q))
            ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end_ && (*q == '+' || *q == '-')) ++q;
        if (q == end_ || !digit(*q)) return fail();
        while (q < end_ && digit(*q))
            ++q;
    }
    // A value out of double's range, such as 1e999, is an error here. p_ moves only after success.
    const auto [at, error] = std::from_chars(start, q, out);
    if (error != std::errc() || at != q) return fail();
    p_ = q;
    return true;
}

bool TJsonReader::literal(const char* word, qsizetype n) {
    if (end_ - p_ < n || QByteArrayView(p_, n) != QByteArrayView(word, n)) return fail();
    p_ += n;
    return true;
}

bool TJsonReader::boolean(bool& out) {
    const Type t = peek();
    if (t != Type::True && t != Type::False) return fail();
    // Set from the first letter, before the rest of the word is compared, so out means something
    // only when true is returned.
    out = t == Type::True;
    return out ? literal("true", 4) : literal("false", 5);
}

bool TJsonReader::null() {
    return peek() == Type::Null ? literal("null", 4) : fail();
}

// Reads the value through the same functions as a caller would, so a skipped value must be as well
// formed as one that is used.
bool TJsonReader::skip() {
    QByteArrayView view;
    double value = 0;
    bool b = false;
    switch (peek()) {
    case Type::Object:
        if (!beginObject()) return false;
        while (nextKey(view))
            if (!skip()) return false;
        // nextKey() gives false at the closing brace and at an error alike; failed_ tells the two
        // apart.
        return !failed_;
    case Type::Array:
        if (!beginArray()) return false;
        while (nextElement())
            if (!skip()) return false;
        return !failed_;
    case Type::String:
        return string(view);
    case Type::Number:
        return number(value);
    case Type::True:
    case Type::False:
        return boolean(b);
    case Type::Null:
        return null();
    case Type::Bad:
        break;
    }
    return fail();
}

// Text left over gives false without setting failed_, so callers must test this as well as
// failed().
bool TJsonReader::atEnd() {
    blanks();
    return !failed_ && levels_.empty() && p_ == end_;
}

} // namespace davsync
