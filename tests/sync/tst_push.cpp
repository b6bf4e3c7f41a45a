// The push's decisions without a server: what each answer does to its entry, when a write
// looks at the server's item first, and the sentence that names a refused item.
#include "sync/item.h"
#include "sync/push.h"

#include <QTest>

#include "tests/support/testsupport.h"

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using davsync::CheckAnswer;
using davsync::PushAnswer;
using davsync::TPush;
using davsync::TReply;

// QTest tables carry their values in QVariant, so each enum used as a column type is declared a
// metatype here. The macro specialises a template of the global namespace, which is why these
// lines stand outside any namespace and spell the names in full.
Q_DECLARE_METATYPE(davsync::PushAnswer)
Q_DECLARE_METATYPE(davsync::CheckAnswer)
Q_DECLARE_METATYPE(davsync::TPush::Kind)

namespace {

// Fields not passed keep the defaults of TReply; a test that needs a failure flag sets it on the
// returned copy, as notAnswered does.
TReply reply(int status, const QByteArray& body = {}, const QByteArray& etag = {}) {
    TReply r;
    r.Status = status;
    r.Body = body;
    r.ETag = etag;
    return r;
}

// As Cyrus writes its errors: the precondition, and its text beside it.
QByteArray cyrus(const QByteArray& condition, const QByteArray& text,
                 const QByteArray& inside = {}) {
    // The arguments go in unescaped, so a caller can pass an href element, entities or CDATA, and
    // must itself keep them well formed unless the row wants a broken body. An empty text leaves
    // the responsedescription element out altogether instead of writing an empty one, so the
    // condition is then all there is to read.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<D:error xmlns:D=\"DAV:\" "
           "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><C:" +
           condition + ">" + inside + "</C:" + condition + ">" +
           (text.isEmpty() ? QByteArray()
                           : "<D:responsedescription>" + text + "</D:responsedescription>") +
           "</D:error>";
}

// The base item of the checks. checks_data edits it by replacing exact substrings (PRODID,
// DTSTAMP, SUMMARY), and a replace that finds nothing changes nothing without complaint, so an
// edit to one of those lines has to be repeated there.
const QByteArray Item = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//a//b//EN\r\nBEGIN:VEVENT\r\n"
                        "UID:x\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270120T120000Z\r\n"
                        "SUMMARY:Dentista\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The time is local wall time: 09:00 in the zone set above is the 12:00 UTC of Item's DTSTART. It
// is also the "20/01/2027 09:00" written out in each expected sentence below.
davsync::TLook look(const QByteArray& text) {
    davsync::TLook l;
    l.DateTime = EncodeDate(2027, 1, 20) + EncodeTime(9, 0);
    l.Text = text;
    return l;
}

} // namespace

