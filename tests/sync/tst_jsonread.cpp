// The pulled JSON reader the state is read with (sync/jsonread.*), against QJsonDocument: a
// document Qt writes (every kind of value, every code point, awkward numbers, compact and
// indented) reads as Qt reads it, and text that is not one JSON value is refused.
#include "sync/jsonread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace davsync;

namespace {

// The reader's value as a QJsonValue; Undefined when it fails.
QJsonValue valueOf(TJsonReader& r) {
    QByteArrayView view;
    double d = 0;
    bool b = false;
    switch (r.peek()) {
    case TJsonReader::Type::Object: {
        if (!r.beginObject()) return QJsonValue::Undefined;
        QJsonObject o;
        while (r.nextKey(view)) {
            const QString key = QString::fromUtf8(view);
            const QJsonValue v = valueOf(r);
            if (v.isUndefined()) return v;
            o.insert(key, v);
        }
        return r.failed() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(o);
    }
    case TJsonReader::Type::Array: {
        if (!r.beginArray()) return QJsonValue::Undefined;
        QJsonArray a;
        while (r.nextElement()) {
            const QJsonValue v = valueOf(r);
            if (v.isUndefined()) return v;
            a.append(v);
        }
        return r.failed() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(a);
    }
    case TJsonReader::Type::String:
        return r.string(view) ? QJsonValue(QString::fromUtf8(view))
                              : QJsonValue(QJsonValue::Undefined);
    case TJsonReader::Type::Number:
        return r.number(d) ? QJsonValue(d) : QJsonValue(QJsonValue::Undefined);
    case TJsonReader::Type::True:
    case TJsonReader::Type::False:
        return r.boolean(b) ? QJsonValue(b) : QJsonValue(QJsonValue::Undefined);
    case TJsonReader::Type::Null:
        return r.null() ? QJsonValue(QJsonValue::Null) : QJsonValue(QJsonValue::Undefined);
    case TJsonReader::Type::Bad:
        break;
    }
    return QJsonValue::Undefined;
}

// The whole text as one value; Undefined unless it is exactly one.
QJsonValue read(const QByteArray& text) {
    TJsonReader r(text);
    const QJsonValue v = valueOf(r);
    return r.atEnd() ? v : QJsonValue(QJsonValue::Undefined);
}

// Numbers as doubles, as the reader gives them (Qt keeps an integral one as an integer, which
// its containers tell apart from the same double).
QJsonValue doubles(const QJsonValue& v) {
    if (v.isDouble()) return v.toDouble();
    if (v.isObject()) {
        QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            it.value() = doubles(it.value());
        return o;
    }
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            a[i] = doubles(a[i]);
        return a;
    }
    return v;
}

// A value's canonical text, for comparisons: members in the order of their keys (QJsonObject's
// own order depends on how each key is held), every number as a double.
QByteArray written(const QJsonValue& v) {
    if (v.isUndefined()) return "undefined";
    if (v.isObject()) {
        // (Walked, not looked up: Qt 6.4 misses some keys of its own objects by lookup.)
        const QJsonObject o = v.toObject();
        std::vector<std::pair<QString, QByteArray>> members;
        for (auto it = o.begin(); it != o.end(); ++it)
            members.emplace_back(it.key(), written(it.value()));
        std::sort(members.begin(), members.end());
        QByteArray out = "{";
        for (const auto& [k, value] : members)
            out += written(k) + ':' + value + ',';
        return out + '}';
    }
    if (v.isArray()) {
        QByteArray out = "[";
        for (const QJsonValue& e : v.toArray())
            out += written(e) + ',';
        return out + ']';
    }
    if (v.isDouble()) return QByteArray::number(v.toDouble(), 'g', 17);
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
}

// Qt's reading of the same text (a document: an object or an array at the top).
QJsonValue qtRead(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) return QJsonValue::Undefined;
    return doubles(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
}

