// Servers' multistatus answers (207) read by ReadMultistatus.
//
// Any bytes as an answer: read the same way twice; refused when not well-formed XML; every
// response kept has a non-empty href without surrounding blanks; every href, ETag, text,
// sync token and calendar's data read is the text of such an element in the answer (the
// reader invents nothing and mixes nothing up).
//
// An input that starts with 0xFF instead builds a well-formed answer from its other bytes,
// in the shapes servers write (prefixes or default namespaces, entities, character
// references, CDATA, CR LF, comments, unknown elements and namespaces, found and missing
// properties), and the reading must give back exactly what was written: calendar data to the
// character, hrefs, ETags and names without their surrounding blanks.
#include "sync/dav.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>

namespace {

using davsync::TDavResponse;
using davsync::TMultistatus;

// A trap stops the process in every build, unlike an assert that NDEBUG removes, and the fuzzer
// then keeps the input.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

const QString DavNs = QStringLiteral("DAV:");
const QString CalNs = QStringLiteral("urn:ietf:params:xml:ns:caldav");

// A field added to TDavResponse has to be added here too, or a difference in it goes unnoticed.
// Components are compared in order, repeats included.
bool same(const TDavResponse& a, const TDavResponse& b) {
    return a.Href == b.Href && a.Status == b.Status && a.ETag == b.ETag &&
           a.CalendarData == b.CalendarData && a.DisplayName == b.DisplayName &&
           a.IsCalendar == b.IsCalendar && a.IsCollection == b.IsCollection &&
           a.Components == b.Components && a.PrincipalHref == b.PrincipalHref &&
           a.HomeHref == b.HomeHref;
}

bool same(const TMultistatus& a, const TMultistatus& b) {
    // The sizes are compared before the loop indexes b by a's positions. Responses must also come
    // in the same order.
    if (a.Ok != b.Ok || a.SyncToken != b.SyncToken || a.Responses.size() != b.Responses.size())
        return false;
    for (size_t i = 0; i < a.Responses.size(); ++i)
        if (!same(a.Responses[i], b.Responses[i])) return false;
    return true;
}

// What a whole-document read by Qt's own parser finds: whether the answer is well-formed, and
// the text directly inside each element (its own characters, not its children's), by
// namespace and name, as read and as trimmed.
struct Texts {
    bool wellFormed = false;
    QHash<QString, QSet<QString>> byName; // "ns|name" -> texts
    QSet<QString> compNames;              // the name attribute of every comp, upper case