// Qt Test runs the private slots by name: a slot ending in _data fills a table, and the slot
// without the suffix then runs once per row. Renaming one of a pair means renaming the other.
class TestPush : public QObject {
    Q_OBJECT

private slots:
    // The same status can mean different things by kind of push: 404 ends a delete but sends an
    // alter round again, and 409 asks a new item for another UID but refuses an alter. Hence the
    // kind is a column beside the status.
    void answers_data() {
        QTest::addColumn<TPush::Kind>("what");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<PushAnswer>("expected");
        // Two bodies that both arrive with 403 for a new item. Only the precondition inside tells
        // them apart: a UID conflict leads to NewUid, invalid data to Refused.
        const QByteArray uid = cyrus("no-uid-conflict", {}, "<D:href>/dav/outro/x.ics</D:href>");
        const QByteArray data = cyrus("valid-calendar-data", "DTEND must occur after DTSTART");
        QTest::newRow("new, created") << TPush::New << 201 << QByteArray() << PushAnswer::Done;
        QTest::newRow("alter, overwritten")
            << TPush::Alter << 204 << QByteArray() << PushAnswer::Done;
        QTest::newRow("delete, done") << TPush::Delete << 200 << QByteArray() << PushAnswer::Done;
        // The item a delete wanted away is away already, so this is Gone and not a refusal; 410
        // counts the same.
        QTest::newRow("delete, gone already")
            << TPush::Delete << 404 << QByteArray() << PushAnswer::Gone;
        QTest::newRow("delete, 410") << TPush::Delete << 410 << QByteArray() << PushAnswer::Gone;
        // With 404 there is nothing left to overwrite, yet the change here still matters, so the
        // answer is Again and not Gone.
        QTest::newRow("alter, gone there")
            << TPush::Alter << 404 << QByteArray() << PushAnswer::Again;
        QTest::newRow("alter, changed there")
            << TPush::Alter << 412 << QByteArray() << PushAnswer::Again;
        QTest::newRow("delete, changed there")
            << TPush::Delete << 412 << QByteArray() << PushAnswer::Again;
        // A new item is sent on condition that its href is free, so 412 here means that something
        // already lives at that href.
        QTest::newRow("new, href taken") << TPush::New << 412 << QByteArray() << PushAnswer::Again;
        QTest::newRow("new, UID at another href (409)")
            << TPush::New << 409 << uid << PushAnswer::NewUid;
        QTest::newRow("new, UID of another calendar (403)")
            << TPush::New << 403 << uid << PushAnswer::NewUid;
        // (As Cyrus 3.6 answers it here.)
        QTest::newRow("new, UID of another calendar (Cyrus)")
            << TPush::New << 403
            << cyrus("unique-scheduling-object-resource", {},
                     "<D:href>/dav/calendars/user/ana/x/dup1.ics</D:href>")
            << PushAnswer::NewUid;
        // For a new item 409 is enough by itself: NewUid is expected even when no body names the
        // conflict.
        QTest::newRow("new, 409 without a body")
            << TPush::New << 409 << QByteArray() << PushAnswer::NewUid;
        QTest::newRow("new, invalid data") << TPush::New << 403 << data << PushAnswer::Refused;
        QTest::newRow("alter, invalid data") << TPush::Alter << 403 << data << PushAnswer::Refused;
        QTest::newRow("alter, 409") << TPush::Alter << 409 << QByteArray() << PushAnswer::Refused;
        QTest::newRow("new, media type")
            << TPush::New << 415 << QByteArray() << PushAnswer::Refused;
        QTest::newRow("new, too large") << TPush::New << 413 << QByteArray() << PushAnswer::Refused;
        QTest::newRow("delete, forbidden")
            << TPush::Delete << 403 << QByteArray() << PushAnswer::Refused;
        // From here on the status says nothing about the item itself: login, load, server trouble,
        // a redirect or no status at all. These give Fails, so the item is not blamed as it is
        // with Refused. 429 belongs here although it is a 4xx.
        QTest::newRow("password") << TPush::Alter << 401 << QByteArray() << PushAnswer::Fails;
        QTest::newRow("proxy password") << TPush::New << 407 << QByteArray() << PushAnswer::Fails;
        QTest::newRow("too many requests")
            << TPush::New << 429 << QByteArray() << PushAnswer::Fails;
        QTest::newRow("server failure") << TPush::New << 500 << QByteArray() << PushAnswer::Fails;
        QTest::newRow("no storage") << TPush::New << 507 << QByteArray() << PushAnswer::Fails;
        QTest::newRow("a redirect left") << TPush::New << 302 << QByteArray() << PushAnswer::Fails;
        QTest::newRow("no answer") << TPush::Delete << 0 << QByteArray() << PushAnswer::Fails;
    }
    // QFETCH looks a column up by the variable's name and type, so both must match the addColumn
    // calls above.
    void answers() {
        QFETCH(TPush::Kind, what);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(PushAnswer, expected);
        QCOMPARE(davsync::AnswerOf(what, reply(status, body)), expected);
    }

    // Stopped before an answer: whatever the status says, the run ends.
    void notAnswered() {
        // Each reply carries exactly one sign of a stopped request, so a failure points at that
        // sign. Both decisions are asked, the one on the write and the one on the fetch before it,
        // since either request can be cut short.
        TReply network = reply(0);
        network.NetworkFailed = true;
        TReply refused = reply(0);
        refused.Refusal = QStringLiteral("fora do calendário");
        TReply tls = reply(0);
        tls.TlsUntrusted = true;
        for (const TReply& r : {network, refused, tls}) {
            QCOMPARE(davsync::AnswerOf(TPush::New, r), PushAnswer::Fails);
            QCOMPARE(davsync::CheckOf(r, davsync::NormalisedHash(Item)), CheckAnswer::Fails);
        }
    }

