// What a screen reader hears as values and results change, seen in-process by an update handler
// set after the program's own (run by atspi_events_test.sh on its Xvfb and buses, Qt's bridge
// on: Qt sends no accessibility event while it is off): a repetition chosen with the arrows, the
// sync window's result.
#include "tests/a11y/programfixture.h"
#include "windows/tq30_config/colorselector.h"
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

struct THeard {
    QObject* Object = nullptr;
    QAccessible::Event Type = QAccessible::InvalidEvent;
    QString Value; // a value change's value
};

QList<THeard>& Heard() {
    static QList<THeard> heard;
    return heard;
}

QAccessible::UpdateHandler previous = nullptr;

void Hear(QAccessibleEvent* event) {
    THeard h{event->object(), event->type(), {}};
    if (event->type() == QAccessible::ValueChanged)
        h.Value = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
    Heard() << h;
    if (previous) previous(event);
}

QList<THeard> HeardFrom(QObject* object, QAccessible::Event type) {
    QList<THeard> out;
    for (const THeard& h : std::as_const(Heard()))
        if (h.Object == object && h.Type == type) out << h;
    return out;
}

} // namespace

class TestEvents : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFixture> program_;

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "run by atspi_events_test.sh, on its Xvfb and buses");
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->ok);
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 30000);
        previous = QAccessible::installUpdateHandler(&Hear);
    }
    void cleanupTestCase() {
        QAccessible::installUpdateHandler(previous);
        ProgramFixture::CloseSecondaryWindows();
        program_.reset();
    }
    void init() { Heard().clear(); }

    // "Repetição" reads its choice when focused and the new one at each arrow.
    void repetitionArrows() {
        TformLembrete* w = program_->Alarm("Dentista");
        QVERIFY(w);
        QVERIFY(ProgramFixture::Activate(w));
        auto* repeat = w->findChild<QComboBox*>("cbRepeat");
        repeat->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(repeat->hasFocus());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(repeat);
        QCOMPARE(iface->text(QAccessible::Value), repeat->currentText());
        Heard().clear();
        QTest::keyClick(repeat, Qt::Key_Down);
        QCOMPARE(repeat->currentIndex(), 1);
        QCOMPARE(iface->text(QAccessible::Value), repeat->currentText());
        const QList<THeard> changes = HeardFrom(repeat, QAccessible::ValueChanged);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].Value, repeat->currentText());
        w->close();
    }

    // A colour selector is read by its colour, on focus (its name, as a drop-down list's) and
    // when it changes.
    void colourNamed() {
        TformConfig* settings = program_->Settings();
        QVERIFY(settings);
        auto* front = settings->findChild<TColorSelector*>("csFront");
        front->SetColor(RGBFromColor(QColor(255, 0, 0)));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(front);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Vermelho"));
        Heard().clear();
        front->SetColor(RGBFromColor(QColor(0, 0, 255)));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Azul"));
        const QList<THeard> changes = HeardFrom(front, QAccessible::ValueChanged);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].Value, QStringLiteral("Azul"));
        settings->close();
    }

    // The sync window's results are announced once each, as they come: the search "Conectar"
    // starts, then its failure (nothing listens on loopback's port 9); a refresh that changes
    // nothing says nothing again.
    void syncResultsAnnounced() {
        formTQ30->pmSincronizacao->trigger();
        auto* w = ProgramFixture::Find<TformSincronizacao>();
        QVERIFY(w);
        QVERIFY(ProgramFixture::Activate(w));
        auto* notice = w->findChild<QLabel*>("lAviso");
        auto* error = w->findChild<QLabel*>("lErro");
        for (QLabel* l : {notice, error, w->findChild<QLabel*>("lUltima")})
            QCOMPARE(int(QAccessible::queryAccessibleInterface(l)->role()),
                     int(QAccessible::Notification));
        w->eServidor->setText(QStringLiteral("http://127.0.0.1:9/"));
        w->eUsuario->setText(QStringLiteral("alice"));
        w->eSenha->setText(QStringLiteral("x"));
        Heard().clear();
        w->bConectarClick();
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
        QVERIFY(!error->text().isEmpty());
        QCOMPARE(HeardFrom(error, QAccessible::ObjectShow).size(), 1);
        QCOMPARE(QAccessible::queryAccessibleInterface(error)->text(QAccessible::Name),
                 error->text());
        QVERIFY(HeardFrom(notice, QAccessible::ObjectShow).size() >= 1); // "Procurando..."
        w->Refresh();
        QCOMPARE(HeardFrom(error, QAccessible::ObjectShow).size(), 1);
        w->close();
    }
};

QTEST_MAIN(TestEvents)
#include "test_events.moc"
