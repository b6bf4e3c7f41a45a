// What a screen reader is told, read through Qt's accessibility interfaces in-process (the
// interfaces the AT-SPI bridge serves): each window's role and name of its own (the caption
// stays the application's title), a name for every control one can use, labels tied to their
// fields, values of the controls we draw as they change, the alarm as an alert with its text,
// the pop-ups listed among the application's windows while they are open. (Qt sends no events
// on the offscreen platform: what is announced is read over AT-SPI by atspi_test.py.)
#include "app/tq30_main.h"
#include "controls/accessible.h"
#include "controls/calendarpopup.h"
#include "controls/dateedit.h"
#include "controls/timeedit.h"
#include "platform/a11ystatus.h"
#include "tests/a11y/programfixture.h"
#include "windows/tq30_config/colorselector.h"
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

const QSet<QAccessible::Role> UsableRoles = {
    QAccessible::PushButton,     QAccessible::CheckBox,     QAccessible::RadioButton,
    QAccessible::ComboBox,       QAccessible::EditableText, QAccessible::Table,
    QAccessible::List,           QAccessible::SpinBox,      QAccessible::Slider,
    QAccessible::ButtonDropDown, QAccessible::ButtonMenu,   QAccessible::PageTab,
};

QString Describe(QAccessibleInterface* i) {
    QObject* o = i->object();
    return QStringLiteral("%1 %2 (role %3)")
        .arg(o ? QLatin1String(o->metaObject()->className()) : QLatin1String("-"),
             o ? o->objectName() : QString())
        .arg(int(i->role()));
}

// The controls one can use (focus, press, type into) that have no name, below `iface`. Scroll
// bars are read by their orientation; cells by their text (an empty row has none).
void Nameless(QAccessibleInterface* iface, const QString& path, QStringList& found) {
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* c = iface->child(i);
        if (!c || c->state().invisible) continue;
        const QAccessible::Role role = c->role();
        if (role == QAccessible::ScrollBar || role == QAccessible::Cell ||
            role == QAccessible::ColumnHeader || role == QAccessible::RowHeader)
            continue;
        const QString here = path + QStringLiteral(" / ") + Describe(c);
        const bool usable = c->state().focusable || UsableRoles.contains(role);
        if (usable && c->text(QAccessible::Name).trimmed().isEmpty()) found << here;
        Nameless(c, here, found);
    }
}

QAccessibleInterface* Of(QObject* o) {
    return QAccessible::queryAccessibleInterface(o);
}

bool ListedByApplication(QWidget* w) {
    QAccessibleInterface* app = Of(qApp);
    return app && app->indexOfChild(Of(w)) >= 0 && [&] {
        for (int i = 0; i < app->childCount(); ++i)
            if (app->child(i) && app->child(i)->object() == w) return true;
        return false;
    }();
}