    // HTTP compares If-Match strongly, so a weak tag (W/ prefix) can never match there and is
    // worth as little as no tag. A new item needs no look even with an empty tag, because its
    // condition is If-None-Match.
    void needsCheck_data() {
        QTest::addColumn<TPush::Kind>("what");
        QTest::addColumn<QByteArray>("ifMatch");
        QTest::addColumn<bool>("expected");
        QTest::newRow("new: If-None-Match") << TPush::New << QByteArray() << false;
        QTest::newRow("alter, strong") << TPush::Alter << QByteArray("\"e1\"") << false;
        QTest::newRow("alter, none") << TPush::Alter << QByteArray() << true;
        QTest::newRow("alter, weak") << TPush::Alter << QByteArray("W/\"e1\"") << true;
        QTest::newRow("delete, strong") << TPush::Delete << QByteArray("\"e1\"") << false;
        QTest::newRow("delete, none") << TPush::Delete << QByteArray() << true;
        QTest::newRow("delete, weak") << TPush::Delete << QByteArray("W/\"e1\"") << true;
    }
    void needsCheck() {
        QFETCH(TPush::Kind, what);
        QFETCH(QByteArray, ifMatch);
        QFETCH(bool, expected);
        // The fields are filled by position: kind, href, body, If-Match, look. Only the first and
        // the fourth matter to this test.
        TPush p{what, "/cal/x.ics", {}, ifMatch, {}};
        QCOMPARE(davsync::NeedsCheck(p), expected);
    }

