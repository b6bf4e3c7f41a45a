// tq30-cmd's commands in this process: the command line's checks, and the work on a store.
#include "cmd/tq30_cmd.h"
#include "platform/codepage.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <memory>

using namespace testsupport;
using remote::Fields;
using remote::TAnswer;

namespace {

// Whole days plus the time as a fraction of a day, built with the store's own functions, so that
// the moments compared below come out bit for bit the same.
TDateTime at(int y, int mo, int d, int h, int mi) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

// A reminder as the tests compare it. The defaulted == compares the moment as an exact double and
// the text byte by byte, in the store's Windows-1252 and not in UTF-8.
struct Stored {
    TDateTime when;
    uint8_t repeat;
    QByteArray text;
    bool operator==(const Stored&) const = default;
};

// Reads the open store in the order of its index, by moment; of reminders at the same moment the
// one added last comes first. The lists expected below depend on that order.
QList<Stored> everything() {
    QList<Stored> out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out.append({r.DateTime, r.Repeat, r.Text});
    }
    return out;
}

// Puts a reminder straight into the store, past the command's checks and conversions: the text
// must already be in Windows-1252, and may hold control characters that a command line would
// hardly bring.
void add(TDateTime when, uint8_t repeat, const QByteArray& text) {
    TLembrete r;
    r.DateTime = when;
    r.Repeat = repeat;
    r.Text = text;
    AddLembrete(r);
}

// A file that cannot be opened reads as empty, the same as one with nothing in it.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opened without the Text flag, so the CRLF ends of lines reach the file as written in the test on
// every platform.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each test has a program folder, a store and a clock of its own, made in init and taken down in
// cleanup, so none sees the reminders of another. Commands run in two steps, as in the program:
// ParseCommandLine makes a request of the arguments, and RunRequest works on the store with it.
class TestCmd : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;
    // Stands still at 14 March 2024, 07:30, the moment set in init. The default range of "listar"
    // and what an import takes for past are both counted from it.
    std::unique_ptr<FakeClock> clock_;

    // What the parser refuses comes back as its own answer and never reaches the store; anything
    // else runs at once. The code alone does not tell which side refused, so tests of one side
    // call it directly.
    TAnswer run(const QStringList& args) {
        Fields request;
        TAnswer refused;
        if (!cmd::ParseCommandLine(args, request, refused)) return refused;
        return cmd::RunRequest(request);
    }

