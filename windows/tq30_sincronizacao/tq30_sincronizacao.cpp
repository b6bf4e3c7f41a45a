#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include "cmd/tq30_cmd.h"
#include "controls/artwork.h"
#include "controls/flatbutton.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "shell/tq30_shell.h"
#include "sync/agent/syncagent.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const QColor Paper(236, 223, 188);

TformSincronizacao::FileChooser fileChooser;

QString Ask(QWidget* owner, bool save, const QString& caption) {
    if (fileChooser) return fileChooser(save, caption);
    const QString filter = QStringLiteral("Calendários (*.ics);;Todos os arquivos (*)");
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return save ? QFileDialog::getSaveFileName(owner, caption,
                                               home + QStringLiteral("/lembretes.ics"), filter)
                : QFileDialog::getOpenFileName(owner, caption, home, filter);
}

int Box(QWidget* owner, const QString& text, unsigned flags) {
    return platform::MessageBox(owner, text, platform::ApplicationTitle(),
                                flags | platform::MB_TASKMODAL);
}

bool AskYes(QWidget* owner, const QString& text) {
    return Box(owner, text,
               platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) ==
           platform::IDYES;
}

QString WhenText(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString ReminderText(const TLembrete& r) {
    QString text = platform::FromAnsi(r.Text);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return QStringLiteral("%1 %2 (%3)\n%4")
        .arg(DateToText(r.DateTime), TimeToText(r.DateTime).insert(2, QLatin1Char(':')),
             platform::FromAnsi(RepeatNames[r.Repeat < RepeatCount ? r.Repeat : 0]), text);
}

QLabel* WrappedLabel(const char* name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

void TformSincronizacao::SetFileChooser(FileChooser chooser) {
    fileChooser = std::move(chooser);
}

QString TformSincronizacao::Fingerprint(const QByteArray& hex) {
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2)).toUpper();
    return pairs.join(QLatin1Char(':'));
}

