// A choice moved with the keys, as a screen reader hears it over the real accessibility bus (run
// by atspi_choices_test.sh on its Xvfb and buses, Qt's bridge on): the program in-process and
// atspi_listen.py, a process of its own, hearing the events Orca 43 speaks and reading what it
// reads. Orca reads a combo box's choice only through AT-SPI's Selection (on focus and on each
// selection-changed; it ignores the combo box's name change), and a list's move only as the
// focus going to another item (it ignores the list's name change).
#include "controls/calendarpopup.h"
#include "controls/dateedit.h"
#include "tests/a11y/listener.h"
#include "tests/a11y/programfixture.h"
#include "windows/tq30_config/colorselector.h"

#include <QAccessible>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace {

QStringList Strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out << s.toString();
    return out;
}

bool Is(const QJsonObject& o, const char* event, const char* role) {
    return o.value(QLatin1String("event")) == QLatin1String(event) &&
           o.value(QLatin1String("role")) == QLatin1String(role);
}

} // namespace

class TestChoices : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFixture> program_;
    TA11yListener listener_;

    // `control` given the focus, then the object that has it as the listener reads it over the
    // bus once it heard of the focus (what it knows of the states comes with the events).
    QJsonObject focus(QWidget* control, const char* role) {
        listener_.Forget();
        control->setFocus(Qt::TabFocusReason);
        if (!control->hasFocus()) return {};
        listener_.WaitFor([role](const QJsonObject& o) {
            return Is(o, "object:state-changed:focused", role) &&
                   o.value(QLatin1String("detail1")).toInt() == 1;
        });
        listener_.Forget();
        listener_.Send("focused");
        return listener_.WaitFor(
            [](const QJsonObject& o) { return o.contains(QLatin1String("focused")); });
    }
    // Whether a combo box told of a selection of `chosen` (read at once by the listener).
    bool heardChosen(const QString& chosen) {
        return !listener_
                    .WaitFor([&chosen](const QJsonObject& o) {
                        return Is(o, "object:selection-changed", "combo box") &&
                               Strings(o.value(QLatin1String("selected"))) == QStringList{chosen};
                    })
                    .isEmpty();
    }
    // Whether the focus went to the item named `name` of a list.
    bool heardFocusOn(const QString& name) {
        return !listener_
                    .WaitFor([&name](const QJsonObject& o) {
                        return Is(o, "object:state-changed:focused", "list item") &&
                               o.value(QLatin1String("detail1")).toInt() == 1 &&
                               o.value(QLatin1String("name")).toString() == name;
                    })
                    .isEmpty();
    }
    // What was heard, for a failure's message.
    QByteArray heard() {
        QByteArray all;
        for (const QJsonObject& o : listener_.Heard())
            all += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        return all;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "run by atspi_choices_test.sh, on its Xvfb and buses");
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->ok);
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 30000);
        // As Orca does: Qt sends a combo box's change only to a listener of value changes.
        QVERIFY2(listener_.Start({QStringLiteral("object:selection-changed"),
                                  QStringLiteral("object:state-changed:focused"),
                                  QStringLiteral("object:property-change:accessible-name"),
                                  QStringLiteral("object:value-changed")}),
                 listener_.Errors().constData());
    }
    void cleanupTestCase() {
        listener_.Kill();
        ProgramFixture::CloseSecondaryWindows();
        program_.reset();
    }

    // "Repetição" reads its choice when focused and the new one at each arrow, closed; the text
    // beside it still reads as before, with no selection.
    void repetitionSaysItsChoice() {
        TformLembrete* w = program_->NewReminder();
        QVERIFY(w);
        QVERIFY(ProgramFixture::Activate(w));
        auto* repeat = w->findChild<QComboBox*>("cbRepeat");
        const QJsonObject combo = focus(repeat, "combo box");
        QCOMPARE(combo.value(QLatin1String("role")).toString(), QStringLiteral("combo box"));
        QCOMPARE(Strings(combo.value(QLatin1String("selected"))),
                 QStringList{repeat->currentText()});
        QVERIFY(
            Strings(combo.value(QLatin1String("interfaces"))).contains(QLatin1String("Selection")));

        const struct {
            Qt::Key Key;
            int Index;
        } moves[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}};
        for (const auto& m : moves) {
            listener_.Forget();
            QTest::keyClick(repeat, m.Key);
            // With a listener on the bus, the bridge first offers each key to the screen
            // readers and hands it on once the registry answers.
            QTRY_COMPARE_WITH_TIMEOUT(repeat->currentIndex(), m.Index, 30000);
            QVERIFY(!repeat->view()->isVisible()); // closed all along
            QVERIFY2(heardChosen(repeat->itemText(m.Index)), heard().constData());
        }

        auto* textEdit = w->findChild<QPlainTextEdit*>("mLembrete");
        textEdit->setPlainText(QStringLiteral("Consulta"));
        const QJsonObject text = focus(textEdit, "text");
        QCOMPARE(text.value(QLatin1String("focused")).toString(),
                 QStringLiteral("Texto do lembrete"));
        QVERIFY(text.value(QLatin1String("selected")).isNull());
        const QStringList interfaces = Strings(text.value(QLatin1String("interfaces")));
        QVERIFY2(interfaces.contains(QLatin1String("Text")) &&
                     interfaces.contains(QLatin1String("EditableText")) &&
                     !interfaces.contains(QLatin1String("Selection")),
                 qPrintable(interfaces.join(u' ')));
        listener_.Send("read Texto do lembrete");
        const QJsonObject read = listener_.WaitFor([](const QJsonObject& o) {
            return o.value(QLatin1String("field")) == QLatin1String("Texto do lembrete");
        });
        QCOMPARE(read.value(QLatin1String("text")).toString(), QStringLiteral("Consulta"));
        w->close();
    }

    // A colour selector reads its colour by name as its choice: when focused, and when a colour
    // is picked; the other selector keeps its own.
    void colourSaysItsChoice() {
        TformConfig* settings = program_->Settings();
        QVERIFY(settings);
        QVERIFY(ProgramFixture::Activate(settings));
        auto* front = settings->findChild<TColorSelector*>("csFront");
        auto* back = settings->findChild<TColorSelector*>("csBack");
        front->SetColor(RGBFromColor(QColor(255, 0, 0)));
        back->SetColor(RGBFromColor(QColor(255, 255, 0)));
        QCOMPARE(Strings(focus(front, "combo box").value(QLatin1String("selected"))),
                 QStringList{QStringLiteral("Vermelho")});

        listener_.Forget();
        front->PickColor(RGBFromColor(QColor(0, 0, 255))); // as the palette's Enter does
        QVERIFY2(heardChosen(QStringLiteral("Azul")), heard().constData());
        QCOMPARE(Strings(focus(back, "combo box").value(QLatin1String("selected"))),
                 QStringList{QStringLiteral("Amarelo")});
        QCOMPARE(Strings(focus(front, "combo box").value(QLatin1String("selected"))),
                 QStringList{QStringLiteral("Azul")});
        settings->close();
    }

    // "Escolha uma Data" says the day when it opens and the new one at each move (the arrows,
    // a month, a year), also where the day lands on the same square of the grid (February and
    // March 2026 both start on a Sunday).
    void calendarSaysTheDay() {
        TformLembrete* w = program_->NewReminder();
        QVERIFY(w);
        QVERIFY(ProgramFixture::Activate(w));
        auto* date = w->findChild<TDateEdit*>("eData");
        date->Editor()->setFocus(Qt::TabFocusReason);
        const QString field = date->Editor()->text();
        listener_.Forget();
        QTest::keyClick(date->Editor(), Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(date->Popup() && date->Popup()->Grid()->hasFocus(), 30000);
        TCalendarPopup* popup = date->Popup();
        const QJsonObject opened = listener_.WaitFor([](const QJsonObject& o) {
            return Is(o, "object:state-changed:focused", "list") &&
                   o.value(QLatin1String("detail1")).toInt() == 1;
        });
        QCOMPARE(opened.value(QLatin1String("name")).toString(),
                 QStringLiteral("quinta-feira, 14 de março de 2024"));

        popup->SetDate(QDate(2027, 1, 4));
        const struct {
            Qt::Key Key;
            Qt::KeyboardModifiers Modifiers;
            const char* Heard;
        } moves[] = {
            {Qt::Key_Right, Qt::NoModifier, "terça-feira, 5 de janeiro de 2027"},
            {Qt::Key_Down, Qt::NoModifier, "terça-feira, 12 de janeiro de 2027"},
            {Qt::Key_PageDown, Qt::NoModifier, "sexta-feira, 12 de fevereiro de 2027"},
            {Qt::Key_PageUp, Qt::ControlModifier, "quinta-feira, 12 de fevereiro de 2026"},
            {Qt::Key_PageDown, Qt::NoModifier, "quinta-feira, 12 de março de 2026"},
            {Qt::Key_Left, Qt::NoModifier, "quarta-feira, 11 de março de 2026"},
        };
        for (const auto& m : moves) {
            listener_.Forget();
            QTest::keyClick(popup->Grid(), m.Key, m.Modifiers);
            QVERIFY2(heardFocusOn(QString::fromUtf8(m.Heard)), heard().constData());
        }
        // Closed without a choice: the field keeps its date.
        QTest::keyClick(popup->Grid(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 30000);
        QCOMPARE(date->Editor()->text(), field);
        w->close();
    }
};

QTEST_MAIN(TestChoices)
#include "test_choices.moc"