// key: no NUL (QJsonObject orders keys holding one by where they were inserted).
QString randomString(QRandomGenerator& g, bool key = false) {
    QString s;
    const int n = int(g.bounded(12));
    for (int i = 0; i < n; ++i) {
        switch (g.bounded(5)) {
        case 0:
            s += QChar(char16_t(g.bounded(key ? 1 : 0, 0x20))); // controls, escaped by Qt
            break;
        case 1:
            s += QChar(char16_t(QByteArrayView("\"\\/\b\f\n\r\t")[g.bounded(8)]));
            break;
        case 2: {
            const char32_t c = char32_t(0x10000 + g.bounded(0x100000)); // a surrogate pair
            s += QString::fromUcs4(&c, 1);
            break;
        }
        case 3: {
            char16_t c = char16_t(0x80 + g.bounded(0xff80));
            // (No surrogate alone; no U+FEFF, which QString::fromUtf8 drops at the start.)
            if ((c >= 0xd800 && c <= 0xdfff) || c == 0xfeff) c = 0xe9;
            s += QChar(c);
            break;
        }
        default:
            s += QChar(char16_t(0x20 + g.bounded(0x60)));
        }
    }
    return s;
}

double randomNumber(QRandomGenerator& g) {
    switch (g.bounded(4)) {
    case 0:
        return double(qint64(g.generate64() >> 11)) * (g.bounded(2) ? 1 : -1);
    case 1:
        return std::ldexp(g.generateDouble(), int(g.bounded(200)) - 100);
    case 2: {
        const double edges[] = {0.0, -0.0, 1e-300, 5e-324, 1.7976931348623157e308, 0.1, 46400.5};
        return edges[g.bounded(int(std::size(edges)))];
    }
    default:
        return double(g.bounded(100000)) / 1440;
    }
}

QJsonValue randomValue(QRandomGenerator& g, int depth) {
    switch (g.bounded(depth > 3 ? 4 : 6)) {
    case 0:
        return randomString(g);
    case 1:
        return randomNumber(g);
    case 2:
        return bool(g.bounded(2));
    case 3:
        return QJsonValue::Null;
    case 4: {
        QJsonObject o;
        for (int i = int(g.bounded(5)); i > 0; --i)
            o.insert(randomString(g, true), randomValue(g, depth + 1));
        return o;
    }
    default: {
        QJsonArray a;
        for (int i = int(g.bounded(5)); i > 0; --i)
            a.append(randomValue(g, depth + 1));
        return a;
    }
    }
}

} // namespace