TformSincronizacao::TformSincronizacao(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("formSincronizacao"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Sincronização"));
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, Paper);
        p.setColor(QPalette::WindowText, Qt::black);
        setPalette(p);
        setAutoFillBackground(true);
    }
    auto button = [this](const char* name, const QString& caption,
                         void (TformSincronizacao::*handler)()) {
        auto* b = new TFlatButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->SetPointSize(9);
        b->setMinimumHeight(23);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    auto field = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    auto* top = new QVBoxLayout(this);

    // The account.
    auto* conta = new QGroupBox(QStringLiteral("Servidor CalDAV"), this);
    auto* grid = new QGridLayout(conta);
    eServidor = field("eServidor");
    eServidor->setPlaceholderText(QStringLiteral("https://servidor.exemplo/dav/"));
    eUsuario = field("eUsuario");
    eSenha = field("eSenha");
    eSenha->setEchoMode(QLineEdit::Password);
    bConectar =
        button("bConectar", QStringLiteral("Conectar"), &TformSincronizacao::bConectarClick);
    grid->addWidget(new QLabel(QStringLiteral("&Endereço:"), conta), 0, 0);
    grid->addWidget(eServidor, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("&Usuário:"), conta), 1, 0);
    grid->addWidget(eUsuario, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("&Senha:"), conta), 2, 0);
    grid->addWidget(eSenha, 2, 1);
    grid->addWidget(bConectar, 2, 2);
    static_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->setBuddy(eServidor);
    static_cast<QLabel*>(grid->itemAtPosition(1, 0)->widget())->setBuddy(eUsuario);
    static_cast<QLabel*>(grid->itemAtPosition(2, 0)->widget())->setBuddy(eSenha);
    lChaveiro = WrappedLabel("lChaveiro", conta);
    grid->addWidget(lChaveiro, 3, 0, 1, 3);
    lbCalendarios = new QListWidget(conta);
    lbCalendarios->setObjectName(QStringLiteral("lbCalendarios"));
    lbCalendarios->setMaximumHeight(90);
    grid->addWidget(lbCalendarios, 4, 0, 1, 3);
    auto* calendarButtons = new QHBoxLayout;
    bUsar =
        button("bUsar", QStringLiteral("Usar este calendário"), &TformSincronizacao::bUsarClick);
    bCriar = button("bCriar", QStringLiteral("Criar calendário Lembretes"),
                    &TformSincronizacao::bCriarClick);
    calendarButtons->addWidget(bUsar);
    calendarButtons->addWidget(bCriar);
    grid->addLayout(calendarButtons, 5, 0, 1, 3);
    lAviso = WrappedLabel("lAviso", conta);
    grid->addWidget(lAviso, 6, 0, 1, 3);
    connect(lbCalendarios, &QListWidget::itemDoubleClicked, this, &TformSincronizacao::bUsarClick);
    connect(lbCalendarios, &QListWidget::currentRowChanged, this, &TformSincronizacao::Refresh);
    top->addWidget(conta);

    // The sync.
    auto* estado = new QGroupBox(QStringLiteral("Sincronização"), this);
    auto* column = new QVBoxLayout(estado);
    lCalendario = WrappedLabel("lCalendario", estado);
    bSincronizar = button("bSincronizar", QStringLiteral("Sincronizar agora"),
                          &TformSincronizacao::bSincronizarClick);
    lUltima = WrappedLabel("lUltima", estado);
    lErro = WrappedLabel("lErro", estado);
    {
        QPalette p = lErro->palette();
        p.setColor(QPalette::WindowText, QColor(160, 0, 0));
        lErro->setPalette(p);
    }
    lCertificado = WrappedLabel("lCertificado", estado);
    lCertificado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bConfiar = button("bConfiar", QStringLiteral("Confiar neste certificado"),
                      &TformSincronizacao::bConfiarClick);
    bConfirmar = button("bConfirmar", QStringLiteral("Confirmar as exclusões"),
                        &TformSincronizacao::bConfirmarClick);
    column->addWidget(lCalendario);
    column->addWidget(bSincronizar);
    column->addWidget(lUltima);
    column->addWidget(lErro);
    column->addWidget(lCertificado);
    column->addWidget(bConfiar);
    column->addWidget(bConfirmar);
    top->addWidget(estado);

    // The conflicts.
    auto* conflitos = new QGroupBox(QStringLiteral("Conflitos"), this);
    auto* conflictsColumn = new QVBoxLayout(conflitos);
    auto* scroll = new QScrollArea(conflitos);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    pConflitos = new QWidget;
    pConflitos->setObjectName(QStringLiteral("pConflitos"));
    conflictsLayout_ = new QVBoxLayout(pConflitos);
    scroll->setWidget(pConflitos);
    scroll->setMinimumHeight(120);
    conflictsColumn->addWidget(scroll);
    top->addWidget(conflitos, 1);

    auto* bottom = new QHBoxLayout;
    bImportar = button("bImportar", QStringLiteral("Importar calendário..."),
                       &TformSincronizacao::bImportarClick);
    bExportar = button("bExportar", QStringLiteral("Exportar calendário..."),
                       &TformSincronizacao::bExportarClick);
    bDesligar = button("bDesligar", QStringLiteral("Desligar a sincronização"),
                       &TformSincronizacao::bDesligarClick);
    bFechar = new TFlatButton(QStringLiteral("Fechar"), this);
    bFechar->setObjectName(QStringLiteral("bFechar"));
    bFechar->SetPointSize(9);
    bFechar->setMinimumHeight(23);
    connect(bFechar, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(bImportar);
    bottom->addWidget(bExportar);
    bottom->addStretch();
    bottom->addWidget(bDesligar);
    bottom->addWidget(bFechar);
    top->addLayout(bottom);

    resize(560, 640);

    if (TSyncAgent* a = agent()) {
        connect(a, &TSyncAgent::changed, this, &TformSincronizacao::Refresh);
        connect(a, &TSyncAgent::discovered, this, &TformSincronizacao::Discovered);
        const davsync::TConfig& c = a->Config();
        if (c.isValid()) {
            eServidor->setText(c.Account.Server.toString());
            eUsuario->setText(c.Account.User);
        }
    }
    RegisterWindow(this);
    Refresh();
}

TformSincronizacao::~TformSincronizacao() {
    UnregisterWindow(this);
}

