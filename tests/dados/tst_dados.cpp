// Checks the data that ships beside the programs: the two event files (encoding, line ends,
// format, a full calendar of saints) and the alarm sounds (format, length, level, the silent
// tail that Qt's sound effect needs).
#include "platform/codepage.h"
#include "tests/support/testsupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

// TQ_DADOS_DIR checks another copy of the folder (an installed one, say) instead of the sources.
QString DadosDir() {
    // The default applies only when the variable is not set at all. The slash is added here so
    // that callers can append a folder or file name directly.
    return qEnvironmentVariable("TQ_DADOS_DIR", testsupport::SourceDadosDir()) + QLatin1Char('/');
}
QString DatasDir() {
    return DadosDir() + QStringLiteral("datas/");
}
QString SonsDir() {
    return DadosDir() + QStringLiteral("sons/");
}

// A file that cannot be opened gives the same empty array as an empty file. Callers need no
// separate test: empty bytes fail their first check on size, line count, key or RIFF header.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The file's lines, split at CR LF (the only line end the shipped files use).
QList<QByteArray> CrLfLines(const QByteArray& bytes) {
    // The split leaves an empty piece after the final line end: "a\r\nb\r\n" gives "a\r", "b\r"
    // and "". Only that one piece is dropped, so a blank line at the end of the file still reaches
    // the tests.
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r')) l.chop(1); // a missing CR is encodingAndLineEnds' to report
    return lines;
}

// Day of the year in a leap year (1 January = 1), or 0 when day/month is not a real day.
int DayNumber(const QByteArray& dd, const QByteArray& mm) {
    // The year 2000 is a leap year, so 29/02 is day 60, 01/03 is day 61 and 31/12 is day 366.
    // Digits such as 31/04 or 00/00 make an invalid date and give 0.
    const QDate d(2000, mm.toInt(), dd.toInt());
    return d.isValid() ? d.dayOfYear() : 0;
}

struct Wave {
    // Test this before using the other fields: an error found halfway through the chunks leaves
    // whatever was read up to then.
    QString error; // empty when the file could be read
    int format = 0, channels = 0, rate = 0, bits = 0;
    QList<qint16> samples;
};

// A RIFF WAVE file: the fmt chunk and the samples of the data chunk (16-bit ones only).
Wave ReadWave(const QString& path) {
    Wave w;
    const QByteArray b = ReadAll(path);
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE") {
        w.error = QStringLiteral("not a RIFF WAVE file");
        return w;
    }
    // WAVE numbers are little-endian on every machine, and these reads cope with unaligned
    // positions. They check no bounds, so the position must already be known to lie inside b.
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    bool haveFmt = false, haveData = false;
    // Walks the chunks after the 12-byte header, in whatever order they come. Each needs 8 bytes
    // for its id and size; fewer bytes than that at the end are ignored.
    for (qsizetype at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        // The loop condition keeps body within b, so the difference is never negative. In a
        // 100-byte file, a chunk at 60 has its body at 68 and may hold at most 32 bytes.
        if (size > b.size() - body) {
            w.error = QStringLiteral("chunk %1 runs past the end").arg(QString::fromLatin1(id));
            return w;
        }
        // The first 16 bytes are the same in plain and extended fmt chunks: format tag at 0,
        // channels at 2, rate at 4, bits per sample at 14. What follows them is not read.
        if (id == "fmt " && size >= 16) {
            w.format = u16(body);
            w.channels = u16(body + 2);
            w.rate = int(u32(body + 4));
            w.bits = u16(body + 14);
            haveFmt = true;
        } else if (id == "data") {
            // The bytes are taken as 16-bit samples whatever the fmt chunk says, since data might
            // come first; sounds() checks the bit depth. An odd last byte is dropped.
            for (qsizetype i = 0; i + 1 < size; i += 2)
                w.samples.append(qint16(u16(body + i)));
            haveData = true;
        }
        // RIFF pads chunks to an even length without counting the pad byte in the size: a body at
        // 20 with size 5 puts the next chunk at 26. Without this, the following id would be read
        // one byte off.
        at = body + size + (size & 1);
    }
    if (!haveFmt || !haveData) w.error = QStringLiteral("fmt or data chunk missing");
    return w;
}