class TestJsonRead : public QObject {
    Q_OBJECT
private slots:
    // Documents Qt writes, compact and indented: the same values.
    void whatQtWrites() {
        QRandomGenerator g(20270104);
        for (int i = 0; i < 2000; ++i) {
            QJsonObject o;
            for (int k = int(g.bounded(6)); k > 0; --k)
                o.insert(randomString(g, true), randomValue(g, 0));
            for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
                const QByteArray text = QJsonDocument(o).toJson(format);
                const QByteArray mine = written(read(text));
                QCOMPARE(mine, written(qtRead(text)));
                QCOMPARE(mine, written(doubles(o)));
            }
        }
    }

    // Hand-made texts, each read as Qt reads it, or refused. Qt takes some that are not JSON
    // (RFC 8259; marked lenient), which no writer of ours makes: refused here.
    void sameAsQt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("lenient"); // Qt takes it all the same
        auto row = [](const char* name, const QByteArray& text, bool valid, bool lenient = false) {
            QTest::newRow(name) << text << valid << lenient;
        };
        row("empty object", "{}", true);
        row("empty array, blanks", " \t\r\n[ ]\n", true);
        row("escapes", "{\"a\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u00e9\\u20ac\\ud83d\\ude00\"}",
            true);
        row("upper-case hex", "[\"\\u00E9\\uD83D\\uDE00\"]", true);
        row("UTF-8 as it is", "[\"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", true);
        row("numbers", "[0,-0,1.5,-2e-3,1E+2,46400.0048611111,9007199254740993]", true);
        row("nested", "{\"a\":{\"b\":[1,{\"c\":[]}]}}", true);
        row("literals", "[true,false,null]", true);
        row("a duplicate key: the last", "{\"a\":1,\"a\":2}", true);
        row("nothing", "", false);
        row("blanks only", "  ", false);
        row("two values", "{}{}", false);
        row("trailing garbage", "{} x", false);
        row("a comma at the end of an object", "{\"a\":1,}", false);
        row("a comma at the end of an array", "[1,]", false);
        row("a leading comma", "[,1]", false);
        row("two commas", "[1,,2]", false);
        row("no comma", "[1 2]", false);
        row("no colon", "{\"a\" 1}", false);
        row("a key not a string", "{a:1}", false);
        row("unclosed object", "{\"a\":1", false);
        row("unclosed array", "[1", false);
        row("unclosed string", "[\"abc", false);
        row("a bad escape", "[\"\\x\"]", false, true);
        row("a short \\u", "[\"\\u12\"]", false);
        row("a bad hex digit", "[\"\\u12g4\"]", false);
        row("a low surrogate alone", "[\"\\udc00\"]", false, true);
        row("a high surrogate alone", "[\"\\ud800x\"]", false, true);
        row("a high surrogate, then no low one", "[\"\\ud800\\u0041\"]", false, true);
        row("a raw control character", "[\"a\tb\"]", false, true);
        row("a raw line break", "[\"a\nb\"]", false, true);
        row("bytes that are not UTF-8", "[\"\xe9\"]", false);
        row("a cut UTF-8 sequence", "[\"\xc3\"]", false);
        row("an overlong form", "[\"\xc0\xaf\"]", false);
        row("a leading zero", "[01]", false);
        row("a plus sign", "[+1]", false);
        row("a bare point", "[1.]", false, true);
        row("a point first", "[.5]", false, true);
        row("an exponent without digits", "[1e]", false);
        row("a minus alone", "[-]", false);
        row("hex", "[0x10]", false);
        row("infinity", "[Infinity]", false);
        row("NaN", "[NaN]", false);
        row("a bad literal", "[tru]", false);
        row("a capital literal", "[True]", false);
        row("single quotes", "['a']", false);
        row("a comment", "[1]//", false);
        row("a NUL after the value", QByteArray("[1]\0", 4), false);
    }
    void sameAsQt() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(bool, lenient);
        const QJsonValue mine = read(text), qt = qtRead(text);
        QCOMPARE(!mine.isUndefined(), valid);
        QCOMPARE(!qt.isUndefined(), valid || lenient);
        if (valid) QCOMPARE(written(mine), written(qt));
    }

    // Containers nested deeper than MaxDepth are refused, not followed down the stack.
    void depth() {
        const int deep = TJsonReader::MaxDepth;
        QVERIFY(!read(QByteArray(deep, '[') + QByteArray(deep, ']')).isUndefined());
        QVERIFY(read(QByteArray(deep + 1, '[') + QByteArray(deep + 1, ']')).isUndefined());
        const QByteArray opened(100000, '[');
        TJsonReader r(opened);
        QVERIFY(!r.skip());
        QVERIFY(r.failed());
    }

    // The pull protocol's misuse fails: a key asked of an array, a member's value left unread.
    void protocol() {
        {
            TJsonReader r("[1]");
            QByteArrayView key;
            QVERIFY(r.beginArray());
            QVERIFY(!r.nextKey(key));
            QVERIFY(r.failed());
        }
        {
            TJsonReader r("{\"a\":1,\"b\":2}");
            QByteArrayView key;
            QVERIFY(r.beginObject());
            QVERIFY(r.nextKey(key));
            QCOMPARE(key, QByteArrayView("a"));
            QVERIFY(!r.nextKey(key)); // "1" where a comma must come
            QVERIFY(r.failed());
        }
        {
            TJsonReader r("{\"a\":\"x\",\"b\":[1,2],\"c\":{\"d\":null}} ");
            QByteArrayView key;
            QByteArray x;
            QVERIFY(r.beginObject());
            QVERIFY(r.nextKey(key) && key == "a" && r.string(x) && x == "x");
            QVERIFY(r.nextKey(key) && key == "b" && r.skip());
            QVERIFY(r.nextKey(key) && key == "c");
            double d = 0;
            QVERIFY(!r.number(d)); // an object, not a number
            QVERIFY(r.failed());
        }
    }

    // Numbers written with the shortest form that reads back read back bit for bit.
    void numbersExact() {
        QRandomGenerator g(7);
        for (int i = 0; i < 10000; ++i) {
            const double v = randomNumber(g);
            const QByteArray text =
                '[' + QByteArray::number(v, 'g', QLocale::FloatingPointShortest) + ']';
            TJsonReader r(text);
            double d = 1;
            QVERIFY(r.beginArray() && r.nextElement() && r.number(d));
            QVERIFY2(d == v, text.constData());
        }
        TJsonReader big("[1e400]");
        double d = 0;
        QVERIFY(big.beginArray() && big.nextElement());
        QVERIFY(!big.number(d)); // (written as null by us: not finite)
    }
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "tst_jsonread.moc"