TSyncAgent* TformSincronizacao::agent() const {
    return TSyncAgent::Instance();
}

void TformSincronizacao::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!centred_) {
        centred_ = true;
        CentreOnScreen(this);
    }
    Refresh();
}

void TformSincronizacao::closeEvent(QCloseEvent* event) {
    SecondaryWindowClosing(this);
    QWidget::closeEvent(event);
}

// ---- What the window shows -------------------------------------------------------------------

void TformSincronizacao::Refresh() {
    TSyncAgent* a = agent();
    const bool configured = a && a->Configured();
    const bool running = a && a->Running();
    const bool connecting = a && a->Connecting();

    bConectar->setEnabled(a && !connecting);
    bUsar->setEnabled(a && !connecting && !running && lbCalendarios->currentRow() >= 0);
    bCriar->setEnabled(a && !connecting && !a->Discovery().Home.isEmpty());
    bSincronizar->setEnabled(configured && !running);
    bDesligar->setEnabled(configured);

    if (!a) {
        lChaveiro->clear();
        lCalendario->setText(QStringLiteral("A sincronização não está disponível."));
        return;
    }
    QString keyring;
    if (a->PasswordSessionOnly())
        keyring = QStringLiteral("Não há um chaveiro (Secret Service) nesta sessão: a senha fica "
                                 "guardada só até o programa ser encerrado.");
    else if (!a->KeyringError().isEmpty())
        keyring = a->KeyringError();
    else if (configured && a->HasPassword())
        keyring = QStringLiteral("A senha está guardada no chaveiro do sistema.");
    lChaveiro->setText(keyring);
    lChaveiro->setVisible(!keyring.isEmpty());

    if (!configured) {
        lCalendario->setText(QStringLiteral("A sincronização está desligada. Digite o endereço do "
                                            "servidor, o usuário e a senha e clique em Conectar."));
    } else {
        const davsync::TConfig& c = a->Config();
        lCalendario->setText(QStringLiteral("Calendário: %1 (%2), usuário %3")
                                 .arg(c.CalendarName, c.Calendar.toString(), c.Account.User));
    }

    const davsync::TResult last = a->LastResult();
    if (running)
        lUltima->setText(QStringLiteral("Sincronizando..."));
    else if (configured && last.Finished.isValid())
        lUltima->setText(QStringLiteral("Última sincronização: %1 — %2")
                             .arg(WhenText(last.Finished),
                                  last.ok() ? davsync::Summary(last) : QStringLiteral("falhou")));
    else
        lUltima->setText(configured ? QStringLiteral("Ainda não sincronizado.") : QString());

    lUltima->setVisible(!lUltima->text().isEmpty());

    QString error = a->Error();
    if (error.isEmpty() && !a->Discovery().Status.ok()) error = a->Discovery().Status.Message;
    lErro->setText(error);
    lErro->setVisible(!error.isEmpty());

    const QByteArray cert = a->UntrustedCertificate();
    // 32 pairs do not fit one line: 16 on each.
    QString pairs = Fingerprint(cert);
    if (pairs.size() > 48) pairs.insert(48, QLatin1Char('\n'));
    lCertificado->setText(
        cert.isEmpty()
            ? QString()
            : QStringLiteral("Certificado: %1\nSHA-256: %2").arg(a->UntrustedSubject(), pairs));
    lCertificado->setVisible(!cert.isEmpty());
    bConfiar->setVisible(!cert.isEmpty());
    bConfirmar->setVisible(configured && !running &&
                           last.Error == davsync::ErrorKind::NeedsConfirmation);
    ListConflicts();
}