// Root mean square as a fraction of full scale: samples all at 16384 or -16384 give 0.5, about -6
// dB. An empty list gives 0 instead of a division by zero.
double Rms(const QList<qint16>& s) {
    double sum = 0;
    for (qint16 x : s)
        sum += double(x) * x;
    return s.isEmpty() ? 0 : std::sqrt(sum / s.size()) / 32768.0;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for the test of the same name, which then runs once for each row.
class TestDados : public QObject {
    Q_OBJECT
private slots:
    void encodingAndLineEnds_data();
    void encodingAndLineEnds();
    void santosHasEveryDayOnce();
    void datasSections();
    void expectedEntries_data();
    void expectedEntries();

    void sounds_data();
    void sounds();
    void soundsHaveTheSameLoudness();
};

void TestDados::encodingAndLineEnds_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("santos") << QStringLiteral("santos.txt");
    QTest::newRow("datas") << QStringLiteral("datas.txt");
}

void TestDados::encodingAndLineEnds() {
    QFETCH(QString, file);
    const QByteArray bytes = ReadAll(DatasDir() + file);
    QVERIFY2(!bytes.isEmpty(), qPrintable(file + QStringLiteral(" is missing or empty")));
    QVERIFY2(bytes.endsWith("\r\n"), "the last line must end with CR LF");
    QVERIFY2(!bytes.startsWith("\xEF\xBB\xBF"), "no byte-order mark");

    bool accented = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, which would make accented bytes negative and fail the
        // comparisons with 0x20 and 0x80 below.
        const auto c = uchar(bytes[i]);
        const QByteArray where = QByteArray("byte ") + QByteArray::number(i);
        if (c == '\r')
            QVERIFY2(i + 1 < bytes.size() && bytes[i + 1] == '\n', where + ": lone CR");
        else if (c == '\n')
            QVERIFY2(i > 0 && bytes[i - 1] == '\r', where + ": lone LF");
        else
            QVERIFY2(c >= 0x20 && c != 0x7F, where + ": control character");
        // The five bytes that Windows-1252 leaves undefined.
        QVERIFY2(c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D,
                 where + ": not a Windows-1252 character");
        accented = accented || c >= 0x80;
    }
    QVERIFY2(accented, "Portuguese text without a single accent: wrong encoding?");
    // The round trip through the program's own conversion must give back the same bytes; one that
    // was replaced or lost on the way shows up here.
    QCOMPARE(platform::ToAnsi(platform::FromAnsi(bytes)), bytes);
    // Text saved as UTF-8 would also pass the byte checks above, as mojibake.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder converts lazily: the work is done, and hasError() set, only when the result
    // becomes a QString. The text is otherwise unused. Pure ASCII would decode without error, but
    // the accent check above has already ruled that out.
    [[maybe_unused]] const QString decoded = utf8(bytes);
    QVERIFY2(utf8.hasError(), "the file is UTF-8, not Windows-1252");
}

void TestDados::santosHasEveryDayOnce() {
    // The text must begin and end with a non-blank, so it has at least two characters and no stray
    // spaces around it.
    static const QRegularExpression line(QStringLiteral("^(\\d\\d)/(\\d\\d)=(\\S.*\\S)$"));
    const QList<QByteArray> lines = CrLfLines(ReadAll(DatasDir() + QStringLiteral("santos.txt")));
    QCOMPARE(lines.size(), 366);
    int previous = 0;
    for (const QByteArray& l : lines) {
        // Latin-1 turns each byte into exactly one character, so positions and digits match
        // whatever the accents are; the code page matters only in expectedEntries.
        const auto m = line.match(QString::fromLatin1(l));
        QVERIFY2(m.hasMatch(), "not a DD/MM=text line: " + l);
        const int day = DayNumber(m.captured(1).toLatin1(), m.captured(2).toLatin1());
        QVERIFY2(day != 0, "not a day of the year: " + l);
        // In calendar order, one line a day: with 366 lines every day is there, 29/02 too.
        QVERIFY2(day == previous + 1, "out of order, repeated or missing day before: " + l);
        previous = day;
    }
}