    // The key is built as in textsOf, for example "DAV:|href". An element that never occurred
    // gives an empty set, so the answer is false.
    bool has(const QString& ns, const char* name, const QString& text) const {
        return byName.value(ns + QLatin1Char('|') + QLatin1String(name)).contains(text);
    }
};

// Keeps a stack of the open elements and adds text to the innermost one only: <a>x<b>y</b>z</a>
// records "y" for b and "xz" for a.
Texts textsOf(const QByteArray& xml) {
    Texts out;
    QXmlStreamReader x(xml);
    struct Open {
        QString key;
        QString text;
    };
    std::vector<Open> open;
    bool root = false;
    // The loop ends at an error as well as at the end of the document, so the reason is looked up
    // afterwards.
    while (!x.atEnd()) {
        switch (x.readNext()) {
        case QXmlStreamReader::StartElement:
            root = true;
            // The key uses the resolved namespace, so d:href, D:href and an href in a default DAV:
            // namespace all land in the same entry.
            open.push_back(
                {x.namespaceUri().toString() + QLatin1Char('|') + x.name().toString(), {}});
            if (x.name() == QLatin1String("comp"))
                out.compNames.insert(
                    x.attributes().value(QLatin1String("name")).toString().toUpper());
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            // CDATA arrives as characters too, and one text may come in several pieces, hence the
            // appending.
            if (!open.empty()) open.back().text += x.text();
            break;
        case QXmlStreamReader::EndElement:
            if (!open.empty()) {
                // Both forms are stored because the reader trims some values, such as hrefs, and
                // must give calendar data back untouched.
                QSet<QString>& texts = out.byName[open.back().key];
                texts.insert(open.back().text);
                texts.insert(open.back().text.trimmed());
                open.pop_back();
            }
            break;
        default:
            break;
        }
    }
    out.wellFormed = root && !x.hasError();
    return out;
}

// The check goes one way: a malformed answer must be refused, and what was read must occur in the
// answer. It does not tell whether a value belongs to the right response; the comparison with the
// Writer's expectation does.
void checkAgainstText(const QByteArray& xml, const TMultistatus& read) {
    const Texts texts = textsOf(xml);
    if (!texts.wellFormed) check(!read.Ok);
    if (!read.Ok) return;
    const auto utf8 = [](const QByteArray& b) { return QString::fromUtf8(b); };
    check(read.SyncToken.isEmpty() || texts.has(DavNs, "sync-token", utf8(read.SyncToken)));
    for (const TDavResponse& r : read.Responses) {
        const QString href = utf8(r.Href);
        // Unlike the other fields, the href may not be empty: a response without one must not be
        // in the list at all.
        check(!href.isEmpty() && href == href.trimmed() && texts.has(DavNs, "href", href));
        check(r.ETag.isEmpty() || texts.has(DavNs, "getetag", utf8(r.ETag)));
        check(r.CalendarData.isEmpty() || texts.has(CalNs, "calendar-data", utf8(r.CalendarData)));
        check(r.DisplayName.isEmpty() || texts.has(DavNs, "displayname", r.DisplayName));
        check(r.PrincipalHref.isEmpty() || texts.has(DavNs, "href", utf8(r.PrincipalHref)));
        check(r.HomeHref.isEmpty() || texts.has(DavNs, "href", utf8(r.HomeHref)));
        for (const QByteArray& c : r.Components)
            check(texts.compNames.contains(QString::fromUtf8(c)));
    }
}

// A well-formed answer written from the fuzzer's bytes, with what reading it must give.
class Writer {
public:
    // All choices are drawn from in_ as the writing goes on, so the order of the draws decides
    // what an input means. A draw added or moved changes the answers built from inputs already
    // saved.
    explicit Writer(FuzzedDataProvider& in) : in_(in) {
        switch (in_.ConsumeIntegralInRange(0, 2)) {
        case 0:
            dav_ = "d:";
            break;
        case 1:
            dav_ = "D:";
            break;
        default:
            dav_ = ""; // the default namespace
        }
        // (A default CalDAV namespace on the CalDAV elements only where the DAV elements have
        // a prefix: the hrefs inside calendar-home-set stay DAV's.)
        calDefault_ = !dav_.isEmpty() && in_.ConsumeBool();
    }