private slots:
    // The folder comes first, because OpenStore works in it, and the clock is set before any
    // command can ask the time. The current directory moves there as well, so that a relative file
    // name on a command line resolves inside the test's folder.
    void init() {
        dir_ = std::make_unique<TempProgramDir>();
        boxes_ = std::make_unique<MessageBoxRecorder>();
        clock_ = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 14), QTime(7, 30)));
        OpenStore();
        QDir::setCurrent(dir_->path());
    }
    // The store closes while its folder still exists; the helpers then go in the reverse of the
    // order they were made in.
    void cleanup() {
        CloseStore();
        clock_.reset();
        boxes_.reset();
        dir_.reset();
    }

    // One row for each form of the command line. An accepted row gives the exact fields of the
    // request, with dates and times padded and defaults filled in; a refused one gives a part of
    // the message and an empty request.
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::addColumn<QList<QByteArray>>("request");
        auto l = [](std::initializer_list<const char*> a) {
            QStringList out;
            for (const char* s : a)
                out << QString::fromUtf8(s);
            return out;
        };
        using B = QList<QByteArray>;
        // Day, month and hour gain their zeros, and the repetition not given becomes "nenhuma", so
        // that the request has its five fields either way.
        QTest::newRow("novo") << l({"novo", "5/3/2024", "9:05", "Dentista"}) << QString()
                              << B{"novo", "05/03/2024", "09:05", "nenhuma", "Dentista"};
        // Words after the options are joined with single spaces into one text, so quotes are not
        // needed. The name of the repetition goes on as typed, accent and capital included;
        // turning it into a value is left to the store's side.
        QTest::newRow("novo text in words")
            << l({"novo", "05/03/2024", "23:59", "--repetir", "Diária", "tomar", "o", "remédio"})
            << QString() << B{"novo", "05/03/2024", "23:59", "Diária", "tomar o remédio"};
        QTest::newRow("novo repetir=")
            << l({"novo", "29/02/2024", "00:00", "--repetir=anual", "x"}) << QString()
            << B{"novo", "29/02/2024", "00:00", "anual", "x"};
        // With no dates the range starts on the clock's today and ends seven days later, 14 to 21
        // March.
        QTest::newRow("listar default")
            << l({"listar"}) << QString() << B{"listar", "14/03/2024", "21/03/2024"};
        // A first day alone also gets seven days after it: from 1 January to the 8th.
        QTest::newRow("listar from")
            << l({"listar", "01/01/2024"}) << QString() << B{"listar", "01/01/2024", "08/01/2024"};
        QTest::newRow("listar range") << l({"listar", "01/01/2024", "01/01/2024"}) << QString()
                                      << B{"listar", "01/01/2024", "01/01/2024"};
        QTest::newRow("exportar relative")
            << l({"exportar", "a b/c.ics"}) << QString() << B{"exportar", ""}; // checked below
        QTest::newRow("importar") << l({"importar", "a b/c.ics"}) << QString() << B{"importar", ""};
        // Before or after the file name, the option ends up in the same place, ahead of the path.
        QTest::newRow("importar with the past")
            << l({"importar", "--incluir-passados", "a b/c.ics"}) << QString()
            << B{"importar", "--incluir-passados", ""};
        QTest::newRow("importar with the past after the file")
            << l({"importar", "a b/c.ics", "--incluir-passados"}) << QString()
            << B{"importar", "--incluir-passados", ""};
        QTest::newRow("excluir") << l({"excluir", "5/3/2024", "9:05", "Dentista"}) << QString()
                                 << B{"excluir", "05/03/2024", "09:05", "Dentista"};
        // Here the option goes after the text, the other way round from "importar": the text keeps
        // its place as the fourth field, and the option, when there is one, is the fifth.
        QTest::newRow("excluir the whole series")
            << l({"excluir", "05/03/2024", "09:05", "--serie-inteira", "Aula", "de", "piano"})
            << QString() << B{"excluir", "05/03/2024", "09:05", "Aula de piano", "--serie-inteira"};
        // "--" ends the options: it is not part of the text, and what follows it is text.
        QTest::newRow("novo --") << l({"novo", "05/03/2024", "09:05", "--", "--repetir", "x"})
                                 << QString()
                                 << B{"novo", "05/03/2024", "09:05", "nenhuma", "--repetir x"};
        // Only the first "--" ends the options; the second is already text, and so is kept.
        QTest::newRow("novo option then --")
            << l({"novo", "05/03/2024", "09:05", "--repetir", "anual", "--", "--", "x"})
            << QString() << B{"novo", "05/03/2024", "09:05", "anual", "-- x"};
        // After "--" even the exact name of an option is text: this asks for the reminder whose
        // text is "--so-aqui", and the request has no option in it.
        QTest::newRow("excluir --")
            << l({"excluir", "05/03/2024", "09:05", "--", "--so-aqui"}) << QString()
            << B{"excluir", "05/03/2024", "09:05", "--so-aqui"};
        QTest::newRow("excluir option then --")
            << l({"excluir", "05/03/2024", "09:05", "--so-aqui", "--", "Aula"}) << QString()
            << B{"excluir", "05/03/2024", "09:05", "Aula", "--so-aqui"};
        // The text not given still takes its place as an empty field; otherwise the option would
        // move up and be read as the text.
        QTest::newRow("excluir here only, no text")
            << l({"excluir", "05/03/2024", "09:05", "--so-aqui"}) << QString()
            << B{"excluir", "05/03/2024", "09:05", "", "--so-aqui"};
        // Parts of messages only: the check looks for them anywhere in the answer.
        const QString date = QStringLiteral("Data inválida");
        const QString time = QStringLiteral("Hora inválida");
        const QString usage = QStringLiteral("Uso:");
        for (const char* d : {"2024-03-05", "05/03/24", "x", ""})
            QTest::newRow(qPrintable(QStringLiteral("date %1").arg(QLatin1String(d))))
                << l({"novo", d, "10:00", "x"})
                << date + QStringLiteral(": \"%1\" (use dd/mm/aaaa)").arg(QLatin1String(d)) << B{};
        // In the right form but not in the calendar: said so, not the form again.
        for (const char* d : {"31/02/2030", "29/02/2023", "00/01/2024", "32/12/2024", "01/13/2024"})
            QTest::newRow(qPrintable(QStringLiteral("no date %1").arg(QLatin1String(d))))
                << l({"novo", d, "10:00", "x"})
                << QStringLiteral("Data inválida: \"%1\" não existe no calendário.")
                       .arg(QLatin1String(d))
                << B{};
        QTest::newRow("listar no such date")
            << l({"listar", "30/02/2024"}) << QStringLiteral("\"30/02/2024\" não existe") << B{};
        QTest::newRow("excluir no such date") << l({"excluir", "31/04/2024", "10:00"})
                                              << QStringLiteral("\"31/04/2024\" não existe") << B{};
        for (const char* t : {"24:00", "9h", "10:60", "10", "-1:00"})
            QTest::newRow(qPrintable(QStringLiteral("time %1").arg(QLatin1String(t))))
                << l({"novo", "05/03/2024", t, "x"}) << time << B{};
        // The calendar's fortnight is no repetition of the store, so the word is refused and not
        // rounded to a weekly one.
        QTest::newRow("repetition")
            << l({"novo", "05/03/2024", "10:00", "--repetir", "quinzenal", "x"})
            << QStringLiteral("Repetição inválida") << B{};
        // "anual" is taken as the value of --repetir and not as the text, which leaves nothing to
        // remind of.
        QTest::newRow("repetition without text")
            << l({"novo", "05/03/2024", "10:00", "--repetir", "anual"}) << QStringLiteral("vazio")
            << B{};
        // Spaces and line breaks alone count as no text.
        QTest::newRow("empty text")
            << l({"novo", "05/03/2024", "10:00", "  \n "}) << QStringLiteral("vazio") << B{};
        // One character past the limit, the shortest text that must be refused.
        QTest::newRow("text too long") << QStringList{"novo", "05/03/2024", "10:00",
                                                      QString(MaxTextLength + 1, QLatin1Char('x'))}
                                       << QStringLiteral("passa de") << B{};
        QTest::newRow("nothing") << QStringList() << usage << B{};
        QTest::newRow("unknown") << l({"apagar", "1"}) << usage << B{};
        // The same day twice is a valid range, as a row above shows; only an end before the start
        // is refused.
        QTest::newRow("listar backwards")
            << l({"listar", "02/01/2024", "01/01/2024"}) << QStringLiteral("vem antes") << B{};
        QTest::newRow("listar too many")
            << l({"listar", "01/01/2024", "02/01/2024", "x"}) << usage << B{};
        QTest::newRow("exportar nothing") << l({"exportar"}) << usage << B{};
        QTest::newRow("importar two") << l({"importar", "a.ics", "b.ics"}) << usage << B{};
        // The option does not count as the file name, so the file is still missing.
        QTest::newRow("importar only the option")
            << l({"importar", "--incluir-passados"}) << usage << B{};
        QTest::newRow("importar another option")
            << l({"importar", "--incluir-futuros", "a.ics"}) << usage << B{};
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, refusal);
        QFETCH(QList<QByteArray>, request);
        Fields got;
        TAnswer refused;
        const bool ok = cmd::ParseCommandLine(args, got, refused);
        if (!refusal.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(refused.Code, int(cmd::ExitRefused));
            QVERIFY2(QString::fromUtf8(refused.Text).contains(refusal), refused.Text.constData());
            // A refused line leaves no request to compare.
            return;
        }
        QVERIFY2(ok, refused.Text.constData());
        // The rows cannot know the temporary folder, so the path is filled in here: absolute,
        // cleaned and in the file system's encoding. The request must not carry a relative path,
        // because the store's side refuses one.
        if (request.value(0) == "exportar" || request.value(0) == "importar")
            request.last() = QFile::encodeName(QDir::cleanPath(dir_->path() + "a b/c.ics"));
        QCOMPARE(got, request);
    }

    void novoAndListar() {
        add(at(2024, 3, 15, 8, 0), RepeatNone, "j\xe1 estava");
        QCOMPARE(
            run({"novo", "15/03/2024", "08:00", "--repetir", "semanal", "Linha 1\nLinha 2"}).Code,
            0);
        // A character the store cannot hold does not fail the command: it ends with 0, and the
        // answer says what was lost.
        const TAnswer replaced = run({"novo", "14/03/2024", "23:59", "Café ☕"});
        QCOMPARE(replaced.Code, 0);
        QCOMPARE(QString::fromUtf8(replaced.Text),
                 QStringLiteral("Lembrete incluído: 14/03/2024 23:59 (Nenhuma).\n"
                                "Caracteres que o texto do lembrete não comporta, gravados como "
                                "\"?\": ☕\n"));
        // The two at 08:00 on the 15th stand with the later one first. The lone line feed typed on
        // the command line is stored as CR LF.
        QCOMPARE(everything(),
                 (QList<Stored>{{at(2024, 3, 14, 23, 59), RepeatNone, "Caf\xe9 ?"},
                                {at(2024, 3, 15, 8, 0), RepeatWeekly, "Linha 1\r\nLinha 2"},
                                {at(2024, 3, 15, 8, 0), RepeatNone, "j\xe1 estava"}}));
        const TAnswer list = run({"listar"});
        QCOMPARE(list.Code, 0);
        // A line break inside a text is shown as " | ", so that each reminder takes one line and
        // the lines can be counted.
        QCOMPARE(QString::fromUtf8(list.Text),
                 QStringLiteral("14/03/2024 23:59  Nenhuma  Café ?\n"
                                "15/03/2024 08:00  Semanal  Linha 1 | Linha 2\n"
                                "15/03/2024 08:00  Nenhuma  já estava\n"));
        // The last day of a range belongs to it: both reminders of the 15th are listed.
        QCOMPARE(run({"listar", "15/03/2024", "15/03/2024"}).Text.count('\n'), 2);
        // No reminder in the range is no error and gives no message, just an empty answer.
        QCOMPARE(run({"listar", "16/03/2024"}).Text, QByteArray());
    }

    // Characters Windows-1252 lacks are stored as "?", and the answer names each of them once;
    // a "?" of the text itself is not one of them; the other reminders stay.
    void replacedCharactersNamed() {
        add(at(2024, 3, 15, 8, 0), RepeatNone, "fica");
        const TAnswer a = run({"novo", "15/03/2024", "09:00", "Reunião 会议 😀 会? €"});
        QCOMPARE(a.Code, 0);
        QCOMPARE(QString::fromUtf8(a.Text),
                 QStringLiteral("Lembrete incluído: 15/03/2024 09:00 (Nenhuma).\n"
                                "Caracteres que o texto do lembrete não comporta, gravados como "
                                "\"?\": 会 议 😀\n"));
        // Each character lost leaves one "?", the emoji too, though it is two units in UTF-16. The
        // repeated ideogram is replaced both times but named once, and the euro sign is kept,
        // since Windows-1252 has it as 0x80.
        QCOMPARE(everything(),
                 (QList<Stored>{{at(2024, 3, 15, 8, 0), RepeatNone, "fica"},
                                {at(2024, 3, 15, 9, 0), RepeatNone, "Reuni\xe3o ?? ? ?? \x80"}}));
        const TAnswer plain = run({"novo", "15/03/2024", "10:00", "Tudo certo?"});
        QCOMPARE(QString::fromUtf8(plain.Text),
                 QStringLiteral("Lembrete incluído: 15/03/2024 10:00 (Nenhuma).\n"));
    }

    // Control characters of a stored text (a terminal's escape sequences, its bell, a C1
    // control) reach the terminal as visible marks, never raw; the rest of the text is kept.
    void listarShowsControlCharacters() {
        add(at(2024, 3, 15, 8, 0), RepeatNone, "a\x1b]0;t\x07\tb\x7f\x9d\x1b[2Jc\xe9");
        const TAnswer list = run({"listar", "15/03/2024"});
        QCOMPARE(list.Code, 0);
        // A control character becomes "^" and the character 0x40 above it: ESC (1B) gives "^[" and
        // the bell (07) "^G"; DEL is "^?". One from 0x80 on first loses 0x80 and gains "M-": 9D
        // gives 1D, shown as "M-^]". The tab stays as it is, and the accented letter is no
        // control.
        QCOMPARE(QString::fromUtf8(list.Text),
                 QStringLiteral("15/03/2024 08:00  Nenhuma  a^[]0;t^G\tb^?M-^]^[[2Jcé\n"));
        // Whatever the marks look like, none of the 32 lowest bytes may come through except the
        // tab and the ends of lines.
        for (char c = 0; c < 0x20; ++c)
            QVERIFY(c == '\t' || c == '\n' || !list.Text.contains(c));
    }

    // A command line refused with the usage says first what was wrong with it.
    void refusalSaysWhy_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("why");
        QTest::newRow("nothing") << QStringList() << QStringLiteral("Falta o comando.");
        QTest::newRow("unknown verb")
            << QStringList{"apagar", "1"} << QStringLiteral("Comando desconhecido: \"apagar\".");
        // An option in the place of the command is named like any unknown word, not passed over in
        // search of a command behind it.
        QTest::newRow("unknown option")
            << QStringList{"--versao"} << QStringLiteral("Comando desconhecido: \"--versao\".");
        // The message for "novo" names just what has not been given yet, so these rows take one
        // argument more at a time.
        QTest::newRow("novo alone")
            << QStringList{"novo"}
            << QStringLiteral("Faltam a data, a hora e o texto do lembrete.");
        QTest::newRow("novo without time")
            << QStringList{"novo", "05/03/2024"}
            << QStringLiteral("Faltam a hora e o texto do lembrete.");
        QTest::newRow("novo without text") << QStringList{"novo", "05/03/2024", "10:00"}
                                           << QStringLiteral("Falta o texto do lembrete.");
        // Told apart from a missing text: the line ends where the value of the option should be.
        QTest::newRow("novo --repetir without its value")
            << QStringList{"novo", "05/03/2024", "10:00", "--repetir"}
            << QStringLiteral("Falta a repetição depois de --repetir.");
        QTest::newRow("excluir without time")
            << QStringList{"excluir", "05/03/2024"}
            << QStringLiteral("Faltam a data e a hora do lembrete.");
        QTest::newRow("listar too many") << QStringList{"listar", "01/01/2024", "02/01/2024", "x"}
                                         << QStringLiteral("Argumentos demais para \"listar\".");
        QTest::newRow("exportar nothing")
            << QStringList{"exportar"} << QStringLiteral("Argumentos errados para \"exportar\".");
    }
    void refusalSaysWhy() {
        QFETCH(QStringList, args);
        QFETCH(QString, why);
        Fields request;
        TAnswer answer;
        QVERIFY(!cmd::ParseCommandLine(args, request, answer));
        QCOMPARE(answer.Code, int(cmd::ExitRefused));
        // Compared whole: the reason, an empty line, then the usage and nothing more.
        QCOMPARE(QString::fromUtf8(answer.Text), why + QStringLiteral("\n\n") + cmd::Usage());
    }

    // "sincronizacao configurar" completes and refuses an address as the sync window does: no
    // scheme is https, or http for this computer; a typo in the scheme is pointed out.
    void configureAddress_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("server"); // empty: refused
        QTest::addColumn<QString>("refusal");
        // No scheme was typed, and the address is this computer's own, so http is filled in; the
        // same goes for localhost and for [::1], whose brackets and port stay as they are.
        QTest::newRow("loopback, no scheme") << "127.0.0.1:5232/"
                                             << "http://127.0.0.1:5232/" << QString();
        QTest::newRow("localhost, no scheme") << "localhost:5232/dav/"
                                              << "http://localhost:5232/dav/" << QString();
        QTest::newRow("::1, no scheme") << "[::1]:5232/"
                                        << "http://[::1]:5232/" << QString();
        QTest::newRow("another machine, no scheme") << "servidor.exemplo/dav/"
                                                    << "https://servidor.exemplo/dav/" << QString();
        // A scheme that was typed is kept, also for this computer: only a missing one is filled
        // in.
        QTest::newRow("https kept") << "https://127.0.0.1:5232/"
                                    << "https://127.0.0.1:5232/" << QString();
        // With a single slash it is neither a full scheme nor a plain host name, so it is refused
        // with a hint and not completed into some other address.
        QTest::newRow("scheme typo") << "https:/servidor.exemplo/" << QString()
                                     << QStringLiteral("escreva https:// com duas barras");
        QTest::newRow("other scheme") << "ftp://servidor.exemplo/" << QString()
                                      << QStringLiteral("não servem para a sincronização");
    }
    void configureAddress() {
        QFETCH(QString, typed);
        QFETCH(QString, server);
        QFETCH(QString, refusal);
        // The password comes through the environment and not as an argument. It is set just for
        // the parse and removed before the first check, because a failing check leaves the
        // function and would hand the variable on to later tests.
        qputenv("TQ30_SENHA", "segredo");
        Fields request;
        TAnswer refused;
        const bool ok = cmd::ParseCommandLine(
            QStringList{"sincronizacao", "configurar", typed, "alice"}, request, refused);
        qunsetenv("TQ30_SENHA");
        if (server.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(refused.Code, int(cmd::ExitRefused));
            QVERIFY2(QString::fromUtf8(refused.Text).contains(refusal), refused.Text.constData());
            // The particular reason stands in place of a general hint, not beside it.
            QVERIFY(!refused.Text.contains("(use https://...)"));
            return;
        }
        QVERIFY2(ok, refused.Text.constData());
        // The two words typed become a single verb in the request, followed by the completed
        // address and the user.
        QCOMPARE(request.value(0), QByteArray("sincronizacao-configurar"));
        QCOMPARE(request.value(1), server.toUtf8());
        QCOMPARE(request.value(2), QByteArray("alice"));
    }

    // --version: the version alone, on standard output (exit 0).
    void version() {
        Fields request;
        TAnswer answer;
        // False means that there is nothing to run, not that something is wrong; the code in the
        // answer, ExitOk here, tells the two apart.
        QVERIFY(!cmd::ParseCommandLine(QStringList{"--version"}, request, answer));
        QCOMPARE(answer.Code, int(cmd::ExitOk));
        QCOMPARE(answer.Text, QByteArray("tq30-cmd (Tavolim Quenar) 3.0\n"));
    }

    // --help and -h: the usage, as an answer to print on standard output (exit 0).
    void help() {
        // Both words must give the usage by itself, without the line on top that a refusal has.
        for (const char* word : {"--help", "-h"}) {
            Fields request;
            TAnswer answer;
            QVERIFY(
                !cmd::ParseCommandLine(QStringList{QString::fromLatin1(word)}, request, answer));
            QCOMPARE(answer.Code, int(cmd::ExitOk));
            QCOMPARE(QString::fromUtf8(answer.Text), cmd::Usage());
        }
    }

    // What the command line checks, the store's side checks again: a request from elsewhere
    // stores nothing wrong.
    void requestsCheckedAgain_data() {
        // These requests go straight to RunRequest, as fields, past the parser. Each is wrong in
        // one thing only, so that no other check can be the one that refuses it.
        QTest::addColumn<QList<QByteArray>>("request");
        using B = QList<QByteArray>;
        QTest::newRow("bad date") << B{"novo", "31/02/2024", "10:00", "nenhuma", "x"};
        QTest::newRow("bad time") << B{"novo", "01/02/2024", "25:00", "nenhuma", "x"};
        // A repetition goes by its name; a number is not taken for the stored value.
        QTest::newRow("bad repetition") << B{"novo", "01/02/2024", "10:00", "7", "x"};
        QTest::newRow("empty text") << B{"novo", "01/02/2024", "10:00", "nenhuma", " "};
        QTest::newRow("too long text")
            << B{"novo", "01/02/2024", "10:00", "nenhuma", QByteArray(MaxTextLength + 1, 'x')};
        // The number of fields must be exact: with one missing, "x" stands where the repetition
        // should be, and an extra one is not ignored.
        QTest::newRow("field missing") << B{"novo", "01/02/2024", "10:00", "x"};
        QTest::newRow("field more") << B{"novo", "01/02/2024", "10:00", "nenhuma", "x", "y"};
        QTest::newRow("listar backwards") << B{"listar", "02/01/2024", "01/01/2024"};
        // A relative name would depend on the current directory of whichever process runs the
        // request; the parser makes it absolute beforehand.
        QTest::newRow("relative file") << B{"exportar", "x.ics"};
        // The length is given because the array would otherwise end at the NUL: 8 bytes, with the
        // NUL as the seventh. A system call would take only the part before it, "/tmp/a", and so
        // work on another file.
        QTest::newRow("file with NUL") << B{"importar", QByteArray("/tmp/a\0b", 8)};
        QTest::newRow("unknown verb") << B{"apagar"};
        QTest::newRow("show is not a command here") << B{"exibir"};
    }
    void requestsCheckedAgain() {
        QFETCH(QList<QByteArray>, request);
        // With a reminder in the store, its files have contents that a wrong write would change.
        add(at(2024, 1, 1, 10, 0), RepeatNone, "fica");
        const QByteArray idx = readFile(IdxPath), dat = readFile(DatPath);
        QCOMPARE(cmd::RunRequest(request).Code, int(cmd::ExitRefused));
        // Both files are compared byte by byte, which also shows a write that leaves the reminders
        // themselves alike.
        QCOMPARE(readFile(IdxPath), idx);
        QCOMPARE(readFile(DatPath), dat);
    }

    void exportThenImport() {
        // Chosen for what a calendar file could lose: a line break in the text, a yearly series on
        // 29 February, and two reminders in the same minute, whose order must come back as well.
        add(at(2024, 3, 15, 8, 0), RepeatWeekly, "Coral\r\nlevar partitura");
        add(at(2024, 2, 29, 0, 0), RepeatYearly, "Bissexto");
        add(at(2024, 3, 15, 8, 0), RepeatNone, "Outro no mesmo minuto");
        const QList<Stored> before = everything();
        const QString file = dir_->path() + QStringLiteral("todos.ics");
        const TAnswer exported = run({"exportar", file});
        QCOMPARE(exported.Code, 0);
        QVERIFY(exported.Text.startsWith("3 lembrete(s) exportado(s)"));
        // Into the same store: every one is there already, also the yearly one that is past
        // and would come on its next occurrence.
        TAnswer imported = run({"importar", file});
        QCOMPARE(imported.Code, 0);
        QVERIFY2(imported.Text.contains("Importados: 0. Já existentes (ignorados): 3."),
                 imported.Text.constData());
        QCOMPARE(everything(), before);

        // Into an empty store, as written: the same reminders; a second import adds nothing.
        CloseStore();
        // The files are removed only between CloseStore and OpenStore: no open store may lose
        // them, and the next one starts empty.
        QFile::remove(IdxPath);
        QFile::remove(DatPath);
        OpenStore();
        // The option is needed here: 29 February 2024 is before the clock's 14 March, and without
        // it the yearly reminder would come in on its next occurrence and not as it was.
        imported = run({"importar", "--incluir-passados", file});
        QVERIFY2(imported.Text.contains("Importados: 3. Já existentes (ignorados): 0. "
                                        "Já passados (ignorados): 0. "
                                        "Importados sem a repetição: 0."),
                 imported.Text.constData());
        // The order is the same too. The import goes through the file from its end, and as the
        // last one added comes first within a minute, the two at 08:00 fall back into their
        // places.
        QCOMPARE(everything(), before);
        imported = run({"importar", file});
        QVERIFY2(imported.Text.contains("Importados: 0. Já existentes (ignorados): 3."),
                 imported.Text.constData());
        QCOMPARE(everything(), before);
    }

    // By default what is past stays out and a series comes on its next occurrence, counted from
    // its start; the figures say so; --incluir-passados brings everything as written.
    void importLeavesPastOut() {
        add(at(2024, 3, 20, 9, 0), RepeatNone, "j\xe1 estava");
        const QList<Stored> before = everything();
        const QString file = dir_->path() + QStringLiteral("anos.ics");
        // Eight events, one for each outcome. The first is one minute before the clock's 07:30;
        // the byte E1 in the fifth is no valid UTF-8 and makes the whole file be read as
        // Windows-1252; the last two have an unreadable date and none at all.
        writeFile(file,
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                  "BEGIN:VEVENT\r\nDTSTART:20240314T072900\r\nSUMMARY:passou\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nDTSTART:20190131T100000\r\nSUMMARY:aluguel\r\n"
                  "RRULE:FREQ=MONTHLY\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nDTSTART:20200229T080000\r\nSUMMARY:bissexto\r\n"
                  "RRULE:FREQ=YEARLY\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nDTSTART:20240101T090000\r\nSUMMARY:quinzenal\r\n"
                  "RRULE:FREQ=WEEKLY;INTERVAL=2\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nDTSTART:20240320T090000\r\nSUMMARY:j\xe1 estava\r\n"
                  "END:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nDTSTART;TZID=Lua/Cratera:20240401T090000\r\nSUMMARY:lua\r\n"
                  "END:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nDTSTART:nunca\r\nSUMMARY:ruim\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nSUMMARY:sem data\r\nEND:VEVENT\r\n"
                  "END:VCALENDAR\r\n");
        TAnswer a = run({"importar", file});
        QCOMPARE(a.Code, 0);
        // The first two figures and those of the ignored add up to the eight events: 4 + 1 + 1 + 1
        // + 1. The ones without repetition and with an unknown time zone are among the 4 imported,
        // not besides them.
        QCOMPARE(QString::fromUtf8(a.Text),
                 QStringLiteral("Importados: 4. Já existentes (ignorados): 1. Já passados "
                                "(ignorados): 1. Importados sem a repetição: 1. Sem data ou sem "
                                "texto (ignorados): 1. Ilegíveis (ignorados): 1. Com fuso horário "
                                "desconhecido (lidos na hora local): 1. O arquivo não está em "
                                "UTF-8 e foi lido como Windows-1252.\n"));
        // The fortnightly series comes on its next date, without its repetition.
        const QList<Stored> added{{at(2024, 3, 25, 9, 0), RepeatNone, "quinzenal"},
                                  {at(2024, 3, 31, 10, 0), RepeatMonthly, "aluguel"},
                                  {at(2024, 4, 1, 9, 0), RepeatNone, "lua"},
                                  {at(2025, 2, 28, 8, 0), RepeatYearly, "bissexto"}};
        QCOMPARE(everything(), before + added);
        // As written, the four that were past or had been moved on are new: the one-off and the
        // three series at their first dates. The other two readable ones are where the first
        // import, or the test, had put them.
        a = run({"importar", "--incluir-passados", file});
        QVERIFY2(a.Text.startsWith("Importados: 4. Já existentes (ignorados): 2. Já passados "
                                   "(ignorados): 0. Importados sem a repetição: 1."),
                 a.Text.constData());
        // Four from each import, on top of the one that was there before.
        QCOMPARE(everything().size(), before.size() + 8);
    }

    void importCounts() {
        add(at(2024, 1, 15, 12, 0), RepeatNone, "antigo");
        const QString file = dir_->path() + QStringLiteral("outro.ics");
        // The "outro" series repeats on Mondays but starts on 17 January 2024, a Wednesday: a
        // plain weekly reminder would fall on the wrong day, so it comes in without its
        // repetition. The task has no date and is left out.
        writeFile(file, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
                        "BEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240115T120000\r\nSUMMARY:antigo\r\n"
                        "END:VEVENT\r\n"
                        "BEGIN:VEVENT\r\nUID:2\r\nDTSTART:20240116T120000\r\nSUMMARY:novo\r\n"
                        "RRULE:FREQ=WEEKLY;INTERVAL=2\r\nEND:VEVENT\r\n"
                        "BEGIN:VEVENT\r\nUID:5\r\nDTSTART:20240117T120000\r\nSUMMARY:outro\r\n"
                        "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VEVENT\r\n"
                        "BEGIN:VEVENT\r\nUID:3\r\nDTSTART:20240116T120000\r\nSUMMARY:novo\r\n"
                        "END:VEVENT\r\n"
                        "BEGIN:VTODO\r\nUID:4\r\nSUMMARY:sem prazo\r\nEND:VTODO\r\n"
                        "END:VCALENDAR\r\n");
        const TAnswer a = run({"importar", "--incluir-passados", file});
        QCOMPARE(a.Code, 0);
        // The two "novo" have the same moment and text: the one imported (the file goes in
        // from its end) is the plain one, the other one is then already there.
        QCOMPARE(QString::fromUtf8(a.Text),
                 QStringLiteral("Importados: 2. Já existentes (ignorados): 2. Já passados "
                                "(ignorados): 0. Importados sem a repetição: 1. Sem data ou sem "
                                "texto (ignorados): 1. Ilegíveis (ignorados): 0. Com fuso horário "
                                "desconhecido (lidos na hora local): 0.\n"));
        QCOMPARE(everything(), (QList<Stored>{{at(2024, 1, 15, 12, 0), RepeatNone, "antigo"},
                                              {at(2024, 1, 16, 12, 0), RepeatNone, "novo"},
                                              {at(2024, 1, 17, 12, 0), RepeatNone, "outro"}}));
    }

    void importRefusedStoresNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("not iCalendar") << QByteArray("nada aqui\n") << "não é um calendário";
        // Cut in the middle of the last line, as an interrupted copy leaves it.
        QTest::newRow("cut") << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n"
                                           "DTSTART:20240115T120000\r\nSUMMARY:a\r\nEND:VEV")
                             << "incompleto";
        // A whole, valid event comes before the bad line. It must not be stored either: a file
        // goes in complete or not at all.
        QTest::newRow("cut after good events")
            << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                          "BEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240115T120000\r\nSUMMARY:a\r\n"
                          "END:VEVENT\r\nlixo sem dois pontos\r\n")
            << "incompleto";
        // Nesting this deep must end in a message; a reader that called itself for each level
        // could run out of stack.
        QTest::newRow("nested too deep")
            << "BEGIN:VCALENDAR\r\n" + QByteArray("BEGIN:VEVENT\r\n").repeated(100000) +
                   "END:VCALENDAR\r\n"
            << "aninhados";
        // Empty bytes mean that the test writes no file.
        QTest::newRow("missing file") << QByteArray() << "Não foi possível ler";
    }
    void importRefusedStoresNothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        add(at(2024, 1, 1, 10, 0), RepeatDaily, "fica");
        // Taken before the import, to compare the store's files byte by byte afterwards.
        const QByteArray idx = readFile(IdxPath), dat = readFile(DatPath);
        const QString file = dir_->path() + QStringLiteral("ruim.ics");
        if (!bytes.isEmpty()) writeFile(file, bytes);
        const TAnswer a = run({"importar", file});
        // ExitFailed and not ExitRefused: the command line was in order, and it was the work that
        // could not be done.
        QCOMPARE(a.Code, int(cmd::ExitFailed));
        QVERIFY2(QString::fromUtf8(a.Text).contains(message), a.Text.constData());
        // The closing sentence must stand once, not be added again on the way up. The missing file
        // is left out of this check, as its message is a different one.
        if (!bytes.isEmpty()) QCOMPARE(a.Text.count("Nada foi importado."), 1);
        QCOMPARE(readFile(IdxPath), idx);
        QCOMPARE(readFile(DatPath), dat);
    }

    // Control characters of a text stay out of the file (a terminal or another program reading
    // it would obey them); the text around them is kept.
    void exportLeavesControlsOut() {
        // Two escape sequences and two bells, one of these right before the line break, where the
        // summary ends.
        add(at(2024, 3, 15, 8, 0), RepeatNone, "Sino\x07 e \x1b[2Jtela\x1b]0;t\x07\r\nfim");
        const QString file = dir_->path() + QStringLiteral("ctl.ics");
        QCOMPARE(run({"exportar", file}).Code, 0);
        const QByteArray bytes = readFile(file);
        QVERIFY(!bytes.contains('\x1b'));
        QVERIFY(!bytes.contains('\x07'));
        // Only the control bytes go: the visible rest of each sequence, "[2J" and "]0;t", is kept
        // as text. The semicolon gains a backslash, as iCalendar asks of text values, and the
        // summary is the first line alone.
        QVERIFY2(bytes.contains("SUMMARY:Sino e [2Jtela]0\\;t\r\n"), bytes.constData());
    }

    void exportToUnwritablePlace() {
        // The folders in the path do not exist, and the export does not create them.
        const TAnswer a = run({"exportar", dir_->path() + QStringLiteral("não/existe/x.ics")});
        QCOMPARE(a.Code, int(cmd::ExitFailed));
        QVERIFY(QString::fromUtf8(a.Text).contains(QStringLiteral("Não foi possível gravar")));
        // The system's reason follows.
        QVERIFY2(QString::fromUtf8(a.Text).contains(QStringLiteral(": não existe.")),
                 a.Text.constData());
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCmd)
#include "tst_cmd.moc"