    // The fetch before a write without a strong ETag: sent only when the item is what both
    // sides last agreed, however the server reordered or refolded it.
    void checks_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("agreed"); // the item whose hash the entry keeps
        QTest::addColumn<CheckAnswer>("expected");
        // Only PRODID and DTSTAMP differ from Item here. The row "same, rewritten" expects Send,
        // so NormalisedHash has to give the same value for both texts.
        QByteArray reordered = Item;
        reordered.replace("PRODID:-//a//b//EN", "PRODID:-//servidor//EN");
        reordered.replace("DTSTAMP:20270101T000000Z", "DTSTAMP:20270301T101010Z");
        // A change of the summary is one the user would lose by overwriting, so it must alter the
        // hash and give Changed.
        QByteArray changed = Item;
        changed.replace("SUMMARY:Dentista", "SUMMARY:Dentista às 10");
        QTest::newRow("same") << 200 << Item << Item << CheckAnswer::Send;
        QTest::newRow("same, rewritten") << 200 << reordered << Item << CheckAnswer::Send;
        QTest::newRow("changed there") << 200 << changed << Item << CheckAnswer::Changed;
        // Without an agreed hash there is nothing to compare with, so even a readable item counts
        // as Changed and is not overwritten.
        QTest::newRow("nothing agreed") << 200 << Item << QByteArray() << CheckAnswer::Changed;
        QTest::newRow("gone") << 404 << QByteArray() << Item << CheckAnswer::Gone;
        QTest::newRow("gone, 410") << 410 << QByteArray() << Item << CheckAnswer::Gone;
        // 403 is an answer about this item and gives Refused, while the 401 below concerns the
        // login and gives Fails.
        QTest::newRow("not ours to read") << 403 << QByteArray() << Item << CheckAnswer::Refused;
        QTest::newRow("password") << 401 << QByteArray() << Item << CheckAnswer::Fails;
        QTest::newRow("server failure") << 503 << QByteArray() << Item << CheckAnswer::Fails;
    }
    void checks() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, agreed);
        QFETCH(CheckAnswer, expected);
        // An entry with nothing agreed keeps an empty hash. It is passed on empty, because hashing
        // an empty text would test a different case.
        const QByteArray hash = agreed.isEmpty() ? QByteArray() : davsync::NormalisedHash(agreed);
        QCOMPARE(davsync::CheckOf(reply(status, body), hash), expected);
    }

    // After the check, the write carries the fresh strong ETag, or no condition at all; the
    // rest of the push stays.
    void checked() {
        // The push starts with no If-Match, one of the cases where NeedsCheck answers true. Body,
        // href and look are filled so that the comparisons below can show they survive.
        const TPush p{TPush::Alter, "/cal/x.ics", Item, {}, look("Dentista")};
        const TPush strong = davsync::Checked(p, reply(200, Item, "\"e9\""));
        QCOMPARE(strong.IfMatch, QByteArray("\"e9\""));
        QCOMPARE(strong.Body, p.Body);
        QCOMPARE(strong.Href, p.Href);
        QVERIFY(strong.Look == p.Look);
        // A weak tag is dropped, not copied: sent as If-Match it could never match, and the write
        // would keep coming back as 412.
        QCOMPARE(davsync::Checked(p, reply(200, Item, "W/\"e9\"")).IfMatch, QByteArray());
        QCOMPARE(davsync::Checked(p, reply(200, Item)).IfMatch, QByteArray());
    }

    // The rows fix an order of preference: a text in the reply wins over the bare name of the
    // condition, and a body that is not a readable DAV error gives an empty string, which
    // RefusalSentence then replaces by the status.
    void reasons_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Cyrus: text beside")
            << cyrus("valid-calendar-data", "DTEND must occur after DTSTART")
            << "DTEND must occur after DTSTART";
        QTest::newRow("condition alone")
            << cyrus("valid-calendar-data", {}) << "valid-calendar-data";
        // The line break and the two spaces after it come out as one space.
        QTest::newRow("text inside the condition")
            << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                          "<c:supported-calendar-component>Só VTODO\n  "
                          "aqui</c:supported-calendar-component>"
                          "</d:error>")
            << QString::fromUtf8("Só VTODO aqui");
        // The href is text inside the condition too, but a path explains nothing to the user, so
        // the condition's name is used.
        QTest::newRow("an href is no reason")
            << cyrus("no-uid-conflict", {}, "<D:href>/dav/outro/x.ics</D:href>")
            << "no-uid-conflict";
        // Three candidates compete here: the empty condition, the exception's class and the
        // message. The message is the one expected.
        QTest::newRow("SabreDAV: its message, not its class")
            << QByteArray(
                   "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" "
                   "xmlns:s=\"http://sabredav.org/ns\" xmlns:cal=\"urn:ietf:params:xml:ns:caldav\">"
                   "<cal:valid-calendar-data/><s:sabredav-version>1.8.12</s:sabredav-version>"
                   "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>"
                   "<s:message>Calendar object is not valid</s:message></d:error>")
            << "Calendar object is not valid";
        // CDATA and entities are decoded once, so the angle brackets come out as plain characters
        // of the reason and not as elements.
        QTest::newRow("markup in the text")
            << cyrus("valid-calendar-data", "<![CDATA[<b>bad</b>]]> &lt;i&gt;") << "<b>bad</b> <i>";
        // The bytes E2 80 8B are a zero-width space. It turns into a space, and CR, LF and tab
        // together into one more, which gives "linha um dois".
        QTest::newRow("line breaks, invisible characters")
            << cyrus("valid-calendar-data", "linha\xE2\x80\x8Bum\r\n\tdois") << "linha um dois";
        // (A character XML does not allow ends the reading: what came before stays.)
        QTest::newRow("a control character")
            << cyrus("valid-calendar-data", "linha\x01um") << "linha";
        // This is well-formed XML, but its root is not a DAV error, so the heading must not pass
        // for a reason.
        QTest::newRow("an HTML page")
            << QByteArray("<html><body><h1>403 Forbidden</h1></body></html>") << QString();
        QTest::newRow("plain text") << QByteArray("Forbidden") << QString();
        QTest::newRow("nothing") << QByteArray() << QString();
        // The text had begun when the body broke off, and still nothing is expected, not the stray
        // "a".
        QTest::newRow("broken XML")
            << QByteArray("<d:error xmlns:d=\"DAV:\"><d:responsedescription>a") << QString();
    }
    void reasons() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(davsync::RefusalReason(body), expected);
    }

    // However long or many the server's words, the reason stays a short line.
    void longReason() {
        // 2000 words of 8 bytes make 16000 bytes. The cut keeps the beginning, and the ellipsis
        // (U+2026) at the end counts within MaxReasonLength.
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += "palavra ";
        const QString reason = davsync::RefusalReason(cyrus("valid-calendar-data", text));
        QVERIFY(reason.size() <= davsync::MaxReasonLength);
        QVERIFY(reason.startsWith(QStringLiteral("palavra palavra")));
        QVERIFY(reason.endsWith(QChar(0x2026)));
        // (A hundred thousand elements: read no further than the body's first part.)
        QByteArray many = "<d:error xmlns:d=\"DAV:\">";
        // This body grows to more than a million bytes. The expected "x0" is the name of the first
        // child, used as the condition since no element holds any text.
        for (int i = 0; i < 100000; ++i)
            many += "<d:x" + QByteArray::number(i) + "/>";
        QCOMPARE(davsync::RefusalReason(many + "</d:error>"), QStringLiteral("x0"));
    }

    void sentences_data() {
        QTest::addColumn<TPush::Kind>("what");
        QTest::addColumn<QByteArray>("text"); // Windows-1252
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        // The reason comes without a full stop and the sentence adds one; the next row brings its
        // own, which must not be doubled.
        QTest::newRow("new")
            << TPush::New << QByteArray("Dentista") << 403 << "DTEND must occur after DTSTART"
            << "O servidor não aceitou o lembrete \"Dentista\" de 20/01/2027 09:00: "
               "DTEND must occur after DTSTART.";
        QTest::newRow("alter, the reason's own stop")
            << TPush::Alter << QByteArray("Dentista") << 403 << "Not valid."
            << "O servidor não aceitou o lembrete "
               "\"Dentista\" de 20/01/2027 09:00: Not valid.";
        QTest::newRow("delete") << TPush::Delete << QByteArray("Dentista") << 403 << "locked"
                                << "O servidor não aceitou a exclusão do lembrete \"Dentista\" de "
                                   "20/01/2027 09:00: locked.";
        // The status shows up only here, where the reason is empty; the 403 of the other rows does
        // not appear in their sentences.
        QTest::newRow("no reason: the status")
            << TPush::New << QByteArray("Dentista") << 415 << QString()
            << "O servidor não aceitou o lembrete \"Dentista\" de "
               "20/01/2027 09:00 (HTTP 415).";
        // E7 and FA are "ç" and "ú" in Windows-1252. The literal is split after \xFA because the
        // following "ca" would otherwise be read as more hex digits. Only the text before the CRLF
        // may name the item.
        QTest::newRow("first line, Windows-1252")
            << TPush::New
            << QByteArray("A\xE7\xFA"
                          "car\r\nsegunda linha")
            << 403 << "x"
            << QString::fromUtf8(
                   "O servidor não aceitou o lembrete \"Açúcar\" de 20/01/2027 09:00: x.");
    }
    void sentences() {
        QFETCH(TPush::Kind, what);
        QFETCH(QByteArray, text);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QCOMPARE(davsync::RefusalSentence(what, look(text), status, reason), expected);
    }

    void longName() {
        // A name of 500 letters has to be cut for the whole sentence to stay under 160 characters;
        // on failure the sentence itself is printed.
        const QString s =
            davsync::RefusalSentence(TPush::New, look(QByteArray(500, 'a')), 403, "x");
        QVERIFY2(s.size() < 160, qPrintable(s));
    }

    // Many refusals: the first few named, the rest counted.
    void message() {
        // Five refusals with three named leave 5 - 3 = 2 for the count, so "Frase 4" must not
        // appear anywhere.
        QStringList five;
        for (int i = 1; i <= 5; ++i)
            five << QStringLiteral("Frase %1.").arg(i);
        const QString m = davsync::RefusalsMessage(five);
        QVERIFY(m.startsWith(QStringLiteral("Frase 1. Frase 2. Frase 3. E mais 2 lembrete(s)")));
        QVERIFY(!m.contains(QStringLiteral("Frase 4")));
        QVERIFY(m.endsWith(QStringLiteral("A próxima sincronização tenta de novo.")));
        // A single refusal gets no "E mais" part, only the closing sentence about the next run.
        QCOMPARE(davsync::RefusalsMessage({QStringLiteral("Uma.")}),
                 QStringLiteral("Uma. A próxima sincronização tenta de novo."));
        // No refusals give an empty message, not the closing sentence standing alone.
        QVERIFY(davsync::RefusalsMessage({}).isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPush)
#include "tst_push.moc"