    // Writes the answer and fills expected side by side. What goes into expected is the text as a
    // parser returns it, not as it was escaped.
    QByteArray document(TMultistatus& expected) {
        expected.Ok = true;
        QByteArray out;
        if (in_.ConsumeBool()) out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        // Anything here must follow the XML declaration, which may only stand at the very
        // beginning, and must not be an element, since a document has one root.
        out += extra(false);
        // chopped(1) drops the colon: "d:" declares xmlns:d, and an empty prefix declares the
        // default namespace. The C prefix is declared here only if the CalDAV elements do not
        // declare their own namespace.
        out += "<" + dav_ + "multistatus xmlns" + (dav_.isEmpty() ? "" : ":" + dav_.chopped(1)) +
               "=\"DAV:\"" + (calDefault_ ? "" : " xmlns:C=\"urn:ietf:params:xml:ns:caldav\"") +
               ">";
        const int responses = in_.ConsumeIntegralInRange(0, 6);
        const bool token = in_.ConsumeBool();
        const int tokenAt = in_.ConsumeIntegralInRange(0, responses);
        // Runs once more than there are responses, so that the token can also follow the last one:
        // with 2 responses it may stand at 0, 1 or 2.
        for (int i = 0; i <= responses; ++i) {
            if (token && i == tokenAt) {
                QString t;
                out += dav("sync-token", escaped(text(40), &t));
                expected.SyncToken = t.trimmed().toUtf8();
            }
            out += extra();
            if (i == responses) break;
            TDavResponse r;
            out += response(r);
            // A response whose hrefs are all blank is still written, but the reader is expected to
            // leave it out.
            if (!r.Href.isEmpty()) expected.Responses.push_back(r);
        }
        out += "</" + dav_ + "multistatus>";
        out += extra(false);
        return out;
    }

private:
    QByteArray response(TDavResponse& r) {
        QByteArray out = "<" + dav_ + "response>" + extra();
        // The first href not blank is the response's (a status may name several).
        QString href;
        out += dav("href", escaped(text(60), &href));
        r.Href = href.trimmed().toUtf8();
        if (in_.ConsumeBool()) {
            out += dav("href", escaped(text(20), &href));
            // With a first href of blanks and a second of "/a", the response is "/a"; a first that
            // is not blank stays.
            if (r.Href.isEmpty()) r.Href = href.trimmed().toUtf8();
        }
        int own = 0;
        const bool ownStatus = in_.ConsumeIntegralInRange(0, 3) == 0;
        const int propstats = in_.ConsumeIntegralInRange(0, 3);
        // -1 means no propstat was found. With no propstats at all the range is -1 to -1, so it
        // still holds a value.
        const int found = in_.ConsumeIntegralInRange(-1, propstats - 1); // the one 2xx, if any
        int firstStatus = 0, foundStatus = 0;
        for (int i = 0; i < propstats; ++i) {
            // Filled for each propstat, but copied to the response only for the found one.
            // Properties under a 404 are written too, and the reading must not show them.
            TDavResponse props;
            const int status = i == found ? pickFound() : pickMissing();
            out += "<" + dav_ + "propstat>" + extra();
            // With the status after the properties, the reader cannot know whether they count
            // until it has read further.
            const bool statusFirst = in_.ConsumeBool();
            if (statusFirst) out += dav("status", statusLine(status));
            out += prop(props);
            if (!statusFirst) out += dav("status", statusLine(status));
            out += "</" + dav_ + "propstat>";
            out += extra();
            // A status of 0 stands for a line without a number and is passed over: 0, 404, 500
            // gives 404.
            if (firstStatus == 0) firstStatus = status;
            if (i == found) {
                foundStatus = status;
                // The assignment below replaces the whole response, so the href is carried over
                // first. The status is set after the loop.
                props.Href = r.Href;
                r = props;
            }
        }
        if (ownStatus) {
            own = pickMissing();
            out += dav("status", statusLine(own));
        }
        // The response's own status comes first, then that of the found propstat, then the first
        // one with a number. Own 404 with found 200 gives 404; own 0, a line without a number,
        // with found 207 gives 207.
        r.Status = own ? own : foundStatus ? foundStatus : firstStatus;
        return out + "</" + dav_ + "response>";
    }