void TformSincronizacao::Discovered(const davsync::TDiscovery& discovery) {
    lbCalendarios->clear();
    const QUrl chosen = agent() ? agent()->Config().Calendar : QUrl();
    for (const davsync::TCalendar& c : discovery.Calendars) {
        auto* item = new QListWidgetItem(QStringLiteral("%1 — %2").arg(c.Name, c.Url.toString()),
                                         lbCalendarios);
        item->setData(Qt::UserRole, c.Url);
        item->setData(Qt::UserRole + 1, c.Name);
        if (c.Url == chosen) lbCalendarios->setCurrentItem(item);
    }
    if (lbCalendarios->currentRow() < 0 && lbCalendarios->count() == 1)
        lbCalendarios->setCurrentRow(0);
    if (discovery.Status.ok())
        lAviso->setText(discovery.Calendars.empty()
                            ? QStringLiteral("Nenhum calendário encontrado: clique em \"Criar "
                                             "calendário Lembretes\".")
                            : QStringLiteral("Escolha o calendário e clique em \"Usar este "
                                             "calendário\"."));
    else
        lAviso->clear();
    Refresh();
}

void TformSincronizacao::ListConflicts() {
    while (QLayoutItem* item = conflictsLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const std::vector<davsync::TConflict> open = agent() && agent()->Configured()
                                                     ? davsync::OpenConflicts()
                                                     : std::vector<davsync::TConflict>();
    if (open.empty()) {
        auto* none = new QLabel(QStringLiteral("Nenhum conflito."), pConflitos);
        none->setObjectName(QStringLiteral("lSemConflitos"));
        conflictsLayout_->addWidget(none);
    }
    for (const davsync::TConflict& c : open) {
        auto* frame = new QFrame(pConflitos);
        frame->setObjectName(QStringLiteral("pConflito"));
        frame->setProperty("uid", c.Uid);
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        auto* grid = new QGridLayout(frame);
        auto side = [&](int col, const QString& title, const TLembrete& r, const char* name,
                        davsync::Keep keep) {
            auto* caption = new QLabel(title, frame);
            QFont bold = caption->font();
            bold.setBold(true);
            caption->setFont(bold);
            auto* text = WrappedLabel(col == 0 ? "lServidor" : "lAqui", frame);
            text->setText(ReminderText(r));
            auto* b = new TFlatButton(QStringLiteral("Manter este"), frame);
            b->setObjectName(QLatin1String(name));
            b->SetPointSize(9);
            connect(b, &QPushButton::clicked, this, [this, c, keep] { Resolve(c, keep); });
            grid->addWidget(caption, 0, col);
            grid->addWidget(text, 1, col);
            grid->addWidget(b, 2, col);
        };
        side(0, QStringLiteral("No servidor"), c.Server, "bManterServidor", davsync::Keep::Server);
        TLembrete ours = c.Ours;
        if (ours.Text.startsWith(davsync::ConflictPrefix))
            ours.Text = ours.Text.mid(davsync::ConflictPrefix.size());
        side(1, QStringLiteral("Neste computador"), ours, "bManterAqui", davsync::Keep::Ours);
        auto* both = new TFlatButton(QStringLiteral("Manter os dois"), frame);
        both->setObjectName(QStringLiteral("bManterDois"));
        both->SetPointSize(9);
        connect(both, &QPushButton::clicked, this, [this, c] { Resolve(c, davsync::Keep::Both); });
        grid->addWidget(both, 3, 0, 1, 2);
        conflictsLayout_->addWidget(frame);
    }
    conflictsLayout_->addStretch();
}

// ---- Handlers ------------------------------------------------------------------------------

void TformSincronizacao::bConectarClick() {
    TSyncAgent* a = agent();
    if (!a) return;
    QString address = eServidor->text().trimmed();
    if (!address.isEmpty() && !address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("https://"));
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        lAviso->setText(QStringLiteral("Digite o endereço do servidor, por exemplo "
                                       "https://servidor.exemplo/dav/."));
        return;
    }
    if (eUsuario->text().trimmed().isEmpty() || eSenha->text().isEmpty()) {
        lAviso->setText(QStringLiteral("Digite o usuário e a senha."));
        return;
    }
    eServidor->setText(url.toString());
    lbCalendarios->clear();
    lAviso->setText(QStringLiteral("Procurando os calendários..."));
    a->Connect(url, eUsuario->text().trimmed(), eSenha->text());
}

void TformSincronizacao::bCriarClick() {
    if (TSyncAgent* a = agent()) {
        lAviso->setText(QStringLiteral("Criando o calendário Lembretes..."));
        a->CreateCalendar();
    }
}