QWidget* Child(QWidget* w, const char* name) {
    auto* c = w->findChild<QWidget*>(QLatin1String(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

using WindowMaker = std::function<QWidget*(ProgramFixture&)>;

// A field read as a screen reader reads it equals what it shows: its text and value; its text
// again when read run of attributes by run (Orca reads a line so: the runs it gets, joined), and
// word by word; the line at the caret and at the end.
void ReadAsShown(QLineEdit* edit, const QString& shown) {
    QCOMPARE(edit->displayText(), shown);
    QAccessibleInterface* iface = Of(edit);
    QVERIFY(iface);
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text);
    const int count = text->characterCount();
    QCOMPARE(count, int(shown.size()));
    QCOMPARE(text->text(0, count), shown);
    QCOMPARE(iface->text(QAccessible::Value), shown);
    QString byRuns, byWords;
    for (int offset = 0, start = 0, end = 0; offset < count; offset = end) {
        text->attributes(offset, &start, &end);
        QVERIFY2(start <= offset && offset < end,
                 qPrintable(QStringLiteral("run at %1: %2-%3").arg(offset).arg(start).arg(end)));
        byRuns += text->text(offset, end);
    }
    QCOMPARE(byRuns, shown);
    for (int offset = 0, start = 0, end = 0; offset < count; offset = end) {
        byWords += text->textAtOffset(offset, QAccessible::WordBoundary, &start, &end);
        QVERIFY2(start <= offset && offset < end,
                 qPrintable(QStringLiteral("word at %1: %2-%3").arg(offset).arg(start).arg(end)));
    }
    QCOMPARE(byWords, shown);
    int start = 0, end = 0;
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
             shown);
    QCOMPARE(text->textAtOffset(count, QAccessible::LineBoundary, &start, &end), shown);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // Each window: its role and name, then every control it shows has a name.
    void windows_data() {
        QTest::addColumn<WindowMaker>("make");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("main window")
            << WindowMaker([](ProgramFixture&) -> QWidget* { return formTQ30; })
            << int(QAccessible::Window) << "Menu Principal";
        QTest::newRow("new reminder")
            << WindowMaker([](ProgramFixture& p) -> QWidget* { return p.NewReminder(); })
            << int(QAccessible::Dialog) << "Novo Lembrete";
        QTest::newRow("alarm") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            return p.Alarm("Dentista");
        }) << int(QAccessible::AlertMessage)
                               << "Lembrete";
        QTest::newRow("alter") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            TLembrete r;
            r.DateTime = EncodeDate(2024, 3, 15) + EncodeTime(9, 0);
            r.Text = "Reunião";
            AddLembrete(r);
            TformList* list = p.List();
            list->bListarClick();
            list->bAlterClick();
            list->close();
            return ProgramFixture::Reminders().value(0);
        }) << int(QAccessible::Dialog)
                               << "Alterar Lembrete";
        QTest::newRow("list") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            TLembrete r;
            r.DateTime = EncodeDate(2024, 3, 15) + EncodeTime(9, 0);
            r.Text = "Reunião";
            AddLembrete(r);
            TformList* list = p.List();
            list->bListarClick();
            return list;
        }) << int(QAccessible::Dialog)
                              << "Ler / Alterar Lembretes";
        QTest::newRow("settings") << WindowMaker(
                                         [](ProgramFixture& p) -> QWidget* { return p.Settings(); })
                                  << int(QAccessible::Dialog) << "Configurações";
        QTest::newRow("calendar") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            auto* date = p.NewReminder()->findChild<TDateEdit*>("eData");
            date->DropDown();
            return date->Popup();
        }) << int(QAccessible::Dialog)
                                  << "Escolha uma Data";
        QTest::newRow("palette") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            auto* selector = p.Settings()->findChild<TColorSelector*>("csBack");
            selector->DropDown();
            return selector->Palette();
        }) << int(QAccessible::Dialog)
                                 << "Escolha uma Cor";
    }
    void windows() {
        QFETCH(WindowMaker, make);
        QFETCH(int, role);
        QFETCH(QString, name);
        ProgramFixture program;
        QVERIFY(program.ok);
        QWidget* w = make(program);
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QAccessibleInterface* iface = Of(w);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY(ListedByApplication(w));
        if (!(w->windowFlags() & Qt::Popup))
            QCOMPARE(w->windowTitle(), QStringLiteral("Tavolim Quenar 3.0")); // the caption stays

        QStringList nameless;
        Nameless(iface, Describe(iface), nameless);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(QLatin1Char('\n'))));
    }

    // The labels on screen name their fields and are tied to them.
    void labelsNameTheirFields_data() {
        QTest::addColumn<bool>("settings");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("date") << false << "eData"
                              << "Data";
        QTest::newRow("time") << false << "eHora"
                              << "Hora";
        QTest::newRow("repetition") << false << "cbRepeat"
                                    << "Repetição";
        QTest::newRow("text colour") << true << "csFront"
                                     << "Cor do Texto";
        QTest::newRow("background") << true << "csBack"
                                    << "Cor do Fundo";
        QTest::newRow("sound") << true << "lbWave"
                               << "Som do Alarme";
        QTest::newRow("information") << true << "cbInfo"
                                     << "Exibir informações adicionais na janela de lembretes";
    }
    void labelsNameTheirFields() {
        QFETCH(bool, settings);
        QFETCH(QString, control);
        QFETCH(QString, name);
        ProgramFixture program;
        QVERIFY(program.ok);
        QWidget* w = settings ? static_cast<QWidget*>(program.Settings()) : program.NewReminder();
        QWidget* field = Child(w, qPrintable(control));
        QAccessibleInterface* iface = Of(field);
        // On Linux Qt reads a combo box by its item and gives its label as a relation (our
        // colour selectors too: a screen reader speaks a combo box's name as its choice); a
        // list has its name but no relation.
        if (iface->role() != QAccessible::ComboBox) QCOMPARE(iface->text(QAccessible::Name), name);
        const auto labels = iface->relations(QAccessible::Label);
        if (iface->role() != QAccessible::List) {
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels[0].first->text(QAccessible::Name), name);
        }
        // Where the focus really goes (the date field's text) is named too.
        if (auto* date = qobject_cast<TDateEdit*>(field))
            QCOMPARE(Of(date->Editor())->text(QAccessible::Name), name);
    }

    // The alarm comes up as an alert saying, in one sentence, that it is a reminder, when, what,
    // and how to put it off; the day's information follows only while the window shows it.
    void alarmAnnounced_data() {
        QTest::addColumn<bool>("showInfo");
        QTest::newRow("information shown") << true;
        QTest::newRow("information hidden") << false;
    }
    void alarmAnnounced() {
        QFETCH(bool, showInfo);
        ProgramFixture program;
        QVERIFY(program.ok);
        Config.ShowInfo = showInfo;
        TformLembrete* w = program.Alarm("Levar o carro\r\n\xe0 oficina");
        QVERIFY(w);
        const QString sentence =
            QStringLiteral("Lembrete de 14/03/2024 às 07:30: Levar o carro à oficina.");
        // The day's own lines (its weekday first), as the box shows them.
        const QString weekday = w->findChild<QLabel*>("lEventos")->text().section(u'\n', 0, 0);
        QVERIFY(!weekday.isEmpty());
        auto tellsDay = [&](const QString& description) {
            return description.contains(QStringLiteral("Informações do dia: ") + weekday);
        };
        // Whether the box is among what a screen reader finds in the window.
        auto boxRead = [&] {
            QAccessibleInterface* window = Of(w);
            for (int i = 0; i < window->childCount(); ++i)
                if (window->child(i)->object() == Child(w, "scroll")) return true;
            return false;
        };
        QString description = Of(w)->text(QAccessible::Description);
        QVERIFY2(description.startsWith(sentence), qPrintable(description));
        QCOMPARE(tellsDay(description), showInfo);
        QCOMPARE(boxRead(), showInfo);
        // The day's text is tied to its box, so that a screen reader reads the alert's
        // description, not the day's text in its place.
        QVERIFY(!Of(w->findChild<QLabel*>("lEventos"))->relations(QAccessible::Labelled).isEmpty());

        // Ctrl+I turns it the other way: what is read follows.
        w->iExpandClick();
        description = Of(w)->text(QAccessible::Description);
        QVERIFY2(description.startsWith(sentence), qPrintable(description));
        QCOMPARE(tellsDay(description), !showInfo);
        QCOMPARE(boxRead(), !showInfo);
        w->iExpandClick();
        QVERIFY2(description.contains(QStringLiteral("Ctrl+D abre o menu Adiar")),
                 qPrintable(description));
        QVERIFY2(description.contains(QStringLiteral("Esc")), qPrintable(description));

        // "Alterar" in the list turns it into an editing window, read as such.
        w->SwitchToEdit();
        QCOMPARE(int(Of(w)->role()), int(QAccessible::Dialog));
        QCOMPARE(Of(w)->text(QAccessible::Name), QStringLiteral("Alterar Lembrete"));
        QVERIFY(!Of(w)->text(QAccessible::Description).contains(QStringLiteral("Adiar")));
    }

    // The information mark reads as a button that stays down while the box shows, and can be
    // focused; its name says what pressing it does.
    void infoMark() {
        ProgramFixture program;
        QVERIFY(program.ok);
        Config.ShowInfo = true;
        TformLembrete* w = program.NewReminder();
        QAccessibleInterface* mark = Of(Child(w, "iExpand"));
        QCOMPARE(int(mark->role()), int(QAccessible::Button));
        QVERIFY(mark->state().checkable);
        QVERIFY(mark->state().checked);
        QVERIFY(mark->state().pressed);
        QVERIFY(mark->state().focusable);
        QCOMPARE(mark->text(QAccessible::Name), QStringLiteral("Ocultar informações do dia"));
        QVERIFY(mark->text(QAccessible::Description).startsWith(QStringLiteral("Ctrl+I")));
        QVERIFY(mark->actionInterface());
        mark->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY(!w->InfoShown());
        QVERIFY(!mark->state().checked);
        QVERIFY(!mark->state().pressed);
        QCOMPARE(mark->text(QAccessible::Name), QStringLiteral("Mostrar informações do dia"));
    }

    // A row of the list reads as "data, hora, repetição, texto".
    void listRowsRead() {
        ProgramFixture program;
        QVERIFY(program.ok);
        TLembrete r;
        r.DateTime = EncodeDate(2024, 3, 15) + EncodeTime(9, 5);
        r.Text = "Reuni\xe3o\r\ncom a escola";
        r.Repeat = RepeatWeekly;
        AddLembrete(r);
        TformList* list = program.List();
        list->bListarClick();
        QAccessibleTableInterface* table = Of(list->gridLembretes)->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name),
                 QStringLiteral("15/03/2024, 09:05, Semanal, Reunião com a escola"));
        QCOMPARE(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("09:05"));
        QCOMPARE(table->columnDescription(2), QStringLiteral("Repetição"));
        // What is painted stays the cell's own text.
        QCOMPARE(list->model->data(list->model->index(0, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("15/03/2024"));
    }

    // The colour selectors and the calendar's days: role, value and its changes.
    void valuesAndChanges() {
        ProgramFixture program;
        QVERIFY(program.ok);
        TformConfig* settings = program.Settings();
        auto* back = settings->findChild<TColorSelector*>("csBack");
        back->SetColor(RGBFromColor(QColor(0, 0, 128)));
        QCOMPARE(int(Of(back)->role()), int(QAccessible::ComboBox));
        QCOMPARE(Of(back)->text(QAccessible::Value), QStringLiteral("Azul-marinho"));
        back->PickColor(RGBFromColor(QColor(255, 165, 0)));
        QCOMPARE(Of(back)->text(QAccessible::Value), QStringLiteral("Laranja"));
        back->PickColor(RGBFromColor(QColor(1, 2, 3))); // from "Outras cores..."
        QCOMPARE(Of(back)->text(QAccessible::Value), QStringLiteral("Vermelho 1, verde 2, azul 3"));
        // Every swatch has a name of its own.
        back->DropDown();
        QSet<QString> names;
        for (QAbstractButton* b : back->Palette()->findChildren<QAbstractButton*>())
            names.insert(b->accessibleName());
        QCOMPARE(names.size(), int(TColorPalette::Colors().size()) + 1); // and "Outras cores..."
        back->Palette()->close();

        auto* date = program.NewReminder()->findChild<TDateEdit*>("eData");
        date->DropDown();
        TCalendarGrid* grid = date->Popup()->Grid();
        QVERIFY(ListedByApplication(date->Popup()));
        QCOMPARE(int(Of(grid)->role()), int(QAccessible::List));
        QCOMPARE(Of(grid)->text(QAccessible::Name),
                 QStringLiteral("quinta-feira, 14 de março de 2024"));
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(Of(grid)->text(QAccessible::Name),
                 QStringLiteral("sexta-feira, 15 de março de 2024"));
        QCOMPARE(Of(grid)->text(QAccessible::Value),
                 QStringLiteral("sexta-feira, 15 de março de 2024"));
        QTest::keyClick(grid, Qt::Key_Escape);
        QVERIFY(!date->Popup()->isVisible());
        QVERIFY(!ListedByApplication(date->Popup())); // gone from the windows once closed
    }

    // The date and time fields and the sync window's address and user, read whole as they show,
    // set by the program and typed key by key.
    void fieldsReadAsShown_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("set");   // given to the field by the program
        QTest::addColumn<QString>("typed"); // then typed into it, emptied first, unless empty
        QTest::addColumn<QString>("shown");
        QTest::newRow("date") << "date"
                              << "04/01/2027"
                              << ""
                              << "04/01/2027";
        QTest::newRow("leap day") << "date"
                                  << "29/02/2024"
                                  << ""
                                  << "29/02/2024";
        QTest::newRow("date half filled") << "date"
                                          << "12/  /2024"
                                          << ""
                                          << "12/  /2024";
        QTest::newRow("date empty") << "date"
                                    << ""
                                    << ""
                                    << "  /  /    ";
        QTest::newRow("date typed") << "date"
                                    << ""
                                    << "31122026"
                                    << "31/12/2026";
        QTest::newRow("time") << "time"
                              << "0330"
                              << ""
                              << "03:30";
        QTest::newRow("afternoon") << "time"
                                   << "1500"
                                   << ""
                                   << "15:00";
        QTest::newRow("time empty") << "time"
                                    << ""
                                    << ""
                                    << "  :  ";
        QTest::newRow("time typed") << "time"
                                    << ""
                                    << "0745"
                                    << "07:45";
        QTest::newRow("address") << "server"
                                 << "http://localhost:5232/"
                                 << ""
                                 << "http://localhost:5232/";
        QTest::newRow("address typed") << "server"
                                       << ""
                                       << "https://dav.exemplo.com.br/cal/"
                                       << "https://dav.exemplo.com.br/cal/";
        QTest::newRow("user") << "user"
                              << "alice"
                              << ""
                              << "alice";
        QTest::newRow("user typed") << "user"
                                    << ""
                                    << "joao.silva"
                                    << "joao.silva";
    }
    void fieldsReadAsShown() {
        QFETCH(QString, field);
        QFETCH(QString, set);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        ProgramFixture program;
        QVERIFY(program.ok);
        QLineEdit* edit = nullptr;
        if (field == QLatin1String("date") || field == QLatin1String("time")) {
            TformLembrete* w = program.NewReminder();
            QVERIFY(w);
            auto* date = w->findChild<TDateEdit*>("eData");
            auto* time = w->findChild<TTimeEdit*>();
            QVERIFY(date && time);
            if (field == QLatin1String("date")) {
                date->SetText(set);
                edit = date->Editor();
            } else {
                time->SetText(set);
                edit = time;
            }
        } else {
            formTQ30->pmSincronizacao->trigger();
            auto* w = ProgramFixture::Find<TformSincronizacao>();
            QVERIFY(w);
            edit = field == QLatin1String("server") ? w->eServidor : w->eUsuario;
            edit->setText(set);
        }
        if (!typed.isEmpty()) {
            edit->setFocus();
            edit->setCursorPosition(0);
            QTest::keyClicks(edit, typed);
        }
        ReadAsShown(edit, shown);
    }

    // The password field: read as a password field named "Senha", with no character at all
    // (its length neither), whatever is asked; the user field beside it reads as typed.
    void passwordReadAsNothing() {
        ProgramFixture program;
        QVERIFY(program.ok);
        formTQ30->pmSincronizacao->trigger();
        auto* w = ProgramFixture::Find<TformSincronizacao>();
        QVERIFY(w);
        QTest::keyClicks(w->eUsuario, QStringLiteral("alice"));
        QTest::keyClicks(w->eSenha, QStringLiteral("segredo123"));
        QCOMPARE(w->eSenha->text(), QStringLiteral("segredo123"));
        w->eSenha->selectAll();

        QAccessibleInterface* iface = Of(w->eSenha);
        QCOMPARE(int(iface->role()), int(QAccessible::EditableText));
        QVERIFY(iface->state().passwordEdit); // AT-SPI's "password text"
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Senha"));
        QCOMPARE(iface->text(QAccessible::Value), QString());
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 0);
        QCOMPARE(text->text(0, 10), QString());
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(text->cursorPosition(), 0);
        int start = 0, end = 0;
        for (auto kind : {QAccessible::CharBoundary, QAccessible::WordBoundary,
                          QAccessible::LineBoundary, QAccessible::NoBoundary}) {
            QCOMPARE(text->textAtOffset(0, kind, &start, &end), QString());
            QCOMPARE(text->textAfterOffset(0, kind, &start, &end), QString());
            QCOMPARE(text->textBeforeOffset(3, kind, &start, &end), QString());
        }
        ReadAsShown(w->eUsuario, QStringLiteral("alice"));
    }

    // The accessibility bus's status as it changes, and when Qt's bridge is woken: once the
    // desktop or a screen reader asks for accessibility and the bridge is off.
    void bridgeWakes_data() {
        QTest::addColumn<QVariantMap>("changed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("screenReader");
        QTest::addColumn<bool>("bridgeActive");
        QTest::addColumn<bool>("wake");
        const QVariant yes(true), no(false);
        QTest::newRow("nothing asked") << QVariantMap{} << false << false << false << false;
        QTest::newRow("desktop asks")
            << QVariantMap{{"IsEnabled", yes}} << true << false << false << true;
        QTest::newRow("screen reader starts")
            << QVariantMap{{"ScreenReaderEnabled", yes}} << false << true << false << true;
        QTest::newRow("bridge already on")
            << QVariantMap{{"IsEnabled", yes}} << true << false << true << false;
        QTest::newRow("turned off") << QVariantMap{{"IsEnabled", no}, {"ScreenReaderEnabled", no}}
                                    << false << false << false << false;
        QTest::newRow("not a boolean") << QVariantMap{{"IsEnabled", QVariant(QStringLiteral("1"))}}
                                       << false << false << false << false;
        QTest::newRow("other property")
            << QVariantMap{{"Enabled", yes}} << false << false << false << false;
    }
    void bridgeWakes() {
        QFETCH(QVariantMap, changed);
        QFETCH(bool, enabled);
        QFETCH(bool, screenReader);
        QFETCH(bool, bridgeActive);
        QFETCH(bool, wake);
        const platform::TA11yStatus status = platform::ApplyA11yProperties({}, changed);
        QCOMPARE(status.Enabled, enabled);
        QCOMPARE(status.ScreenReader, screenReader);
        QCOMPARE(platform::BridgeMustWake(status, bridgeActive), wake);
    }

    // A change of one property leaves the other as it was.
    void statusKeepsWhatIsNotNamed() {
        const platform::TA11yStatus reader{false, true};
        const platform::TA11yStatus after =
            platform::ApplyA11yProperties(reader, {{QStringLiteral("IsEnabled"), true}});
        QVERIFY(after.Enabled);
        QVERIFY(after.ScreenReader);
    }

    // Characters, words and lines of a one-line text as screen readers ask for them.
    void textItems_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const int c = QAccessible::CharBoundary, w = QAccessible::WordBoundary,
                  l = QAccessible::LineBoundary;
        QTest::newRow("char") << "ação" << 1 << c << "ç"
                              << "a"
                              << "ã";
        QTest::newRow("combined char") << "e\u0301x" << 0 << c << "e\u0301"
                                       << ""
                                       << "x";
        QTest::newRow("word") << "Buscar as crianças" << 2 << w << "Buscar "
                              << ""
                              << "as ";
        QTest::newRow("middle word") << "Buscar as crianças" << 8 << w << "as "
                                     << "Buscar "
                                     << "crianças";
        QTest::newRow("last word") << "Buscar as crianças" << 12 << w << "crianças"
                                   << "as "
                                   << "";
        QTest::newRow("digits") << "04/01/2027" << 4 << w << "01/"
                                << "04/"
                                << "2027";
        QTest::newRow("blanks") << "  :  " << 2 << w << "  :  "
                                << ""
                                << "";
        QTest::newRow("line") << "http://localhost:5232/" << 9 << l << "http://localhost:5232/"
                              << ""
                              << "";
        QTest::newRow("end") << "abc" << 3 << c << ""
                             << "c"
                             << "";
    }
    void textItems() {
        QFETCH(QString, text);
        QFETCH(int, offset);
        QFETCH(int, kind);
        QFETCH(QString, at);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const auto k = QAccessible::TextBoundaryType(kind);
        auto piece = [&text](accessible::TTextSpan s) {
            return s.Start < 0 ? QStringLiteral("<none>") : text.mid(s.Start, s.End - s.Start);
        };
        QCOMPARE(piece(accessible::TextItemAt(text, offset, k)), at);
        QCOMPARE(piece(accessible::TextItemBefore(text, offset, k)), before);
        QCOMPARE(piece(accessible::TextItemAfter(text, offset, k)), after);
        QCOMPARE(piece(accessible::TextItemAt(text, int(text.size()) + 1, k)),
                 QStringLiteral("<none>"));
    }

    // What is said once for a check that opens several alarms or leaves some waiting; a single
    // alarm, or none opened, says nothing more than its window (or the waiting box) does.
    void floodSentence_data() {
        QTest::addColumn<int>("due");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("said");
        QTest::newRow("flood") << 12 << 10 << "12 lembretes vencidos, 10 abertos.";
        QTest::newRow("all opened") << 3 << 3 << "3 lembretes vencidos, 3 abertos.";
        QTest::newRow("one opened") << 5 << 1 << "5 lembretes vencidos, 1 aberto.";
        QTest::newRow("single alarm") << 1 << 1 << "";
        QTest::newRow("none opened") << 4 << 0 << "";
    }
    void floodSentence() {
        QFETCH(int, due);
        QFETCH(int, opened);
        QFETCH(QString, said);
        QCOMPARE(FloodSentence(due, opened), said);
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