    QByteArray prop(TDavResponse& p) {
        QByteArray out = "<" + dav_ + "prop>";
        // Each property at most once, in an order of the input's choosing.
        uint32_t left = in_.ConsumeIntegral<uint8_t>();
        // Each set bit of left allows one property, and its bit is cleared once written. With bits
        // 0 and 2 set, the draws 0, 0, 2 write two properties, skip the repeat and end the loop.
        // Eight draws may leave some unwritten.
        for (int n = 0; n < 8 && left; ++n) {
            const int which = in_.ConsumeIntegralInRange(0, 7);
            if (!(left & (1u << which))) continue;
            left &= ~(1u << which);
            out += extra();
            switch (which) {
            case 0: {
                QString etag;
                // The quotes belong to the value, so blanks just inside them survive the trimming.
                out +=
                    dav("getetag", escaped(QLatin1Char('"') + text(30) + QLatin1Char('"'), &etag));
                p.ETag = etag.trimmed().toUtf8();
                break;
            }
            case 1: {
                QString data;
                out += cal("calendar-data", escaped(text(400), &data));
                // Not trimmed, unlike the other texts: blanks and line ends of the calendar data
                // must come back as they were.
                p.CalendarData = data.toUtf8();
                break;
            }
            case 2: {
                QString name;
                out += dav("displayname", escaped(text(40), &name));
                p.DisplayName = name.trimmed();
                break;
            }
            case 3: {
                QByteArray kinds;
                for (int k = in_.ConsumeIntegralInRange(0, 3); k > 0; --k) {
                    switch (in_.ConsumeIntegralInRange(0, 2)) {
                    case 0:
                        kinds += "<" + dav_ + "collection/>";
                        p.IsCollection = true;
                        break;
                    case 1:
                        kinds += cal("calendar", {});
                        p.IsCalendar = true;
                        break;
                    default:
                        // Same local name, other namespace: this must not make the response a
                        // calendar, so no flag is set.
                        kinds += "<x:calendar xmlns:x=\"urn:outro\"/>";
                    }
                }
                out += dav("resourcetype", kinds);
                break;
            }
            case 4: {
                QByteArray comps;
                for (int k = in_.ConsumeIntegralInRange(0, 3); k > 0; --k) {
                    // The names are written in mixed case and expected in upper case. A name drawn
                    // twice is expected twice.
                    const char* name = in_.PickValueInArray({"VEVENT", "vtodo", "VJournal"});
                    comps += calPrefix() + "comp name=\"" + name + "\"" + calNs() + "/>";
                    p.Components.append(QByteArray(name).toUpper());
                }
                out += cal("supported-calendar-component-set", comps);
                break;
            }
            case 5:
            case 6: {
                // The first href not blank, where the reader takes it.
                QString first;
                QByteArray href = escaped(text(40), &first);
                // Without the slash a blank first href would be passed over, and the extra href
                // written below could become the expected one.
                if (first.trimmed().isEmpty()) {
                    href += '/';
                    first += QLatin1Char('/');
                }
                QByteArray inner = dav("href", href);
                // The wrapper puts the href one level deeper, inside an element the reader does
                // not know; it must be found there too.
                if (in_.ConsumeBool()) inner = "<x:w xmlns:x=\"urn:outro\">" + inner + "</x:w>";
                inner = extra() + inner + extra();
                if (in_.ConsumeBool()) inner += dav("href", escaped(text(10), nullptr));
                (which == 5 ? p.PrincipalHref : p.HomeHref) = first.trimmed().toUtf8();
                out += which == 5 ? dav("current-user-principal", inner)
                                  : cal("calendar-home-set", inner);
                break;
            }
            default:
                out += unknown(2);
            }
        }
        return out + extra() + "</" + dav_ + "prop>";
    }

    // 200 is listed twice so that it is drawn more often. All are in the 2xx range, which is what
    // makes a propstat count as found.
    int pickFound() { return in_.PickValueInArray({200, 200, 201, 207, 299}); }
    int pickMissing() { return in_.PickValueInArray({404, 403, 500, 0, 301, 424}); }

    QByteArray statusLine(int status) {
        // Status 0 writes a line with no number in it, or an empty one, and the reading must then
        // give 0 for it.
        QByteArray line = status
                              ? "HTTP/1.1 " + QByteArray::number(status) + " Qualquer"
                              : QByteArray(in_.PickValueInArray({"HTTP/1.1", "HTTP/1.1 abc", ""}));
        return blanks() + line + blanks();
    }

    QByteArray dav(const char* name, const QByteArray& content) {
        return "<" + dav_ + name + ">" + content + "</" + dav_ + name + ">";
    }
    QByteArray calPrefix() { return calDefault_ ? "<" : "<C:"; }
    // In this form each CalDAV element declares the namespace itself, since none is declared on
    // the root.
    QByteArray calNs() {
        return calDefault_ ? " xmlns=\"urn:ietf:params:xml:ns:caldav\"" : QByteArray();
    }
    QByteArray cal(const char* name, const QByteArray& content) {
        const QByteArray tag = calDefault_ ? QByteArray(name) : "C:" + QByteArray(name);
        return "<" + tag + calNs() + ">" + content + "</" + tag + ">";
    }

    // The sample is 7 characters long, so the draw may take all of it or none. Taking 3 ends in a
    // bare CR.
    QByteArray blanks() { return QByteArray(" \t\r\n\n  ").left(in_.ConsumeIntegralInRange(0, 7)); }