void TestDados::datasSections() {
    static const QRegularExpression marker(QStringLiteral("^\\[(\\d\\d)/(\\d\\d)\\]$"));
    const QList<QByteArray> lines = CrLfLines(ReadAll(DatasDir() + QStringLiteral("datas.txt")));
    QVERIFY(!lines.isEmpty());
    int sections = 0, previous = 0, textLines = 0;
    for (const QByteArray& l : lines) {
        const auto m = marker.match(QString::fromLatin1(l));
        if (m.hasMatch()) {
            // This looks back at the section that has just ended, so two markers in a row fail
            // here. The first marker has no section before it and is let through.
            QVERIFY2(sections == 0 || textLines > 0, "section without text before: " + l);
            const int day = DayNumber(m.captured(1).toLatin1(), m.captured(2).toLatin1());
            QVERIFY2(day != 0, "not a day of the year: " + l);
            // Days may be missing here, unlike in santos.txt: after 01/01 (day 1) a marker for
            // 06/01 (day 6) is fine, but a second 01/01 is not.
            QVERIFY2(day > previous, "out of order or repeated: " + l);
            previous = day;
            ++sections;
            textLines = 0;
            continue;
        }
        QVERIFY2(sections > 0, "text before the first section: " + l);
        // A "[" would end the section in the middle of its text.
        QVERIFY2(!l.contains('[') && !l.contains(']'), "bracket inside a text: " + l);
        QVERIFY2(!l.isEmpty() && l.trimmed() == l, "empty line or outer blanks: '" + l + "'");
        ++textLines;
    }
    // The check in the loop needs a following marker, which the last section does not have.
    QVERIFY2(textLines > 0, "the last section has no text");
    QVERIFY2(sections >= 100, qPrintable(QStringLiteral("only %1 days").arg(sections)));
}

void TestDados::expectedEntries_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    const QString s = QStringLiteral("santos.txt"), d = QStringLiteral("datas.txt");
    // The keys carry their punctuation, "13/06=" or "[19/04]", so that a date mentioned inside a
    // text is not taken for the entry.
    QTest::newRow("Santo Antônio") << s << "13/06=" << QStringLiteral("Santo Antônio");
    QTest::newRow("29 February") << s << "29/02=" << QStringLiteral("São Osvaldo");
    QTest::newRow("Aparecida") << s << "12/10=" << QStringLiteral("Aparecida");
    QTest::newRow("Natal") << s << "25/12=" << QStringLiteral("Natal do Senhor");
    QTest::newRow("Índio") << d << "[19/04]" << QStringLiteral("Dia do Índio");
    QTest::newRow("Trabalhador") << d << "[01/05]" << QStringLiteral("Dia do Trabalhador");
    QTest::newRow("Árvore") << d << "[21/09]" << QStringLiteral("Dia da Árvore");
    QTest::newRow("Crianças") << d << "[12/10]" << QStringLiteral("Dia das Crianças");
    QTest::newRow("Professor") << d << "[15/10]" << QStringLiteral("Dia do Professor");
    QTest::newRow("Bandeira") << d << "[19/11]" << QStringLiteral("Dia da Bandeira");
    QTest::newRow("Consciência") << d << "[20/11]" << QStringLiteral("Consciência Negra");
}