void TformSincronizacao::bUsarClick() {
    TSyncAgent* a = agent();
    QListWidgetItem* item = lbCalendarios->currentItem();
    if (!a || !item) return;
    davsync::TCalendar calendar;
    calendar.Url = item->data(Qt::UserRole).toUrl();
    calendar.Name = item->data(Qt::UserRole + 1).toString();
    QString error;
    if (!a->ChooseCalendar(calendar, &error)) {
        lAviso->setText(error);
        return;
    }
    eSenha->clear();
    lAviso->setText(QStringLiteral("Sincronizando com %1.").arg(calendar.Name));
    Refresh();
}

void TformSincronizacao::bSincronizarClick() {
    TSyncAgent* a = agent();
    if (!a || !a->Configured()) return;
    // A password typed here is the new one (after "Usuário ou senha incorretos.").
    if (!eSenha->text().isEmpty()) {
        a->UsePassword(eSenha->text());
        eSenha->clear();
    } else {
        a->SyncNow();
    }
    Refresh();
}

void TformSincronizacao::bConfiarClick() {
    TSyncAgent* a = agent();
    if (!a || a->UntrustedCertificate().isEmpty()) return;
    const QString question =
        QStringLiteral("Confie neste certificado só se a impressão digital abaixo for a do seu "
                       "servidor.\n\nSHA-256: %1\n\nConfiar neste certificado?")
            .arg(Fingerprint(a->UntrustedCertificate()));
    QPointer<TformSincronizacao> self(this);
    if (!AskYes(this, question) || !self) return;
    a->TrustCertificate();
}

void TformSincronizacao::bConfirmarClick() {
    TSyncAgent* a = agent();
    if (!a) return;
    const davsync::TResult last = a->LastResult();
    const QString question =
        QStringLiteral("%1\n\nLembretes a excluir neste computador: %2. Itens a excluir no "
                       "servidor: %3.\nConfirma as exclusões?")
            .arg(last.Message)
            .arg(last.HeldServerDeletions)
            .arg(last.HeldLocalDeletions);
    QPointer<TformSincronizacao> self(this);
    if (!AskYes(this, question) || !self) return;
    a->SyncNow(true);
}

void TformSincronizacao::bDesligarClick() {
    TSyncAgent* a = agent();
    if (!a || !a->Configured()) return;
    QPointer<TformSincronizacao> self(this);
    if (!AskYes(this, QStringLiteral("Desligar a sincronização? Os lembretes deste computador "
                                     "continuam todos aqui; o calendário no servidor não muda.")) ||
        !self)
        return;
    a->TurnOff();
    eSenha->clear();
    lbCalendarios->clear();
    lAviso->clear();
    Refresh();
}

void TformSincronizacao::bImportarClick() {
    const QString path = Ask(this, false, QStringLiteral("Importar calendário"));
    if (!path.isEmpty()) RunCommand("importar", path);
}

void TformSincronizacao::bExportarClick() {
    const QString path = Ask(this, true, QStringLiteral("Exportar calendário"));
    if (!path.isEmpty()) RunCommand("exportar", path);
}

// The command line's own import and export, with its answer shown as it would be printed.
void TformSincronizacao::RunCommand(const QByteArray& verb, const QString& path) {
    if (busy_) return;
    QPointer<TformSincronizacao> self(this);
    if (!StoreFreeNowOrLater(this, [this, verb, path] { RunCommand(verb, path); })) return;
    busy_ = true;
    const remote::TAnswer answer = cmd::RunRequest({verb, QFile::encodeName(path)});
    if (!self) return;
    busy_ = false;
    Box(this, QString::fromUtf8(answer.Text).trimmed(),
        platform::MB_OK |
            (answer.Code == cmd::ExitOk ? platform::MB_ICONINFORMATION : platform::MB_ICONERROR));
}

void TformSincronizacao::Resolve(const davsync::TConflict& conflict, davsync::Keep keep) {
    TSyncAgent* a = agent();
    if (!a) return;
    QString error;
    if (!a->ResolveConflict(conflict, keep, &error) && !error.isEmpty())
        Box(this, error, platform::MB_OK | platform::MB_ICONERROR);
}
