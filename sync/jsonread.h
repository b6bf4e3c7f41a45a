#pragma once
// A strict JSON reader pulled value by value, for the files the sync reads at every run (the
// state): no tree is built, a string the caller only decodes is never copied, and whatever
// QJsonDocument takes as a document (a file a test or an older program rewrote with it) reads
// the same; anything else fails.
//
//   TJsonReader r(text);
//   if (!r.beginObject()) ...;
//   for (QByteArrayView key; r.nextKey(key);) { if (key == "x") r.number(x); else r.skip(); }
//   if (r.failed() || !r.atEnd()) ...;
#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace davsync {

class TJsonReader {
public:
    enum class Type { Object, Array, String, Number, True, False, Null, Bad };
    // (The text is read where it lies: it must outlive the reader.)
    explicit TJsonReader(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

    // What the next value is, without reading it.
    Type peek();
    // Each reads the next value as that type; false (and failed()) when it is another or bad.
    bool beginObject();
    bool beginArray();
    // The next member's key of the innermost object (its value comes next), the next element of
    // the innermost array; false at the container's end (read past) or at an error (failed()).
    // key: valid until the next call.
    bool nextKey(QByteArrayView& key);
    bool nextElement();
    // A string's UTF-8 bytes; view: valid until the next call.
    bool string(QByteArray& out);
    bool string(QByteArrayView& view);
    bool number(double& out);
    bool boolean(bool& out);
    bool null();
    // The next value whatever it is (nested to at most MaxDepth).
    bool skip();
    // Nothing but blanks left: the whole text was one value.
    bool atEnd();
    bool failed() const { return failed_; }

    static constexpr int MaxDepth = 64;

private:
    bool fail();
    void blanks();
    bool literal(const char* word, qsizetype n);
    bool separator(char close);
    bool stringAt(QByteArrayView& view);

    const char* p_;
    const char* end_;
    bool failed_ = false;
    // Per open container: the character that ends it, and whether its first member or element
    // is still to come.
    struct TLevel {
        char Close;
        bool First;
    };
    std::vector<TLevel> levels_;
    QByteArray scratch_; // an escaped string's bytes
};

} // namespace davsync