    // What servers put between elements: blanks, comments, processing instructions, elements
    // of other namespaces.
    QByteArray extra(bool elements = true) {
        int kind = in_.ConsumeIntegralInRange(0, 7);
        // Kinds 3 to 7 all give blanks, so an element asked for where none may stand becomes
        // blanks.
        if (kind == 2 && !elements) kind = 3; // (no second root)
        switch (kind) {
        case 0:
            // XML allows no "--" inside a comment and no "-" right before its end, so hyphens are
            // taken out.
            return "<!-- " + escaped(text(10), nullptr).replace("-", "") + " -->";
        case 1:
            return "<?servidor nada?>";
        case 2:
            return unknown(2);
        default:
            return blanks();
        }
    }

    // Nests at most depth + 1 elements, three for the calls with 2. Two of the forms use names
    // known from DAV, getetag and status, in a foreign namespace, where they must be ignored.
    QByteArray unknown(int depth) {
        QByteArray inner = escaped(text(12), nullptr);
        if (depth > 0 && in_.ConsumeBool()) inner += unknown(depth - 1);
        switch (in_.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return "<x:getetag xmlns:x=\"urn:outro\">" + inner + "</x:getetag>";
        case 1:
            return "<" + dav_ + "getcontenttype>" + inner + "</" + dav_ + "getcontenttype>";
        default:
            return "<status xmlns=\"urn:outro\" a=\"b\">" + inner + "</status>";
        }
    }

    // Up to max characters of any kind XML allows, blanks and markup characters often.
    QString text(int max) {
        QString out;
        const int n = in_.ConsumeIntegralInRange(0, max);
        // Stops early once the input is used up; the draws would otherwise go on giving their
        // lowest value and fill the text with blanks.
        for (int i = 0; i < n && in_.remaining_bytes(); ++i) {
            const uint8_t kind = in_.ConsumeIntegral<uint8_t>();
            if (kind < 96) {
                // Gives the printable ASCII characters 0x20 to 0x7E; kind 95 wraps round to the
                // blank.
                out += QLatin1Char(char(0x20 + kind % 95));
            } else if (kind < 140) {
                out += QLatin1Char(" \t\r\n&<>\"']"[kind % 10]);
            } else if (kind < 200) {
                // The range ends just below the surrogates, which are not characters on their own
                // in XML.
                const char32_t c = char32_t(in_.ConsumeIntegralInRange<uint32_t>(0xA0, 0xD7FF));
                out += QChar(c);
            } else if (kind < 230) {
                const char32_t c = in_.PickValueInArray<char32_t>(
                    {0xE000, 0xFEFF, 0xFFFD, 0x1F600, 0x10FFFD, 0x85, 0x2028, 0x00A0});
                out += QString::fromUcs4(&c, 1);
            } else {
                // This sequence may not stand as such in character data and would end a CDATA
                // section, so it exercises both special cases in escaped.
                out += QStringLiteral("]]>");
            }
        }
        return out;
    }

