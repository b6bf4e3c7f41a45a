// The window "Sincronização" and the program's own syncs, with real widgets on offscreen and a
// real Radicale on loopback (started here, stopped by its process id): setting up from nothing,
// choosing and creating a calendar, a wrong password, conflicts resolved each way, calendar
// files imported and exported through Qt's file dialog, and reminders that arrive from the
// server or vanish from it while their alarm window is open.
#include "app/tq30_main.h"
#include "controls/dateedit.h"
#include "controls/flatbutton.h"
#include "ical/tq30_ical.h"
#include "platform/codepage.h"
#include "platform/keyring.h"
#include "platform/sound.h"
#include "platform/translations.h"
#include "store/tq30_data.h"
#include "sync/agent/syncagent.h"
#include "sync/dav.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/support/testsupport.h"
#include "tests/sync/radicale.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/tq30_list.h"
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <optional>

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace testsupport;
using namespace synctest;

namespace {

// Only what the test asks for runs: no sync of its own during a test.
const TSyncSchedule::Timing Slow{3600000, 3600000, 3600000, 3600000, 3600000};

QStringList StoreLines() {
    std::vector<TLembrete> all;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        all.push_back(r);
    }
    return Lines(all);
}

void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QList<TformLembrete*> AlarmWindows() {
    QList<TformLembrete*> out;
    for (QWidget* w : WindowInventory())
        if (auto* r = qobject_cast<TformLembrete*>(w); r && r->Mode == ModeAlarm) out << r;
    return out;
}

// Answers the next modal file dialog with `path`, after noting its title and buttons.
class FileDialogAnswer : public QObject {
public:
    QString title;
    QStringList buttons;

    explicit FileDialogAnswer(const QString& path) : path_(path) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

private:
    void poll() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer_.stop();
        title = dialog->windowTitle();
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (!b->text().isEmpty()) buttons << b->text();
        // Typed into the name box, as a user would (a save dialog keeps its proposed name
        // through selectFile of a file that doesn't exist yet).
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name)
            name->setText(path_);
        else
            dialog->selectFile(path_);
        static_cast<QDialog*>(dialog)->accept(); // as its Open or Save button does
    }
    QString path_;
    QTimer timer_;
};

} // namespace

class TestSyncWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<Radicale> server_;
    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;
    std::unique_ptr<FakeClock> clock_;
    std::unique_ptr<DatePattern> pattern_;
    std::unique_ptr<PrivateKeyring> lateKeyring_; // TQ_LATE_KEYRING: a bus, its keyring later

    TSyncAgent* agent() { return TSyncAgent::Instance(); }

    TformSincronizacao* window() {
        formTQ30->pmSincronizacao->trigger();
        for (QWidget* w : WindowInventory())
            if (auto* s = qobject_cast<TformSincronizacao*>(w)) return s;
        return nullptr;
    }
    static void click(QPushButton* b) {
        QVERIFY(b->isVisible());
        QVERIFY(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    bool waitIdle() {
        QElapsedTimer t;
        t.start();
        while ((agent()->Running() || agent()->Connecting()) && t.elapsed() < 60000)
            QTest::qWait(20);
        Settle();
        return !agent()->Running() && !agent()->Connecting();
    }
    QStringList calendarsListed(TformSincronizacao* w) {
        QStringList out;
        for (int i = 0; i < w->lbCalendarios->count(); ++i)
            out << w->lbCalendarios->item(i)->data(Qt::UserRole + 1).toString();
        return out;
    }
    // Conectar, then the calendar `name` (created first when `create`), then its first sync.
    void setUp(TformSincronizacao* w, const QString& name, bool create) {
        w->eServidor->setText(server_->root());
        w->eUsuario->setText(Radicale::User);
        w->eSenha->setText(Radicale::Password);
        click(w->bConectar);
        QVERIFY(waitIdle());
        QVERIFY2(agent()->Discovery().Status.ok(), qPrintable(agent()->Discovery().Status.Message));
        if (create) {
            QVERIFY(!calendarsListed(w).contains(QStringLiteral("Lembretes")));
            click(w->bCriar);
            QVERIFY(waitIdle());
            // One step: made, chosen and synced; nothing more to create.
            QCOMPARE(agent()->Config().CalendarName, QStringLiteral("Lembretes"));
            QVERIFY(!w->bCriar->isEnabled());
            QCOMPARE(w->lbCalendarios->currentItem()->data(Qt::UserRole + 1).toString(),
                     QStringLiteral("Lembretes"));
        } else {
            const int row = int(calendarsListed(w).indexOf(name));
            QVERIFY2(row >= 0, qPrintable(calendarsListed(w).join(QLatin1Char(','))));
            w->lbCalendarios->setCurrentRow(row);
            click(w->bUsar);
            QVERIFY(waitIdle());
        }
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
    }
    QUrl calendarUrl() { return agent()->Config().Calendar; }

    // The window, shown and active, so that keys and focus go where a user's would.
    TformSincronizacao* activeWindow() {
        TformSincronizacao* w = window();
        if (!w) return nullptr;
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w)) return nullptr;
        return w;
    }
    // The objectNames focus goes through from `from`, Tab after Tab, until it comes back.
    static QStringList tabChain(QWidget* from) {
        from->setFocus(Qt::TabFocusReason);
        QStringList names{from->objectName()};
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (!now || now == from) break;
            names << now->objectName();
        }
        return names;
    }
    // The items of the calendar in use whose reminders' text starts with `prefix`, deleted on
    // the server as a phone would.
    void deleteOnServer(const QString& prefix) {
        const auto items = server_->items(calendarUrl());
        for (auto it = items.begin(); it != items.end(); ++it)
            if (QString::fromUtf8(it.value()).contains(QStringLiteral("SUMMARY:") + prefix))
                QCOMPARE(server_->request("DELETE",
                                          calendarUrl().resolved(QUrl(QString::fromUtf8(it.key()))))
                                 .status /
                             100,
                         2);
    }
    static void deleteHere(const QString& prefix) {
        std::vector<TLembrete> gone;
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            TLembrete r;
            ReadLembrete(i, r);
            if (platform::FromAnsi(r.Text).startsWith(prefix)) gone.push_back(r);
        }
        for (const TLembrete& r : gone)
            DeleteLembrete(r);
    }

    // A phone's edit: the item whose text starts with `was` gets the text `now`.
    void editOnServer(const QString& was, const QString& now) {
        const QUrl cal = calendarUrl();
        const auto items = server_->items(cal);
        for (auto it = items.begin(); it != items.end(); ++it) {
            QString ics = QString::fromUtf8(it.value());
            if (!ics.contains(QStringLiteral("SUMMARY:") + was)) continue;
            ics.replace(QRegularExpression(QStringLiteral("(SUMMARY|DESCRIPTION):[^\\r\\n]*")),
                        QStringLiteral("\\1:") + now);
            QUrl url = cal.resolved(QUrl(QString::fromUtf8(it.key())));
            const auto etag = server_->request("HEAD", url).etag;
            QCOMPARE(server_->request("PUT", url, ics.toUtf8(), {{"If-Match", etag}}).status / 100,
                     2);
            return;
        }
        QFAIL(qPrintable(QStringLiteral("no item %1 on the server").arg(was)));
    }

    // Clicks `button`, answers the file dialog that comes up with `path`, and checks its title,
    // its Portuguese accept button and the start of the message box that follows.
    void throughFileDialog(QPushButton* button, const QString& path, const QString& title,
                           const QString& acceptButton, const QString& answer) {
        const int boxes = int(boxes_->seen.size());
        FileDialogAnswer dialog(path);
        click(button);
        Settle();
        QCOMPARE(dialog.title, title);
        QVERIFY2(dialog.buttons.contains(acceptButton), qPrintable(dialog.buttons.join('|')));
        QCOMPARE(boxes_->seen.size(), boxes + 1);
        QVERIFY2(boxes_->texts().last().startsWith(answer), qPrintable(boxes_->texts().last()));
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsSet("TQ_LATE_KEYRING")) {
            if (!RequireTools(
                    {QStringLiteral("dbus-daemon"), QStringLiteral("gnome-keyring-daemon")}))
                return;
            lateKeyring_ = std::make_unique<PrivateKeyring>();
            QVERIFY(lateKeyring_->startBus());
        }
        server_ = std::make_unique<Radicale>();
        QVERIFY2(server_->running(), server_->name());
        qInfo("Server: %s", server_->name());
        SetReminderScreenSize([] { return QSize(1280, 800); });
        QVERIFY(platform::InstallQtTranslations()); // as the program does before it starts
    }
    void cleanupTestCase() {
        server_.reset(); // stopped by its process id
        lateKeyring_.reset();
        SetReminderScreenSize({});
    }
    void init() {
        dir_ = std::make_unique<TempProgramDir>(true);
        boxes_ = std::make_unique<MessageBoxRecorder>();
        clock_ = std::make_unique<FakeClock>(QDateTime::currentDateTime());
        pattern_ = std::make_unique<DatePattern>(QStringLiteral("dd/MM/yyyy"));
        SetTrayAvailableProbe([] { return true; });
        platform::SetPlayWaveHook([](const QString&) {});
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        QVERIFY(agent());
        agent()->SetTiming(Slow);
    }
    void cleanup() {
        if (formTQ30) FinishProgram();
        Settle();
        SetTrayAvailableProbe({});
        platform::SetPlayWaveHook({});
        pattern_.reset();
        clock_.reset();
        boxes_.reset();
        dir_.reset();
    }

    void setUpFromNothing() {
        server_->makeCalendar(QStringLiteral("trabalho"));
        AddLembrete(Make(2031, 5, 6, 9, 30, RepeatWeekly, "Consulta\r\nlevar exames"));
        TformSincronizacao* w = window();
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());
        QVERIFY(w->lCalendario->text().contains(QStringLiteral("desligada")));
        QVERIFY(!w->bSincronizar->isEnabled());
        QVERIFY(formTQ30->rxTray->toolTip().isEmpty());

        // Conectar without a password says so, and asks nothing of the server.
        w->eServidor->setText(server_->root());
        w->eUsuario->setText(Radicale::User);
        click(w->bConectar);
        QVERIFY(!agent()->Connecting());
        QCOMPARE(w->lAviso->text(), QStringLiteral("Digite o usuário e a senha."));

        setUp(w, QStringLiteral("Lembretes"), true);
        QVERIFY(calendarsListed(w).contains(QStringLiteral("trabalho")));
        QCOMPARE(agent()->Config().CalendarName, QStringLiteral("Lembretes"));
        QCOMPARE(ServerLines(*server_, calendarUrl()), StoreLines());
        QCOMPARE(StoreLines().size(), 1);
        QVERIFY2(w->lUltima->text().contains(QStringLiteral("enviados 1")),
                 qPrintable(w->lUltima->text()));
        QVERIFY(w->lErro->isHidden());
        QVERIFY(formTQ30->rxTray->toolTip().contains(QStringLiteral("Sincronizado às")));
        // No Secret Service in this test's session: said, and the password is in no file.
        QVERIFY(agent()->PasswordSessionOnly());
        QVERIFY(w->lChaveiro->text().contains(QStringLiteral("só até o programa ser encerrado")));
        QFile config(davsync::ConfigPath());
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(!config.readAll().contains(Radicale::Password.toUtf8()));
        QVERIFY(boxes_->seen.isEmpty());

        // A change made here goes to the server at the next run, and the window shows it.
        AddLembrete(Make(2031, 5, 7, 10, 0, RepeatNone, "Dentista"));
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(ServerLines(*server_, calendarUrl()), StoreLines());
        QCOMPARE(StoreLines().size(), 2);

        // Turned off: every reminder stays, nothing more is synced.
        boxes_->answers << platform::IDYES;
        click(w->bDesligar);
        QVERIFY(!agent()->Configured());
        QCOMPARE(StoreLines().size(), 2);
        QVERIFY(!QFile::exists(davsync::ConfigPath()));
        QVERIFY(formTQ30->rxTray->toolTip().isEmpty());
        QVERIFY(!w->bSincronizar->isEnabled());
    }

    void wrongPassword() {
        if (!server_->checksPassword())
            QSKIP("the server checks no password: a wrong one is taken");
        server_->makeCalendar(QStringLiteral("senha"));
        TformSincronizacao* w = window();
        w->eServidor->setText(server_->root());
        w->eUsuario->setText(Radicale::User);
        w->eSenha->setText(QStringLiteral("errada"));
        click(w->bConectar);
        QVERIFY(waitIdle());
        QVERIFY2(w->lErro->text().startsWith(QStringLiteral("Usuário ou senha incorretos.")),
                 qPrintable(w->lErro->text()));
        QCOMPARE(w->lbCalendarios->count(), 0);

        setUp(w, QStringLiteral("senha"), false);
        QVERIFY(w->lErro->isHidden());
        // The password changed on the server side (here: a wrong one given): the run fails,
        // said in the window and the tooltip, no box, and no retries until the user acts.
        agent()->UsePassword(QStringLiteral("outra-errada"));
        QVERIFY(waitIdle());
        QVERIFY(w->lErro->text().startsWith(QStringLiteral("Usuário ou senha incorretos.")));
        QVERIFY(formTQ30->rxTray->toolTip().contains(QStringLiteral("Usuário ou senha")));
        QVERIFY(agent()->Schedule().WaitingForUser());
        QVERIFY(!agent()->Schedule().NextRunMs().has_value());
        QVERIFY(boxes_->seen.isEmpty());

        // The right password typed and "Sincronizar agora": fixed.
        w->eSenha->setText(Radicale::Password);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QVERIFY(agent()->LastResult().ok());
        QVERIFY(w->lErro->isHidden());
        QVERIFY(w->eSenha->text().isEmpty());
        QVERIFY(!agent()->Schedule().WaitingForUser());
    }

    void conflictsResolvedEachWay() {
        server_->makeCalendar(QStringLiteral("conflitos"));
        // Each altered reminder between two that stay, as a user's edits usually are.
        int day = 1;
        for (const char* text : {"fica", "um", "fica", "dois", "fica", "tres", "fica"})
            AddLembrete(Make(2031, 6, day++, 8, 0, RepeatNone, text));
        TformSincronizacao* w = window();
        setUp(w, QStringLiteral("conflitos"), false);
        QCOMPARE(w->pConflitos->findChildren<QFrame*>(QStringLiteral("pConflito")).size(), 0);

        // Changed on both sides since the last sync.
        for (const QString& t :
             {QStringLiteral("um"), QStringLiteral("dois"), QStringLiteral("tres")}) {
            editOnServer(t, t + QStringLiteral(" lá"));
            for (int i = 0; i < LembreteIndex.Count(); ++i) {
                TLembrete r;
                ReadLembrete(i, r);
                if (r.Text != t.toLatin1()) continue;
                TLembrete n = r;
                n.Text = platform::ToAnsi(t + QStringLiteral(" aqui"));
                AlterLembrete(r, n);
                break;
            }
        }
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        Settle();
        QVERIFY2(agent()->LastResult().Conflicts == 3,
                 qPrintable(davsync::Summary(agent()->LastResult())));
        QList<QFrame*> panels = w->pConflitos->findChildren<QFrame*>(QStringLiteral("pConflito"));
        QCOMPARE(panels.size(), 3);
        // The copies wait here for the choice: none is on the server yet.
        QCOMPARE(ServerLines(*server_, calendarUrl()).filter(QStringLiteral("[Conflito]")).size(),
                 0);
        QCOMPARE(StoreLines().filter(QStringLiteral("[Conflito]")).size(), 3);
        auto panelOf = [&](const QString& word) -> QFrame* {
            for (QFrame* p : w->pConflitos->findChildren<QFrame*>(QStringLiteral("pConflito")))
                if (p->findChild<QLabel*>(QStringLiteral("lServidor"))
                        ->text()
                        .contains(word + QStringLiteral(" lá")))
                    return p;
            return nullptr;
        };
        QFrame* um = panelOf(QStringLiteral("um"));
        QVERIFY(um);
        QVERIFY(um->findChild<QLabel*>(QStringLiteral("lAqui"))
                    ->text()
                    .contains(QStringLiteral("um aqui")));
        QVERIFY(!um->findChild<QLabel*>(QStringLiteral("lAqui"))
                     ->text()
                     .contains(QStringLiteral("[Conflito]")));

        click(um->findChild<QPushButton*>(QStringLiteral("bManterServidor")));
        Settle();
        click(panelOf(QStringLiteral("dois"))
                  ->findChild<QPushButton*>(QStringLiteral("bManterAqui")));
        Settle();
        click(panelOf(QStringLiteral("tres"))
                  ->findChild<QPushButton*>(QStringLiteral("bManterDois")));
        Settle();
        QCOMPARE(w->pConflitos->findChildren<QFrame*>(QStringLiteral("pConflito")).size(), 0);
        const QStringList expected{
            "2031-06-01 08:00|0|fica",    "2031-06-02 08:00|0|um lá",
            "2031-06-03 08:00|0|fica",    "2031-06-04 08:00|0|dois aqui",
            "2031-06-05 08:00|0|fica",    "2031-06-06 08:00|0|[Conflito] tres aqui",
            "2031-06-06 08:00|0|tres lá", "2031-06-07 08:00|0|fica"};
        QCOMPARE(StoreLines(), expected);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QVERIFY(agent()->LastResult().ok());
        QCOMPARE(StoreLines(), expected);
        QCOMPARE(ServerLines(*server_, calendarUrl()), expected);
    }

    // "Importar calendário..." and "Exportar calendário..." through Qt's own file dialog, in
    // Portuguese: a file's events join the store beside what it held, and the store goes out
    // whole.
    void calendarFiles() {
        AddLembrete(Make(2031, 7, 1, 8, 0, RepeatNone, "Já estava"));
        const QStringList before = StoreLines();
        const QString in = dir_->path() + QStringLiteral("agenda.ics");
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Outro//PT\r\n"
                "BEGIN:VEVENT\r\nUID:r1@outro\r\nDTSTAMP:20310101T000000Z\r\n"
                "DTSTART:20310702T100000\r\nSUMMARY:Reunião\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:r2@outro\r\nDTSTAMP:20310101T000000Z\r\n"
                "DTSTART:20310703T190000\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:Aula\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n");
        f.close();
        TformSincronizacao* w = window();
        QVERIFY(w);

        throughFileDialog(w->bImportar, in, QStringLiteral("Importar calendário"),
                          QStringLiteral("&Abrir"), QStringLiteral("Importados: 2."));
        if (QTest::currentTestFailed()) return;
        const QStringList expected{"2031-07-01 08:00|0|Já estava", "2031-07-02 10:00|0|Reunião",
                                   "2031-07-03 19:00|2|Aula"};
        QCOMPARE(StoreLines(), expected);
        QVERIFY(before.size() == 1 && expected.contains(before[0]));

        const QString out = dir_->path() + QStringLiteral("saida.ics");
        throughFileDialog(w->bExportar, out, QStringLiteral("Exportar calendário"),
                          QStringLiteral("&Salvar"), QStringLiteral("3 lembrete(s) exportado(s)"));
        if (QTest::currentTestFailed()) return;
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const ical::TImportedCalendar back = ical::ReadCalendar(written.readAll());
        QVERIFY(back.Ok);
        std::vector<TLembrete> items;
        for (const auto& item : back.Items) {
            TLembrete r;
            r.DateTime = item.DateTime;
            r.Repeat = item.Repeat;
            r.Text = item.Text;
            items.push_back(r);
        }
        QCOMPARE(Lines(items), expected);
        QCOMPARE(StoreLines(), expected);
    }

    void untrustedCertificate() {
        Radicale tls(Radicale::Tls::SelfSigned);
        QVERIFY(tls.running());
        TformSincronizacao* w = window();
        w->eServidor->setText(tls.root());
        w->eUsuario->setText(Radicale::User);
        w->eSenha->setText(Radicale::Password);
        click(w->bConectar);
        QVERIFY(waitIdle());
        // Refused, with the certificate's fingerprint to compare and the button to trust it.
        QVERIFY2(w->lErro->text().startsWith(
                     QStringLiteral("O certificado do servidor não é confiável")),
                 qPrintable(w->lErro->text()));
        const QString shown = TformSincronizacao::Fingerprint(tls.fingerprint());
        QVERIFY(w->lCertificado->text().remove(QLatin1Char('\n')).contains(shown));
        QVERIFY(!w->bConfiar->isHidden());
        QCOMPARE(w->lbCalendarios->count(), 0);
        // "Não" to the question: still refused.
        boxes_->answers << platform::IDNO;
        click(w->bConfiar);
        QVERIFY(boxes_->texts().last().contains(shown));
        QVERIFY(!agent()->Connecting());
        QVERIFY(!w->bConfiar->isHidden());
        // "Sim": that certificate is accepted, the calendars come, "Lembretes" is made.
        boxes_->answers << platform::IDYES;
        click(w->bConfiar);
        QVERIFY(waitIdle());
        QVERIFY2(agent()->Discovery().Status.ok(), qPrintable(agent()->Discovery().Status.Message));
        QVERIFY(w->bConfiar->isHidden());
        click(w->bCriar);
        QVERIFY(waitIdle());
        w->lbCalendarios->setCurrentRow(
            int(calendarsListed(w).indexOf(QStringLiteral("Lembretes"))));
        AddLembrete(Make(2031, 8, 1, 9, 0, RepeatNone, "seguro"));
        click(w->bUsar);
        QVERIFY(waitIdle());
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
        QCOMPARE(agent()->Config().Account.AcceptedCertificate, tls.fingerprint());

        // The server comes back with another certificate: the run refuses it, says so once,
        // and goes on only when the user trusts the new one.
        const QByteArray first = tls.fingerprint();
        tls.stop();
        QVERIFY(tls.start());
        const QByteArray second = tls.fingerprint();
        QVERIFY(second != first);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(agent()->LastResult().Error, davsync::ErrorKind::TlsUntrusted);
        QVERIFY(w->lCertificado->text()
                    .remove(QLatin1Char('\n'))
                    .contains(TformSincronizacao::Fingerprint(second)));
        // Not a bare "not trusted": it changed since it was trusted (perhaps interception),
        // with the one trusted and the one presented now, and still the button to trust it.
        const QString changed =
            QStringLiteral("O certificado do servidor mudou desde que foi aceito, e o novo não é "
                           "confiável: pode ser alguém interceptando a conexão. Confirme com quem "
                           "cuida do servidor antes de confiar nele (impressão digital SHA-256 "
                           "aceita: %1; apresentada agora: %2).")
                .arg(QString::fromLatin1(first), QString::fromLatin1(second));
        QCOMPARE(agent()->LastResult().Message, changed);
        QVERIFY2(w->lErro->text().contains(changed), qPrintable(w->lErro->text()));
        QVERIFY(!w->bConfiar->isHidden());
        QVERIFY(agent()->Schedule().WaitingForUser());
        boxes_->answers << platform::IDYES;
        click(w->bConfiar);
        QVERIFY(waitIdle());
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
        QCOMPARE(agent()->Config().Account.AcceptedCertificate, second);
        QVERIFY(w->lErro->isHidden());
    }

    void remindersThatArrive() {
        server_->makeCalendar(QStringLiteral("chegadas"));
        // Others that stay: losing two items of six is no mass deletion to confirm.
        for (int day = 1; day <= 4; ++day)
            AddLembrete(Make(2031, 7, day, 8, 0, RepeatNone, "fica"));
        TformSincronizacao* w = window();
        setUp(w, QStringLiteral("chegadas"), false);
        QCOMPARE(StoreLines().size(), 4);
        // An open list, from today to the end of 2031: it lists again after each sync.
        formTQ30->bListaClick();
        TformList* list = nullptr;
        for (QWidget* x : WindowInventory())
            if (auto* l = qobject_cast<TformList*>(x)) list = l;
        QVERIFY(list);
        list->eInicio->SetDate(Today() - 1);
        list->eFim->SetDate(EncodeDate(2031, 12, 31));
        list->bListarClick();
        QCOMPARE(list->ListedEntries.Count(), 4);

        // A phone adds two events due now.
        const QDateTime due = clock_->now.addSecs(-60);
        for (const char* uid : {"telefone-1", "telefone-2"}) {
            const QByteArray ics =
                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//telefone//EN\r\nBEGIN:VEVENT\r\nUID:" +
                QByteArray(uid) + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" +
                due.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmm'00Z'")).toLatin1() +
                "\r\nSUMMARY:Do " + uid + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
            QCOMPARE(server_
                         ->request("PUT",
                                   calendarUrl().resolved(
                                       QUrl(QString::fromLatin1(uid) + QStringLiteral(".ics"))),
                                   ics, {{"If-None-Match", "*"}})
                         .status,
                     201);
        }
        // A change starts a run sooner than the period; what a run receives does not.
        agent()->SetTiming({3600000, 2000000, 3600000, 3600000, 3600000});
        agent()->ProgramStarted(); // as after the first check
        const std::optional<qint64> periodic = agent()->Schedule().NextRunMs();
        QVERIFY(periodic.has_value());
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(StoreLines().size(), 6);
        QCOMPARE(list->ListedEntries.Count(), 6);
        QVERIFY(!agent()->Running());
        QVERIFY(agent()->Schedule().NextRunMs() >= periodic);
        // The next check pops them up, like any due reminder.
        LastCheckedMinute = -1;
        formTQ30->timerChecaTimer();
        Settle();
        QList<TformLembrete*> alarms = AlarmWindows();
        QCOMPARE(alarms.size(), 2);

        // Deleted on the server while their windows are open: the windows stay; Excluir and
        // OK say so and bring nothing back.
        const auto items = server_->items(calendarUrl());
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it.value().contains("UID:telefone-"))
                QCOMPARE(server_->request("DELETE",
                                          calendarUrl().resolved(QUrl(QString::fromUtf8(it.key()))))
                                 .status /
                             100,
                         2);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(StoreLines().size(), 4);
        QCOMPARE(list->ListedEntries.Count(), 4);
        QCOMPARE(AlarmWindows().size(), 2);
        QPointer<TformLembrete> first = alarms[0], second = alarms[1];
        click(first->findChild<QPushButton*>(QStringLiteral("bAlternate")));
        Settle();
        QVERIFY(first.isNull());
        QVERIFY(boxes_->texts().last().endsWith(QStringLiteral("Nada mais foi feito.")));
        boxes_->answers << platform::IDNO;
        click(second->findChild<QPushButton*>(QStringLiteral("bOK")));
        Settle();
        QVERIFY(second.isNull());
        QVERIFY(boxes_->texts().last().endsWith(QStringLiteral("Deseja incluí-lo novamente?")));
        QCOMPARE(StoreLines().size(), 4);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(ServerLines(*server_, calendarUrl()), StoreLines());
    }

    // The keyboard alone: Enter in "Senha" connects, Enter on a calendar uses it, the focus
    // stays on "Sincronizar agora" through its run (Space runs again), Esc closes.
    void keyboard() {
        server_->makeCalendar(QStringLiteral("teclado"));
        AddLembrete(Make(2031, 9, 1, 8, 0, RepeatNone, "pelo teclado"));
        TformSincronizacao* w = activeWindow();
        QVERIFY(w);
        QTest::keyClicks(w->eServidor, server_->root());
        QTest::keyClicks(w->eUsuario, Radicale::User);
        w->eSenha->setFocus();
        QTest::keyClicks(w->eSenha, Radicale::Password);
        QTest::keyClick(w->eSenha, Qt::Key_Return);
        QVERIFY(agent()->Connecting());
        QVERIFY(waitIdle());
        QVERIFY2(agent()->Discovery().Status.ok(), qPrintable(agent()->Discovery().Status.Message));
        QCOMPARE(w->eServidor->text(), server_->root()); // as typed

        const int row = int(calendarsListed(w).indexOf(QStringLiteral("teclado")));
        QVERIFY(row >= 0);
        w->lbCalendarios->setFocus();
        w->lbCalendarios->setCurrentRow(row);
        QTest::keyClick(w->lbCalendarios, Qt::Key_Return);
        QVERIFY(waitIdle());
        QCOMPARE(agent()->Config().CalendarName, QStringLiteral("teclado"));
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
        QCOMPARE(ServerLines(*server_, calendarUrl()), StoreLines());

        // "Sincronizar agora" by Space: the focus stays on it while it runs and after.
        w->bSincronizar->setFocus(Qt::TabFocusReason);
        const quint64 runs = agent()->RunsStarted();
        QTest::keyClick(w->bSincronizar, Qt::Key_Space);
        QCOMPARE(agent()->RunsStarted(), runs + 1);
        QCOMPARE(QApplication::focusWidget(), w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(QApplication::focusWidget(), w->bSincronizar);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(agent()->RunsStarted(), runs + 2);
        QVERIFY(waitIdle());

        // Esc from a field and from the list closes the window.
        for (const char* name : {"eSenha", "lbCalendarios"}) {
            TformSincronizacao* again = activeWindow();
            QVERIFY(again);
            QPointer<TformSincronizacao> open(again);
            auto* from = again->findChild<QWidget*>(QLatin1String(name));
            from->setFocus();
            QTest::keyClick(from, Qt::Key_Escape);
            Settle();
            QVERIFY2(open.isNull() || !open->isVisible(), name);
        }
    }

    // Every control in order, the conflicts' buttons among the others, each with its own name.
    void tabOrderAndNames() {
        server_->makeCalendar(QStringLiteral("ordem"));
        for (int day = 1; day <= 3; ++day)
            AddLembrete(Make(2031, 10, day, 8, 0, RepeatNone, day == 2 ? "mudou" : "fica"));
        TformSincronizacao* w = activeWindow();
        QVERIFY(w);
        setUp(w, QStringLiteral("ordem"), false);
        editOnServer(QStringLiteral("mudou"), QStringLiteral("mudou lá"));
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            TLembrete r;
            ReadLembrete(i, r);
            if (r.Text != "mudou") continue;
            TLembrete n = r;
            n.Text = "mudou aqui";
            for (int line = 1; line <= 12; ++line) // long: the choices must still show
                n.Text += "\r\nlinha " + QByteArray::number(line);
            AlterLembrete(r, n);
            break;
        }
        QSignalSpy announced(agent(), &TSyncAgent::conflictsFound);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(agent()->LastResult().Conflicts, 1);
        Settle();
        QVERIFY(w->lConflitos->text().contains(QStringLiteral("escolha")));
        // Announced once (the tray's notice), not again at the next run.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced[0][0].toInt(), 1);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(announced.size(), 1);
        Settle();
        QStringList expected{"eServidor",     "eUsuario",    "eSenha",       "bConectar",
                             "lbCalendarios", "bUsar",       "bSincronizar", "bManterServidor",
                             "bManterAqui",   "bManterDois", "bImportar",    "bExportar",
                             "bDesligar",     "bFechar"};
        // "Criar calendário Lembretes" (or "Usar o calendário Lembretes") when it can act.
        if (w->bCriar->isEnabled()) expected.insert(expected.indexOf("bUsar") + 1, "bCriar");
        QCOMPARE(tabChain(w->eServidor), expected);

        QFrame* panel = w->pConflitos->findChild<QFrame*>(QStringLiteral("pConflito"));
        QVERIFY(panel);
        QStringList names;
        for (const char* b : {"bManterServidor", "bManterAqui", "bManterDois"}) {
            auto* button = panel->findChild<QPushButton*>(QLatin1String(b));
            QVERIFY(button && button->isVisible());
            names << button->accessibleName();
            // The three choices of a conflict are in view once the pane is.
            w->sbConteudo->ensureWidgetVisible(panel);
            Settle();
            const QRect inView(button->mapTo(w->sbConteudo->viewport(), QPoint(0, 0)),
                               button->size());
            QVERIFY2(w->sbConteudo->viewport()->rect().contains(inView), b);
        }
        QCOMPARE(names, (QStringList{"Manter o do servidor", "Manter o deste computador",
                                     "Manter os dois"}));
        auto* ours = panel->findChild<QLabel*>(QStringLiteral("lAqui"));
        QVERIFY2(ours->text().endsWith(QStringLiteral("\n…")), qPrintable(ours->text()));
        QVERIFY(ours->accessibleDescription().endsWith(QStringLiteral("linha 12")));
        // A run that leaves the conflict as it is leaves the focus on its choice.
        auto* mine = panel->findChild<QPushButton*>(QStringLiteral("bManterAqui"));
        mine->setFocus(Qt::TabFocusReason);
        agent()->SyncNow();
        QVERIFY(waitIdle());
        QCOMPARE(QApplication::focusWidget(), mine);
    }

    // What a disabled button looks like: washed out, its text no longer black.
    void disabledButtonsLookDisabled() {
        TformSincronizacao* w = window();
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());
        QVERIFY(!w->bSincronizar->isEnabled()); // nothing set up
        QVERIFY(w->bConectar->isEnabled());
        auto darkest = [](QWidget* b) {
            const QImage image = b->grab().toImage();
            int least = 255 * 3;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    least = std::min(least, c.red() + c.green() + c.blue());
                }
            return least;
        };
        QVERIFY(darkest(w->bConectar) < 60);     // black text
        QVERIFY(darkest(w->bSincronizar) > 300); // grey at most
    }

    // Addresses as typed, against what the window says. Run in a network namespace of the
    // test's own (192.0.2.2 on its loopback): no packet leaves the machine.
    void addresses() {
        if (!qEnvironmentVariableIsSet("TQ_IN_NETNS")) {
            if (!RequireTools({QStringLiteral("unshare")})) return;
            QProcess probe;
            probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
            if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
                // (A container may forbid user namespaces: a machine's limit, not a tool.)
                if (UnderCi()) QFAIL("no network namespace to be had (unshare -rn)");
                QSKIP("no network namespace to be had (unshare -rn)");
            }
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TQ_IN_NETNS"), QStringLiteral("1"));
            // Its own runtime folder: this process's program holds the instance lock here.
            QTemporaryDir runtime;
            QVERIFY(runtime.isValid());
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QStringLiteral("unshare"),
                        {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("ip link set lo up && ip addr add 192.0.2.2/32 dev lo && "
                                        "exec \"$0\" addresses"),
                         QCoreApplication::applicationFilePath()});
            const bool ended = child.waitForFinished(150000);
            if (!ended) StopProcess(child);
            const QByteArray out = child.readAll();
            QVERIFY2(ended && child.exitCode() == 0, out.constData());
            QVERIFY2(out.contains("PASS   : TestSyncWindow::addresses()"), out.constData());
            return;
        }
        server_->makeCalendar(QStringLiteral("enderecos"));
        // A plain-http listener at the other address: it counts who reaches it.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress(QStringLiteral("192.0.2.2")), 0));
        int reached = 0;
        connect(&other, &QTcpServer::newConnection, &other, [&] {
            while (QTcpSocket* s = other.nextPendingConnection()) {
                ++reached;
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        const QString here = QUrl(server_->root()).authority();
        const QString there = QStringLiteral("192.0.2.2:%1").arg(other.serverPort());
        QString insecure;
        QVERIFY(
            !davsync::TDav::SafeToSend(QUrl(QStringLiteral("http://") + there + "/"), &insecure));
        struct Row {
            QString typed;
            bool found;       // the calendars come
            QString said;     // what the window says (start of it), in lAviso or lErro
            int reachesThere; // -1: none may reach the other address, 1: some do
        };
        const QList<Row> rows{
            {here, true, {}, -1},
            {QStringLiteral("localhost:%1").arg(QUrl(server_->root()).port()), true, {}, -1},
            {QStringLiteral("http://") + here + "/", true, {}, -1},
            {QStringLiteral("htp:/") + here, false,
             QStringLiteral("O começo do endereço (\"htp:/\") parece ter um erro de digitação"),
             -1},
            {QStringLiteral("ftp://") + here + "/", false,
             QStringLiteral("Endereços que começam com \"ftp://\" não servem"), -1},
            {QStringLiteral("http://") + there + "/", false, insecure, -1},
            {there, false,
             QStringLiteral("O servidor em %1 não aceitou uma conexão segura (https)").arg(there),
             1},
            {QStringLiteral("https://") + here + "/", false,
             QStringLiteral("O servidor em %1 não aceitou uma conexão segura (https). Se ele usa "
                            "http, digite o endereço começando com http://.")
                 .arg(here),
             -1},
        };
        TformSincronizacao* w = window();
        QVERIFY(w);
        w->eUsuario->setText(Radicale::User);
        for (const Row& row : rows) {
            const int before = reached;
            w->eServidor->setText(row.typed);
            w->eSenha->setText(Radicale::Password);
            click(w->bConectar);
            QVERIFY(waitIdle());
            QTest::qWait(0);
            QCOMPARE(w->eServidor->text(), row.typed); // never rewritten
            const QString shown = w->lErro->isVisible() ? w->lErro->text() : w->lAviso->text();
            if (row.found) {
                QVERIFY2(!agent()->Discovery().Calendars.empty(), qPrintable(row.typed));
                QVERIFY2(w->lErro->isHidden(), qPrintable(w->lErro->text()));
            } else {
                QVERIFY2(shown.startsWith(row.said), qPrintable(row.typed + " | " + shown));
                QVERIFY(w->lbCalendarios->count() == 0);
            }
            // Portuguese words only: no library's codes, no command line.
            for (const char* foreign : {"SSL", "error", "routines", "tq30-cmd", "--"})
                QVERIFY2(!shown.contains(QLatin1String(foreign)), qPrintable(shown));
            if (row.reachesThere < 0)
                QCOMPARE(reached, before);
            else
                QVERIFY2(reached > before, qPrintable(row.typed));
        }
    }

    // "Criar" twice, or again after a new "Conectar": one "Lembretes" on the server.
    void createOnce() {
        TformSincronizacao* w = window();
        QVERIFY(w);
        w->eServidor->setText(server_->root());
        w->eUsuario->setText(Radicale::User);
        w->eSenha->setText(Radicale::Password);
        click(w->bConectar);
        QVERIFY(waitIdle());
        // From none: an earlier test's "Lembretes" goes first.
        if (const davsync::TCalendar* old = agent()->Reminders()) {
            QCOMPARE(server_->request("DELETE", old->Url).status / 100, 2);
            click(w->bConectar);
            QVERIFY(waitIdle());
        }
        QVERIFY(!calendarsListed(w).contains(QStringLiteral("Lembretes")));
        QCOMPARE(w->bCriar->text(), QStringLiteral("Criar calendário Lembretes"));
        click(w->bCriar);
        agent()->CreateCalendar(); // a second click while the first is under way
        QVERIFY(waitIdle());
        agent()->CreateCalendar(); // and once it is made
        QVERIFY(waitIdle());
        QCOMPARE(agent()->Config().CalendarName, QStringLiteral("Lembretes"));
        QVERIFY(!w->bCriar->isEnabled());
        const QUrl made = calendarUrl();

        w->eSenha->setText(Radicale::Password);
        click(w->bConectar);
        QVERIFY(waitIdle());
        QCOMPARE(calendarsListed(w).count(QStringLiteral("Lembretes")), 1);
        QCOMPARE(w->lbCalendarios->currentItem()->data(Qt::UserRole).toUrl(), made);
        // Offered, not made again.
        QCOMPARE(w->bCriar->text(), QStringLiteral("Usar o calendário Lembretes"));
        QVERIFY(!w->bCriar->isEnabled()); // in use already
    }

    // One item the server refuses (403 valid-calendar-data) is that item's, not the account's:
    // the window names it with the server's reason, the rest went up, and the program's own
    // syncs go on and retry it by themselves; a wrong password, and a calendar deleted on the
    // server, still stop them until the user acts.
    void refusedItemKeepsSyncing() {
        fake::TCalDav server;
        fake::TSwitches refuse;
        refuse.Password = "certa";
        refuse.RefuseContaining = "SUMMARY:Dentista";
        server.setSwitches(refuse);
        // A refusal is the item's, not the account's: the runs go on as after a good one (a
        // change here syncs after its delay), never at the growing pauses of failures.
        TSyncSchedule::Timing quick = Slow;
        quick.ChangeDelayMs = 300;
        agent()->SetTiming(quick);
        agent()->ProgramStarted(); // as after the first check
        davsync::TConfig config;
        config.Account.Server = QUrl(QString::fromUtf8(server.url()));
        config.Account.User = QStringLiteral("ana");
        config.Calendar = config.Account.Server;
        config.CalendarName = QStringLiteral("Lembretes");
        QString error;
        QVERIFY2(agent()->UseConfiguration(config, QStringLiteral("certa"), &error),
                 qPrintable(error));
        AddLembrete(Make(2031, 1, 20, 9, 0, RepeatNone, "Dentista"));
        AddLembrete(Make(2031, 1, 21, 9, 0, RepeatNone, "Bom"));
        TformSincronizacao* w = window();
        QVERIFY(w);
        auto refusedPuts = [&] {
            int n = 0;
            for (const hostile::TRequest& r : server.requests())
                n += r.Method == "PUT" && r.Body.contains("SUMMARY:Dentista");
            return n;
        };

        agent()->SyncNow();
        QVERIFY(waitIdle());
        QCOMPARE(agent()->LastResult().Error, davsync::ErrorKind::Refused);
        const QString sentence = QStringLiteral(
            "O servidor não aceitou o lembrete \"Dentista\" de 20/01/2031 09:00: DTEND must "
            "occur after DTSTART.");
        QVERIFY2(w->lErro->text().startsWith(sentence), qPrintable(w->lErro->text()));
        QVERIFY(!w->lErro->isHidden());
        QVERIFY2(w->lUltima->text().contains(QStringLiteral("enviados 1")),
                 qPrintable(w->lUltima->text()));
        QVERIFY(formTQ30->rxTray->toolTip().contains(QStringLiteral("não aceitou")));
        QCOMPARE(server.items().size(), 1);
        QVERIFY(!agent()->Schedule().WaitingForUser());
        QVERIFY(agent()->Schedule().NextRunMs().has_value());

        QCOMPARE(agent()->Schedule().Failures(), 0);

        // Tried again with the next change, and taken once the server takes it.
        AddLembrete(Make(2031, 1, 23, 9, 0, RepeatNone, "Outro"));
        agent()->LocalChange();
        QTRY_VERIFY_WITH_TIMEOUT(refusedPuts() >= 2, 20000);
        QVERIFY(waitIdle());
        QCOMPARE(server.items().size(), 2);
        QCOMPARE(agent()->LastResult().Error, davsync::ErrorKind::Refused);
        server.setSwitches([&] {
            fake::TSwitches s = refuse;
            s.RefuseContaining.clear();
            return s;
        }());
        AddLembrete(Make(2031, 1, 24, 9, 0, RepeatNone, "Mais um"));
        agent()->LocalChange();
        QTRY_VERIFY_WITH_TIMEOUT(server.items().size() == 4, 20000);
        QVERIFY(waitIdle());
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
        QVERIFY(w->lErro->isHidden());
        QCOMPARE(boxes_->seen.size(), 0);

        // A wrong password (changed on the server) stops them: no request until the user acts.
        server.setSwitches([&] {
            fake::TSwitches s;
            s.Password = "trocada";
            return s;
        }());
        agent()->SyncNow();
        QVERIFY(waitIdle());
        QCOMPARE(agent()->LastResult().Error, davsync::ErrorKind::Auth);
        QVERIFY(agent()->Schedule().WaitingForUser());
        QVERIFY(!agent()->Schedule().NextRunMs().has_value());
        qsizetype seen = server.requests().size();
        AddLembrete(Make(2031, 1, 22, 9, 0, RepeatNone, "Depois"));
        agent()->LocalChange();
        QTest::qWait(1500);
        QCOMPARE(server.requests().size(), seen);

        // So does the calendar deleted on the server, said with what to do.
        server.setSwitches([&] {
            fake::TSwitches s = refuse;
            s.RefuseContaining.clear();
            s.Deleted = true;
            return s;
        }());
        agent()->UsePassword(QStringLiteral("certa"));
        QVERIFY(waitIdle());
        QCOMPARE(agent()->LastResult().Error, davsync::ErrorKind::CalendarGone);
        QVERIFY2(w->lErro->text().startsWith(
                     QStringLiteral("O calendário \"Lembretes\" não existe mais no servidor. Em "
                                    "\"Sincronização...\", crie-o de novo")),
                 qPrintable(w->lErro->text()));
        QVERIFY(agent()->Schedule().WaitingForUser());
        seen = server.requests().size();
        agent()->LocalChange();
        QTest::qWait(1500);
        QCOMPARE(server.requests().size(), seen);
        QCOMPARE(StoreLines().size(), 5); // nothing deleted here
    }

    // A mass deletion held back, undone ("Devolver") from each side, then done ("Excluir
    // também"); each after its question, and "Não" changes nothing.
    void heldDeletions() {
        server_->makeCalendar(QStringLiteral("exclusoes"));
        for (int day = 1; day <= 2; ++day)
            AddLembrete(Make(2031, 11, day, 8, 0, RepeatNone, "fica"));
        for (int day = 3; day <= 8; ++day)
            AddLembrete(Make(2031, 11, day, 8, 0, RepeatNone,
                             qPrintable(QStringLiteral("vai %1").arg(day))));
        TformSincronizacao* w = window();
        QVERIFY(w);
        setUp(w, QStringLiteral("exclusoes"), false);
        const QStringList all = StoreLines();
        QCOMPARE(all.size(), 8);
        QCOMPARE(ServerLines(*server_, calendarUrl()), all);
        auto held = [&](int serverLost, int deletedHere) {
            click(w->bSincronizar);
            QVERIFY(waitIdle());
            QCOMPARE(agent()->LastResult().Error, davsync::ErrorKind::NeedsConfirmation);
            QVERIFY(!w->lExclusoes->isHidden());
            QVERIFY2(w->lExclusoes->text().contains(
                         QStringLiteral("%1 lembrete(s) deste computador").arg(serverLost)) &&
                         w->lExclusoes->text().contains(
                             QStringLiteral("%1 lembrete(s) excluído(s) aqui").arg(deletedHere)),
                     qPrintable(w->lExclusoes->text()));
            QVERIFY(w->lErro->isHidden());
            QVERIFY(!w->lUltima->text().contains(QStringLiteral("tq30-cmd")));
            QVERIFY(!w->bConfirmar->isHidden() && !w->bDevolver->isHidden());
        };

        // "Sim" to the question of `button`: both sides hold `expected` after the run.
        auto answerYes = [&](QPushButton* button, const QStringList& expected) {
            boxes_->answers << platform::IDYES;
            click(button);
            QVERIFY(waitIdle());
            QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
            QCOMPARE(StoreLines(), expected);
            QCOMPARE(ServerLines(*server_, calendarUrl()), expected);
        };
        // The server lost six: "Devolver" puts them back there; "Não" first does nothing.
        deleteOnServer(QStringLiteral("vai"));
        held(6, 0);
        if (QTest::currentTestFailed()) return;
        const quint64 runs = agent()->RunsStarted();
        boxes_->answers << platform::IDNO;
        click(w->bDevolver);
        QVERIFY(boxes_->texts().last().startsWith(QStringLiteral("Devolver?")));
        QCOMPARE(agent()->RunsStarted(), runs);
        answerYes(w->bDevolver, all);
        QVERIFY(w->bDevolver->isHidden());

        // Six deleted here: "Devolver" brings them back from the server.
        deleteHere(QStringLiteral("vai"));
        QCOMPARE(StoreLines().size(), 2);
        held(0, 6);
        if (QTest::currentTestFailed()) return;
        answerYes(w->bDevolver, all);

        // And meant: "Excluir também" deletes them here too; the two others stay.
        deleteOnServer(QStringLiteral("vai"));
        held(6, 0);
        if (QTest::currentTestFailed()) return;
        answerYes(w->bConfirmar, {"2031-11-01 08:00|0|fica", "2031-11-02 08:00|0|fica"});
        QVERIFY(boxes_->texts().last().startsWith(QStringLiteral("Excluir também?")));
    }

    // A failure keeps the last good run in view, and says what to do; it goes when the next
    // action starts and when it works.
    void errorsAndLastGoodRun() {
        if (!server_->checksPassword())
            QSKIP("the server checks no password: a wrong one is taken");
        server_->makeCalendar(QStringLiteral("erros"));
        TformSincronizacao* w = window();
        QVERIFY(w);
        setUp(w, QStringLiteral("erros"), false);
        const QDateTime good = agent()->LastGoodRun();
        QVERIFY(good.isValid());
        agent()->UsePassword(QStringLiteral("trocada"));
        QVERIFY(waitIdle());
        QVERIFY2(w->lErro->text().endsWith(
                     QStringLiteral("Digite a senha certa em \"Senha\" e clique em "
                                    "\"Sincronizar agora\".")),
                 qPrintable(w->lErro->text()));
        QVERIFY2(w->lUltima->text().startsWith(QStringLiteral("Última sincronização: ") +
                                               good.toLocalTime().toString("dd/MM/yyyy HH:mm")),
                 qPrintable(w->lUltima->text()));
        QVERIFY(w->lUltima->text().contains(QStringLiteral("não foi concluída")));
        // The right password and Enter in "Senha": the next try, which hides the old error at
        // once.
        w->eSenha->setText(Radicale::Password);
        QTest::keyClick(w->eSenha, Qt::Key_Return);
        QVERIFY(agent()->Running());
        QVERIFY(w->lErro->isHidden());
        QVERIFY(waitIdle());
        QVERIFY(w->lErro->isHidden());
        QVERIFY(w->lUltima->text().contains(QStringLiteral("recebidos")));

        // Wrong again; the new password given by "Conectar" this time: the sync takes it too.
        agent()->UsePassword(QStringLiteral("trocada"));
        QVERIFY(waitIdle());
        QVERIFY(!w->lErro->isHidden());
        w->eSenha->setText(Radicale::Password);
        click(w->bConectar);
        QVERIFY(waitIdle());
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
        QVERIFY(w->lErro->isHidden());

        // A bad address after a failed Conectar: the new hint, not the old red error.
        w->eServidor->setText(QStringLiteral("http://127.0.0.1:1/"));
        w->eSenha->setText(QStringLiteral("x"));
        click(w->bConectar);
        QVERIFY(waitIdle());
        QVERIFY2(!w->lErro->isHidden(), qPrintable(w->lAviso->text()));
        w->eServidor->setText(QStringLiteral("ftp://x/"));
        click(w->bConectar);
        QVERIFY(w->lErro->isHidden());
        QVERIFY(w->lAviso->text().contains(QStringLiteral("ftp://")));
    }

    // No keyring on this session's bus: said within a few seconds of the set-up, with what it
    // means and how to have the password kept.
    void noKeyringSaid() {
        server_->makeCalendar(QStringLiteral("chaveiro"));
        TformSincronizacao* w = window();
        QVERIFY(w);
        QElapsedTimer t;
        t.start();
        setUp(w, QStringLiteral("chaveiro"), false);
        QTRY_VERIFY_WITH_TIMEOUT(w->lChaveiro->isVisible(), 5000);
        QVERIFY(t.elapsed() < 5000);
        const QString said = w->lChaveiro->text();
        QVERIFY2(said.contains(QStringLiteral("só até o programa ser encerrado")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Para guardá-la")), qPrintable(said));
        for (const char* foreign : {"Error", "Timeout", "org.freedesktop", "StartServiceByName"})
            QVERIFY2(!said.contains(QLatin1String(foreign)), qPrintable(said));
    }

    // On a 1024 x 600 screen the window fits, and its content scrolls inside.
    void smallScreen() {
        SetReminderScreenSize([] { return QSize(1024, 600); });
        const auto restore =
            qScopeGuard([] { SetReminderScreenSize([] { return QSize(1280, 800); }); });
        TformSincronizacao* w = window();
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());
        QVERIFY2(w->height() <= 600 - 40, qPrintable(QString::number(w->height())));
        QVERIFY(w->width() <= 1024);
        QVERIFY(w->minimumSizeHint().height() <= 600 - 40);
        QVERIFY(w->minimumHeight() <= 600 - 40);
        // The buttons at the bottom are in the window; the rest is reached by scrolling.
        for (QWidget* b : std::initializer_list<QWidget*>{w->bFechar, w->bDesligar, w->bImportar}) {
            const QRect r(b->mapTo(w, QPoint(0, 0)), b->size());
            QVERIFY2(w->rect().contains(r), qPrintable(b->objectName()));
        }
        w->sbConteudo->ensureWidgetVisible(w->lConflitos);
        Settle();
        const QRect conflicts(w->lConflitos->mapTo(w->sbConteudo->viewport(), QPoint(0, 0)),
                              w->lConflitos->size());
        QVERIFY(w->sbConteudo->viewport()->rect().intersects(conflicts));
    }

    // After a restart with no keyring the password is gone: the window says where to type it
    // and which button to press; typed there with Enter, the sync goes on and the words go.
    void passwordMissingAfterRestart() {
        server_->makeCalendar(QStringLiteral("reinicio"));
        AddLembrete(Make(2031, 12, 1, 8, 0, RepeatNone, "antes"));
        setUp(window(), QStringLiteral("reinicio"), false);
        const QString key = agent()->Config().Account.User + QLatin1Char('@') +
                            agent()->Config().Account.Server.toString();
        FinishProgram();
        Settle();
        bool forgotten = false;
        platform::KeyringDelete(key, [&](const platform::TKeyringResult&) { forgotten = true; });
        QTRY_VERIFY(forgotten);
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        agent()->SetTiming(Slow);
        QTRY_VERIFY(agent()->NeedsPassword());
        TformSincronizacao* w = window();
        QVERIFY(w);
        click(w->bSincronizar);
        QVERIFY(waitIdle());
        QCOMPARE(w->lErro->text(), QStringLiteral("Falta a senha: digite-a em \"Senha\" e clique "
                                                  "em \"Sincronizar agora\"."));
        AddLembrete(Make(2031, 12, 2, 8, 0, RepeatNone, "depois"));
        w->eSenha->setText(Radicale::Password);
        QTest::keyClick(w->eSenha, Qt::Key_Return);
        QVERIFY(waitIdle());
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
        QVERIFY(w->lErro->isHidden());
        QCOMPARE(ServerLines(*server_, calendarUrl()), StoreLines());
        QCOMPARE(StoreLines().size(), 2);
    }

    // A keyring opened after the set-up: "Conectar" again with the password keeps it there.
    // Last: from here on this run has a Secret Service.
    void keyringOpenedLater() {
        if (!lateKeyring_) QSKIP("run with TQ_LATE_KEYRING");
        server_->makeCalendar(QStringLiteral("depois"));
        TformSincronizacao* w = window();
        QVERIFY(w);
        setUp(w, QStringLiteral("depois"), false);
        QTRY_VERIFY_WITH_TIMEOUT(agent()->PasswordSessionOnly(), 10000);
        QVERIFY(w->lChaveiro->text().contains(QStringLiteral("clique em \"Conectar\" de novo")));

        QVERIFY(lateKeyring_->startService());
        QTRY_VERIFY_WITH_TIMEOUT(platform::SecretServiceAvailable(), 15000);
        w->eSenha->setText(Radicale::Password);
        click(w->bConectar);
        QVERIFY(waitIdle());
        QTRY_VERIFY_WITH_TIMEOUT(!agent()->PasswordSessionOnly(), 15000);
        QCOMPARE(w->lChaveiro->text(),
                 QStringLiteral("A senha está guardada no chaveiro do sistema."));
        const QString key = agent()->Config().Account.User + QLatin1Char('@') +
                            agent()->Config().Account.Server.toString();
        std::optional<platform::TKeyringResult> kept;
        platform::KeyringRead(key, [&](const platform::TKeyringResult& r) { kept = r; });
        QTRY_VERIFY_WITH_TIMEOUT(kept.has_value(), 15000);
        QCOMPARE(int(kept->Outcome), int(platform::KeyringOutcome::Ok));
        QCOMPARE(kept->Password, Radicale::Password);
    }
};

QTEST_MAIN(TestSyncWindow)
#include "test_sync_window.moc"
