// The sync window's password as a screen reader meets it, over the real accessibility bus (run
// by atspi_password_test.sh on its Xvfb and buses, with Qt's bridge on): the program in-process,
// its window opened from the tray menu, the password typed key by key, corrected, cleared and
// set again as the window does, while atspi_listen.py (a process of its own on the bus) hears
// every text event. The user field beside it is typed too: its characters must be heard, so
// that the listener is known to hear the window at all.
#include "tests/a11y/listener.h"
#include "tests/a11y/programfixture.h"
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

namespace {

const QString Password = QStringLiteral("Zq7#Wk9!xV"); // atspi_password_test.sh greps for it

// Whether `text` holds the characters of `word` in their order (spread out or not).
bool InOrder(const QString& text, const QString& word) {
    qsizetype at = 0;
    for (QChar c : text)
        if (at < word.size() && c == word[at]) ++at;
    return at == word.size();
}

} // namespace

class TestPassword : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFixture> program_;
    TA11yListener listener_;

    QList<QJsonObject> eventsOf(const QString& name) {
        QList<QJsonObject> out;
        for (const QJsonObject& o : listener_.Heard())
            if (o.contains(QLatin1String("event")) && o.value(QLatin1String("name")) == name)
                out << o;
        return out;
    }
    static QString inserted(const QList<QJsonObject>& events) {
        QString all;
        for (const QJsonObject& e : events)
            if (e.value(QLatin1String("event")).toString().endsWith(QLatin1String("insert")))
                all += e.value(QLatin1String("data")).toString();
        return all;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "run by atspi_password_test.sh, on its Xvfb and buses");
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->ok);
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 30000);
    }
    void cleanupTestCase() {
        listener_.Kill();
        program_.reset();
    }

    void passwordNeverHeard() {
        formTQ30->pmSincronizacao->trigger();
        auto* w = ProgramFixture::Find<TformSincronizacao>();
        QVERIFY(w);
        QVERIFY(ProgramFixture::Activate(w));

        QVERIFY2(listener_.Start(), listener_.Errors().constData());

        w->eUsuario->setFocus();
        QTest::keyClicks(w->eUsuario, QStringLiteral("alice"));
        // With a listener on the bus, the bridge first offers each key to the screen readers
        // and hands it to the field once the registry answers.
        QTRY_COMPARE_WITH_TIMEOUT(w->eUsuario->text(), QStringLiteral("alice"), 30000);
        w->eSenha->setFocus();
        QTest::keyClicks(w->eSenha, Password);
        QTRY_COMPARE_WITH_TIMEOUT(w->eSenha->text(), Password, 30000);

        // Read while it holds the password, as a screen reader reads a focused field.
        listener_.Send("read Senha");
        const QJsonObject read = listener_.WaitFor([](const QJsonObject& o) {
            return o.value(QLatin1String("field")) == QLatin1String("Senha");
        });
        QVERIFY(!read.isEmpty());
        QCOMPARE(read.value(QLatin1String("role")).toString(), QStringLiteral("password text"));
        QCOMPARE(read.value(QLatin1String("text")).toString(), QString());
        QCOMPARE(read.value(QLatin1String("count")).toInt(), 0);

        // Corrected, replaced, sent, cleared and set again: each way the field's text changes.
        QTest::keyClick(w->eSenha, Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(w->eSenha->text(), Password.chopped(1), 30000);
        QTest::keyClick(w->eSenha, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->eSenha, Password);
        QTRY_COMPARE_WITH_TIMEOUT(w->eSenha->text(), Password, 30000);
        w->eServidor->setText(QStringLiteral("http://127.0.0.1:9/"));
        w->bConectarClick(); // refused at once: nothing listens on loopback's port 9
        w->eSenha->clear();
        w->eSenha->setText(Password);
        w->eSenha->setText(Password + Password);
        w->eSenha->clear();

        listener_.Send("read Usuário");
        QVERIFY(!listener_
                     .WaitFor([](const QJsonObject& o) {
                         return o.value(QLatin1String("field")) == QStringLiteral("Usuário");
                     })
                     .isEmpty());
        QTest::qWait(1000); // the last events reach the listener
        listener_.Quit();   // what it said before it ended is read below

        // The listener heard the window: the user's name, letter by letter.
        QCOMPARE(inserted(eventsOf(QStringLiteral("Usuário"))), QStringLiteral("alice"));
        // The password field told of each change, with bullets only, so many as the characters.
        const QList<QJsonObject> senha = eventsOf(QStringLiteral("Senha"));
        QVERIFY(!senha.isEmpty());
        for (const QJsonObject& e : senha) {
            QCOMPARE(e.value(QLatin1String("role")).toString(), QStringLiteral("password text"));
            const QString data = e.value(QLatin1String("data")).toString();
            QCOMPARE(data.size(), e.value(QLatin1String("detail2")).toInt());
            for (QChar c : data)
                QVERIFY2(!Password.contains(c), qPrintable(data));
        }
        QVERIFY(inserted(senha).size() >= 3 * Password.size());
        QVERIFY(!InOrder(inserted(senha), Password));
        // Nothing anywhere carried it.
        for (const QJsonObject& o : listener_.Heard())
            QVERIFY2(!o.value(QLatin1String("data")).toString().contains(Password),
                     QJsonDocument(o).toJson().constData());
    }
};

QTEST_MAIN(TestPassword)
#include "test_password.moc"