    // The text as XML character data, in the forms servers use; exact: what the parser reads
    // back (line ends written as such become LF).
    QByteArray escaped(const QString& text, QString* read) { // read: the text as parsed
        QByteArray out;
        QString back;
        bool cdata = false;
        bool lastCr = false; // the last byte written is a raw CR
        // Writes bytes as they are and notes what the parser reads. XML turns CR LF into one LF:
        // the CR has already added that LF to back, so the LF adds bytes only. "a\r\nb" written
        // raw reads as "a\nb".
        const auto raw = [&](const QByteArray& bytes, const QString& reads) {
            if (lastCr && bytes == "\n") {
                lastCr = false;
                out += bytes;
                return;
            }
            out += bytes;
            back += reads;
            lastCr = bytes.endsWith('\r');
        };
        for (int i = 0; i < text.size(); ++i) {
            // A surrogate pair is joined into one code point, since XML references and UTF-8 need
            // the whole character; the index then skips the second half.
            const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                                   ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                   : text.at(i).unicode();
            const QString one = QString::fromUcs4(&c, 1);
            if (c > 0xFFFF) ++i;
            const int form = in_.ConsumeIntegralInRange(0, 9);
            // Forms 0 and 1 switch CDATA on and off. The marker stands between a CR and a
            // following LF, which are then no longer one line end, so lastCr is cleared.
            if (form == 0 && !cdata) {
                out += "<![CDATA[";
                lastCr = false;
                cdata = true;
            } else if (form == 1 && cdata) {
                out += "]]>";
                lastCr = false;
                cdata = false;
            }
            if (cdata) {
                // A "]]>" in the text would end the section here. It is split over two: the first
                // ends after the "]]", and the second begins with the ">".
                if (c == '>' && out.endsWith("]]")) {
                    out += "]]><![CDATA[";
                    lastCr = false;
                }
                raw(c == '\r' ? "\r" : one.toUtf8(), c == '\r' ? QStringLiteral("\n") : one);
                continue;
            }
            const bool reference = form == 2 || form == 3;
            // & and < cannot stand as they are, and > is escaped at all times so that "]]>" never
            // appears raw. A CR written as a reference is not turned into LF, so back receives the
            // CR itself.
            if (c == '&' || c == '<' || c == '>' || reference) {
                if (form == 2)
                    out += "&#x" + QByteArray::number(uint(c), 16) + ";";
                else if (form == 3)
                    out += "&#" + QByteArray::number(uint(c)) + ";";
                else
                    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
                back += one;
                lastCr = false;
            } else if (c == '"' && form == 4) {
                out += "&quot;";
                back += one;
                lastCr = false;
            } else if (c == '\'' && form == 4) {
                out += "&apos;";
                back += one;
                lastCr = false;
            } else {
                raw(one.toUtf8(), c == '\r' ? QStringLiteral("\n") : one);
            }
        }
        // The text may end inside a section, which must be closed before the caller writes the end
        // tag.
        if (cdata) out += "]]>";
        if (read) *read = back;
        return out;
    }

    // Only a reference: the provider belongs to the caller and must outlive the Writer.
    FuzzedDataProvider& in_;
    QByteArray dav_;
    bool calDefault_ = false;
};

// With FUZZ_DUMP set (reproducing a finding): the answer written and both readings.
void dump(const QByteArray& xml, const TMultistatus& expected, const TMultistatus& read) {
    if (!qEnvironmentVariableIsSet("FUZZ_DUMP")) return;
    // Calendar data and names are percent-encoded, except for blanks, so that CR, LF and other
    // invisible characters can be told apart.
    const auto show = [](const char* title, const TMultistatus& m) {
        fprintf(stderr, "-- %s: Ok %d, token [%s]\n", title, int(m.Ok), m.SyncToken.constData());
        for (const TDavResponse& r : m.Responses)
            fprintf(stderr,
                    "  [%s] %d etag [%s] data [%s] name [%s] cal %d col %d comps [%s] "
                    "principal [%s] home [%s]\n",
                    r.Href.constData(), r.Status, r.ETag.constData(),
                    r.CalendarData.toPercentEncoding(" ").constData(),
                    r.DisplayName.toUtf8().toPercentEncoding(" ").constData(), int(r.IsCalendar),
                    int(r.IsCollection), r.Components.join(',').constData(),
                    r.PrincipalHref.constData(), r.HomeHref.constData());
    };
    fprintf(stderr, "-- answer:\n%s\n", xml.constData());
    show("expected", expected);
    show("read", read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The mark byte only chooses the mode and is not passed on. An empty input takes the other way
    // and is read as an empty answer.
    if (size > 0 && data[0] == 0xFF) {
        FuzzedDataProvider in(data + 1, size - 1);
        TMultistatus expected;
        const QByteArray xml = Writer(in).document(expected);
        const TMultistatus read = davsync::ReadMultistatus(xml);
        // The dump has to come before the check, which ends the process when the readings differ.
        if (!same(read, expected)) dump(xml, expected, read);
        check(same(read, expected));
        // Built answers go through the general check as well, which also sets the Writer's output
        // against Qt's parser.
        checkAgainstText(xml, read);
        return 0;
    }
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    const TMultistatus read = davsync::ReadMultistatus(xml);
    // A second reading that differs would mean that the result depends on something other than the
    // bytes, such as state left by the first.
    check(same(read, davsync::ReadMultistatus(xml)));
    checkAgainstText(xml, read);
    return 0;
}