// Known entries read back through the code page: the right days, the right characters.
void TestDados::expectedEntries() {
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, text);
    const QString all = platform::FromAnsi(ReadAll(DatasDir() + file));
    const qsizetype at = all.indexOf(key);
    QVERIFY2(at >= 0, qPrintable(key + QStringLiteral(" not found")));
    // The entry runs to the next section (datas.txt) or to the end of its line (santos.txt).
    const qsizetype end = all.indexOf(key.startsWith('[') ? QChar('[') : QChar('\r'), at + 1);
    // Searching from at + 1 skips the key's own bracket. With the key at 100 and the next bracket
    // at 160 the entry is 60 characters; for the last section nothing is found, and -1 takes the
    // rest of the text.
    const QString entry = all.mid(at, end < 0 ? -1 : end - at);
    QVERIFY2(entry.contains(text), qPrintable(entry));
}

void TestDados::sounds_data() {
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(SonsDir()).entryList({QStringLiteral("*.wav")}, QDir::Files);
    for (const QString& f : files)
        QTest::newRow(qPrintable(f)) << f;
    // The rows come from what is in the folder, so a missing file would only mean one row fewer.
    // These two names are therefore asked for explicitly.
    QVERIFY2(files.contains(QStringLiteral("gongo.wav")), "the default sound gongo.wav is missing");
    QVERIFY2(files.contains(QStringLiteral("sino.wav")), "sino.wav is missing");
}

void TestDados::sounds() {
    QFETCH(QString, file);
    const Wave w = ReadWave(SonsDir() + file);
    // This and the format checks come before the arithmetic: the rate is a divisor below, and
    // samples divided by rate is a time only for a single channel.
    QVERIFY2(w.error.isEmpty(), qPrintable(w.error));
    QCOMPARE(w.format, 1); // PCM
    QCOMPARE(w.bits, 16);
    QCOMPARE(w.channels, 1);
    QCOMPARE(w.rate, 44100);

    const double seconds = double(w.samples.size()) / w.rate;
    QVERIFY2(seconds >= 1.0 && seconds <= 3.0, qPrintable(QString::number(seconds) + " s"));

    int peak = 0;
    // The widening to int matters for -32768, whose absolute value does not fit in 16 bits.
    for (qint16 x : w.samples)
        peak = std::max(peak, std::abs(int(x)));
    QVERIFY2(peak < 0.95 * 32768, qPrintable(QStringLiteral("peak %1").arg(peak / 32768.0)));

    // Qt's sound effect cuts about the last 100 ms: the last 250 ms must be silence.
    const qsizetype tail = w.rate / 4;
    int tailPeak = 0;
    for (qsizetype i = w.samples.size() - tail; i < w.samples.size(); ++i)
        tailPeak = std::max(tailPeak, std::abs(int(w.samples[i])));
    QVERIFY2(tailPeak <= 3,
             qPrintable(QStringLiteral("sound in the last 250 ms: %1").arg(tailPeak)));
}

void TestDados::soundsHaveTheSameLoudness() {
    const QStringList files = QDir(SonsDir()).entryList({QStringLiteral("*.wav")}, QDir::Files);
    QVERIFY(files.size() >= 2);
    // Both starts lie outside what a file can give: the level is at most 0 dB, and the floor of
    // 1e-9 below makes silence -180 dB. The first file thus sets both.
    double lowest = 0, highest = -200;
    QString report;
    for (const QString& f : files) {
        const Wave w = ReadWave(SonsDir() + f);
        QVERIFY2(w.error.isEmpty(), qPrintable(f + QStringLiteral(": ") + w.error));
        // The floor avoids the logarithm of zero, so a silent file gets a finite level and is seen
        // as far too quiet.
        const double db = 20 * std::log10(std::max(Rms(w.samples), 1e-9));
        lowest = std::min(lowest, db);
        highest = std::max(highest, db);
        report += QStringLiteral("%1 %2 dB; ").arg(f).arg(db, 0, 'f', 1);
    }
    // Levels of 0.10 and 0.11 differ by about 0.8 dB and pass; 0.10 and 0.12 differ by about 1.6
    // dB and fail. The report lists all files, so the odd one out can be found.
    QVERIFY2(highest - lowest <= 1.5, qPrintable(report));
}

QTEST_GUILESS_MAIN(TestDados)
#include "tst_dados.moc"
