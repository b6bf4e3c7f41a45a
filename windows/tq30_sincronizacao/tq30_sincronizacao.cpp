/*
 * Shows the state of the CalDAV synchronisation and turns the user's choices into calls on the
 * sync agent: account, calendar, held deletions and conflicts. The window keeps little state
 * itself: the agent's changed signal leads to Refresh, which works out texts, visibility and
 * enabled buttons afresh from the agent. A calendar search started by bConectarClick comes back
 * through Discovered, which fills the list that bUsarClick reads. The agent can be absent, so code
 * that uses it tests for null first or is reached only after such a test. Import and export bypass
 * the agent and run the command line's own code.
 */
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include "cmd/tq30_cmd.h"
#include "controls/accessible.h"
#include "controls/artwork.h"
#include "controls/flatbutton.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "shell/tq30_shell.h"
#include "sync/address.h"
#include "sync/agent/syncagent.h"
#include "sync/dav.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <tuple>

namespace {

// Shared by the window's background and the veil of a disabled TSyncButton: the two must stay the
// same colour for the button to fade into the window.
const QColor Paper(236, 223, 188);

// One for the whole process, not one per window. While it is empty, Ask shows the real file
// dialogs.
TformSincronizacao::FileChooser fileChooser;

// An empty result means the user cancelled, and the callers then do nothing. Only saving suggests
// a file name; opening starts in the home directory.
QString Ask(QWidget* owner, bool save, const QString& caption) {
    if (fileChooser) return fileChooser(save, caption);
    const QString filter = QStringLiteral("Calendários (*.ics);;Todos os arquivos (*)");
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return save ? QFileDialog::getSaveFileName(owner, caption,
                                               home + QStringLiteral("/lembretes.ics"), filter)
                : QFileDialog::getOpenFileName(owner, caption, home, filter);
}

// The box is modal, and events can run while it is up, so a caller that goes on using its window
// afterwards has to check that the window still exists.
int Box(QWidget* owner, const QString& text, unsigned flags) {
    return platform::MessageBox(owner, text, platform::ApplicationTitle(),
                                flags | platform::MB_TASKMODAL);
}

// "No" is the default button, so a stray Enter does not confirm. Any answer other than IDYES
// counts as a refusal.
bool AskYes(QWidget* owner, const QString& text) {
    return Box(owner, text,
               platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) ==
           platform::IDYES;
}

QString WhenText(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Line ends become a bare line feed so that ListConflicts can split the text without a carriage
// return left on each line. A time text of 0930 becomes 09:30 by the colon put in at position 2. A
// repeat value outside the table falls back to its first name. All four values go into one arg
// call, so a "%1" typed in a reminder stays as typed.
QString ReminderText(const TLembrete& r) {
    QString text = platform::FromAnsi(r.Text);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return QStringLiteral("%1 %2 (%3)\n%4")
        .arg(DateToText(r.DateTime), TimeToText(r.DateTime).insert(2, QLatin1Char(':')),
             platform::FromAnsi(RepeatNames[r.Repeat < RepeatCount ? r.Repeat : 0]), text);
}

// The flat button, washed out with the paper colour while disabled: the common disabled face
// is darker than the enabled one, and here it read as a button one could press.
class TSyncButton : public TFlatButton {
public:
    using TFlatButton::TFlatButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The common face is painted first and the veil goes over it: at alpha 170 of 255, about
        // two thirds of what is seen is the paper colour and the caption still shows through.
        TFlatButton::paintEvent(event);
        if (isEnabled()) return;
        QPainter p(this);
        QColor veil = Paper;
        veil.setAlpha(170);
        p.fillRect(rect(), veil);
    }
};

// The accessible name drops the '&' that marks the shortcut letter, which a screen reader might
// otherwise read out. The button belongs to its parent; connecting it is left to the caller.
TSyncButton* NewButton(const char* name, const QString& caption, QWidget* parent) {
    auto* b = new TSyncButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    b->SetPointSize(9);
    b->setMinimumHeight(23);
    return b;
}

constexpr int MaxConflictLines = 6; // of each side's text in a conflict's pane

// A result line takes its new text; a changed one is announced once, once it shows. An empty
// line is hidden where `hideEmpty`.
void ShowResult(QLabel* label, const QString& text, bool hideEmpty = false) {
    // Both flags have to be taken before the label is touched: after setText the texts are equal,
    // and after setVisible the label is no longer hidden. With the same text again, nothing is
    // announced, so Refresh can call this as often as it likes.
    const bool changed = label->text() != text;
    // A line that comes to show is announced by its showing (Qt tells it): only once.
    const bool appears = hideEmpty && label->isHidden() && !text.isEmpty();
    label->setText(text);
    if (hideEmpty) label->setVisible(!text.isEmpty());
    if (changed && !appears) accessible::SayStatus(label);
}

// Plain text is set explicitly because these labels show reminder texts and strings from the
// server: a "<b>" in one of them must appear as characters, not as formatting.
QLabel* WrappedLabel(const char* name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

// Takes effect for every window of this kind, at the next import or export. An empty function
// brings the file dialogs back.
void TformSincronizacao::SetFileChooser(FileChooser chooser) {
    fileChooser = std::move(chooser);
}

// Turns hexadecimal digits into upper-case pairs: "ab12cd" gives "AB:12:CD". Empty input gives an
// empty text, and an odd last digit is left out.
QString TformSincronizacao::Fingerprint(const QByteArray& hex) {
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2)).toUpper();
    return pairs.join(QLatin1Char(':'));
}

// Builds the widgets from top to bottom, then connects the agent, and calls Refresh last, since
// Refresh touches nearly every widget created here.
TformSincronizacao::TformSincronizacao(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("formSincronizacao"));
    // Closing destroys the object. Handlers that ask a question therefore hold a QPointer to the
    // window and test it before using any member again.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Sincronização"));
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, Paper);
        p.setColor(QPalette::WindowText, Qt::black);
        setPalette(p);
        setAutoFillBackground(true);
    }
    // Captures nothing, so the window and the handler come in as arguments. The handlers take no
    // argument; the checked state that clicked carries is dropped.
    auto button = [](const char* name, const QString& caption, QWidget* parent,
                     TformSincronizacao* self, void (TformSincronizacao::*handler)()) {
        TSyncButton* b = NewButton(name, caption, parent);
        connect(b, &QPushButton::clicked, self, handler);
        return b;
    };
    auto* top = new QVBoxLayout(this);
    // Everything but the bottom row scrolls: the window fits a 600-pixel-high screen.
    sbConteudo = new QScrollArea(this);
    sbConteudo->setObjectName(QStringLiteral("sbConteudo"));
    sbConteudo->setWidgetResizable(true);
    sbConteudo->setFrameShape(QFrame::NoFrame);
    // Without this, Tab could stop on the scroll area itself, which is not in the order ChainTabs
    // lays down.
    sbConteudo->setFocusPolicy(Qt::NoFocus);
    // Created without a parent: setWidget below hands it over to the scroll area, which then owns
    // it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pConteudo"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    sbConteudo->setWidget(content);
    top->addWidget(sbConteudo, 1);
    // The fields start as children of the content and are moved into the account's group box in
    // the loop below.
    auto field = [content](const char* name) {
        auto* e = new QLineEdit(content);
        e->setObjectName(QLatin1String(name));
        return e;
    };

    // The account.
    auto* conta = new QGroupBox(QStringLiteral("Servidor CalDAV"), content);
    auto* grid = new QGridLayout(conta);
    eServidor = field("eServidor");
    eServidor->setPlaceholderText(QStringLiteral("https://servidor.exemplo/dav/"));
    eServidor->setAccessibleName(QStringLiteral("Endereço do servidor"));
    eUsuario = field("eUsuario");
    eUsuario->setAccessibleName(QStringLiteral("Usuário"));
    eSenha = field("eSenha");
    eSenha->setAccessibleName(QStringLiteral("Senha"));
    eSenha->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {eServidor, eUsuario, eSenha}) {
        e->setParent(conta);
        connect(e, &QLineEdit::returnPressed, this, &TformSincronizacao::EnterInFields);
    }
    bConectar = button("bConectar", QStringLiteral("Conectar"), conta, this,
                       &TformSincronizacao::bConectarClick);
    // The buddy is what makes the letter after '&' in a label move the focus to its field, as
    // Alt+S does for the password.
    auto buddy = [conta](const QString& text, QWidget* of) {
        auto* l = new QLabel(text, conta);
        l->setBuddy(of);
        return l;
    };
    grid->addWidget(buddy(QStringLiteral("&Endereço:"), eServidor), 0, 0);
    grid->addWidget(eServidor, 0, 1, 1, 2);
    grid->addWidget(buddy(QStringLiteral("&Usuário:"), eUsuario), 1, 0);
    grid->addWidget(eUsuario, 1, 1, 1, 2);
    grid->addWidget(buddy(QStringLiteral("&Senha:"), eSenha), 2, 0);
    grid->addWidget(eSenha, 2, 1);
    grid->addWidget(bConectar, 2, 2);
    lChaveiro = WrappedLabel("lChaveiro", conta);
    grid->addWidget(lChaveiro, 3, 0, 1, 3);
    lbCalendarios = new QListWidget(conta);
    lbCalendarios->setObjectName(QStringLiteral("lbCalendarios"));
    lbCalendarios->setAccessibleName(QStringLiteral("Calendários"));
    lbCalendarios->setMaximumHeight(90);
    // The list gets key presses before this window does; the filter lets eventFilter catch Enter
    // there.
    lbCalendarios->installEventFilter(this);
    grid->addWidget(lbCalendarios, 4, 0, 1, 3);
    auto* calendarButtons = new QHBoxLayout;
    bUsar = button("bUsar", QStringLiteral("Usar este calendário"), conta, this,
                   &TformSincronizacao::bUsarClick);
    bCriar = button("bCriar", QStringLiteral("Criar calendário Lembretes"), conta, this,
                    &TformSincronizacao::bCriarClick);
    calendarButtons->addWidget(bUsar);
    calendarButtons->addWidget(bCriar);
    grid->addLayout(calendarButtons, 5, 0, 1, 3);
    lAviso = WrappedLabel("lAviso", conta);
    accessible::MakeStatus(lAviso);
    grid->addWidget(lAviso, 6, 0, 1, 3);
    connect(lbCalendarios, &QListWidget::itemDoubleClicked, this, &TformSincronizacao::bUsarClick);
    // Whether bUsar can be pressed depends on there being a current row, so each change of row has
    // to go through Refresh. Filling or clearing the list in code can bring Refresh about in the
    // same way.
    connect(lbCalendarios, &QListWidget::currentRowChanged, this, &TformSincronizacao::Refresh);
    column->addWidget(conta);

    // The sync.
    auto* estado = new QGroupBox(QStringLiteral("Sincronização"), content);
    auto* rows = new QVBoxLayout(estado);
    lCalendario = WrappedLabel("lCalendario", estado);
    bSincronizar = button("bSincronizar", QStringLiteral("Sincronizar agora"), estado, this,
                          &TformSincronizacao::bSincronizarClick);
    lUltima = WrappedLabel("lUltima", estado);
    lErro = WrappedLabel("lErro", estado);
    accessible::MakeStatus(lUltima);
    accessible::MakeStatus(lErro);
    {
        QPalette p = lErro->palette();
        p.setColor(QPalette::WindowText, QColor(160, 0, 0));
        lErro->setPalette(p);
    }
    lCertificado = WrappedLabel("lCertificado", estado);
    // Lets the user select and copy the fingerprint, to compare it with the one the server's owner
    // gives.
    lCertificado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bConfiar = button("bConfiar", QStringLiteral("Confiar neste certificado"), estado, this,
                      &TformSincronizacao::bConfiarClick);
    lExclusoes = WrappedLabel("lExclusoes", estado);
    bConfirmar = button("bConfirmar", QStringLiteral("Excluir também"), estado, this,
                        &TformSincronizacao::bConfirmarClick);
    bDevolver = button("bDevolver", QStringLiteral("Devolver"), estado, this,
                       &TformSincronizacao::bDevolverClick);
    auto* heldButtons = new QHBoxLayout;
    heldButtons->addWidget(bConfirmar);
    heldButtons->addWidget(bDevolver);
    rows->addWidget(lCalendario);
    rows->addWidget(bSincronizar);
    rows->addWidget(lUltima);
    rows->addWidget(lErro);
    rows->addWidget(lCertificado);
    rows->addWidget(bConfiar);
    rows->addWidget(lExclusoes);
    rows->addLayout(heldButtons);
    column->addWidget(estado);

    // The conflicts: each with its three choices in one row under the two versions.
    auto* conflitos = new QGroupBox(QStringLiteral("Conflitos"), content);
    auto* conflictsColumn = new QVBoxLayout(conflitos);
    lConflitos = WrappedLabel("lConflitos", conflitos);
    conflictsColumn->addWidget(lConflitos);
    pConflitos = new QWidget(conflitos);
    pConflitos->setObjectName(QStringLiteral("pConflitos"));
    // Stays empty here. ListConflicts fills it with one frame per conflict and empties it before
    // building again.
    conflictsLayout_ = new QVBoxLayout(pConflitos);
    conflictsLayout_->setContentsMargins(0, 0, 0, 0);
    conflictsColumn->addWidget(pConflitos);
    column->addWidget(conflitos);
    column->addStretch(1);

    auto* bottom = new QHBoxLayout;
    // The bottom row has the window as parent, not the scrolled content, so it stays in view
    // however far the content is scrolled.
    bImportar = button("bImportar", QStringLiteral("Importar calendário..."), this, this,
                       &TformSincronizacao::bImportarClick);
    bExportar = button("bExportar", QStringLiteral("Exportar calendário..."), this, this,
                       &TformSincronizacao::bExportarClick);
    bDesligar = button("bDesligar", QStringLiteral("Desligar a sincronização"), this, this,
                       &TformSincronizacao::bDesligarClick);
    bFechar = NewButton("bFechar", QStringLiteral("Fechar"), this);
    connect(bFechar, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(bImportar);
    bottom->addWidget(bExportar);
    bottom->addStretch();
    bottom->addWidget(bDesligar);
    bottom->addWidget(bFechar);
    top->addLayout(bottom);

    FitScreen();

    if (TSyncAgent* a = agent()) {
        connect(a, &TSyncAgent::changed, this, &TformSincronizacao::Refresh);
        connect(a, &TSyncAgent::discovered, this, &TformSincronizacao::Discovered);
        const davsync::TConfig& c = a->Config();
        // Only the address and the user are filled in. The password field stays empty on purpose:
        // bSincronizarClick and EnterInFields take any text in it as a newly typed password.
        if (c.isValid()) {
            eServidor->setText(c.Account.Server.toString());
            eUsuario->setText(c.Account.User);
        }
    }
    // Paired with UnregisterWindow in the destructor, so the registration lasts exactly as long as
    // the object.
    RegisterWindow(this);
    Refresh();
}

TformSincronizacao::~TformSincronizacao() {
    UnregisterWindow(this);
}

// Asked for at each use instead of being kept in a member. It can be null, which Refresh shows as
// synchronisation not being available.
TSyncAgent* TformSincronizacao::agent() const {
    return TSyncAgent::Instance();
}

// 560 x 640 where there is room; within the screen (less a panel and the title bar) where
// there is not, the content scrolling inside.
void TformSincronizacao::FitScreen() {
    // The outer min caps the wished size and the inner max keeps a floor of 320 x 240. A screen of
    // 1024 x 600 gives a window of 560 x 520 with a minimum of 420 x 300; one of 400 x 300 gives
    // 380 x 240, and the minimum shrinks to the same, so it never exceeds the size asked for.
    const QSize screen = ReminderScreenSize();
    const int width = std::min(560, std::max(320, screen.width() - 20));
    const int height = std::min(640, std::max(240, screen.height() - 80));
    setMinimumSize(std::min(420, width), std::min(300, height));
    resize(width, height);
}

void TformSincronizacao::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing centres the window; later ones leave it where the user moved it.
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

// Esc closes, as in every other window of the program.
void TformSincronizacao::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Enter on a listed calendar uses it.
bool TformSincronizacao::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps Enter from the list itself, also when bUsar is disabled and nothing is
    // done. With no current item the key goes on its usual way.
    if (watched == lbCalendarios && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && lbCalendarios->currentItem()) {
            if (bUsar->isEnabled()) bUsarClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Enter in a field: a new password for the account in use syncs with it; anything else
// connects.
void TformSincronizacao::EnterInFields() {
    // Compares what would be used, not what was typed: the completed address and the trimmed user,
    // so an address typed without its scheme still matches the account in use. An empty password
    // leads to bConectarClick, which then asks for the user and the password.
    TSyncAgent* a = agent();
    if (!a) return;
    const davsync::TAddress address = davsync::CompleteAddress(eServidor->text());
    if (a->Configured() && !eSenha->text().isEmpty() && address.Url == a->Config().Account.Server &&
        eUsuario->text().trimmed() == a->Config().Account.User)
        bSincronizarClick();
    else
        bConectarClick();
}

// ---- What the window shows -------------------------------------------------------------------

QString TformSincronizacao::LastRunText() const {
    // Needs an agent: Refresh calls this only after its null check. The states are tested from the
    // most to the least immediate, and Preparing goes before Running because its text says more
    // when both hold. An empty result hides the line.
    TSyncAgent* a = agent();
    const davsync::TResult last = a->LastResult();
    if (a->Preparing())
        return QStringLiteral("Sincronizando... O servidor está preparando a resposta (com muitos "
                              "itens, pode levar alguns minutos).");
    if (a->Running()) return QStringLiteral("Sincronizando...");
    if (!a->Configured()) return {};
    // An invalid finishing time stands for no run having ended yet, so it must be ruled out before
    // any text below formats it.
    if (!last.Finished.isValid()) return QStringLiteral("Ainda não sincronizado.");
    if (last.ok())
        return QStringLiteral("Última sincronização: %1 — %2")
            .arg(WhenText(last.Finished), davsync::Summary(last));
    // Everything but the refused items went through: the counts here, the refusals below.
    if (last.Error == davsync::ErrorKind::Refused)
        return QStringLiteral("Última sincronização: %1 — %2")
            .arg(WhenText(last.Finished), davsync::Counts(last));
    // A failure beside the last run that went well.
    const QDateTime good = a->LastGoodRun();
    // The day of the last good run is kept in view beside the failure. With a good run at 08:00
    // and a failed one at 09:00, the line gives 08:00 as the last synchronisation and 09:00 as the
    // attempt not completed.
    return good.isValid()
               ? QStringLiteral("Última sincronização: %1. A tentativa de %2 não foi concluída.")
                     .arg(WhenText(good), WhenText(last.Finished))
               : QStringLiteral("Ainda não houve uma sincronização completa; a tentativa de %1 "
                                "não foi concluída.")
                     .arg(WhenText(last.Finished));
}

// Picks one message, the first that applies: a missing password, a failed calendar search, refused
// items, then the agent's own error. Like LastRunText, it needs an agent, and an empty result
// hides the line.
QString TformSincronizacao::ErrorText() const {
    TSyncAgent* a = agent();
    // The next action has started: its own answer will come.
    if (a->Running() || a->Connecting()) return {};
    const davsync::TResult last = a->LastResult();
    if (a->NeedsPassword() && last.Error == davsync::ErrorKind::Auth)
        return QStringLiteral("Falta a senha: digite-a em \"Senha\" e clique em \"Sincronizar "
                              "agora\".");
    // The calendar search comes before the sync's own error, and its advice names "Conectar"
    // because that button repeats a search, while "Sincronizar agora" repeats a run.
    const davsync::TResult& found = a->Discovery().Status;
    if (!found.ok()) {
        if (found.Error == davsync::ErrorKind::Auth)
            return found.Message + QStringLiteral(" Confira o usuário e a senha e clique em "
                                                  "\"Conectar\".");
        return found.Message;
    }
    const QString error = a->Error();
    // The refusals of the last run stay in view after a restart, until a run goes through.
    if (error.isEmpty() && a->Configured() && last.Error == davsync::ErrorKind::Refused)
        return last.Message;
    // Without a calendar in use the last run's result no longer says what to do next, so the
    // agent's message is passed on without advice.
    if (error.isEmpty() || !a->Configured()) return error;
    switch (last.Error) {
    case davsync::ErrorKind::NeedsConfirmation:
        return {}; // said beside its two buttons
    case davsync::ErrorKind::Auth:
        // A refused password (a refused calendar says its own next step).
        if (!error.startsWith(QStringLiteral("Usuário ou senha"))) return error;
        // Reached only by a message that begins with "Usuário ou senha". The test is on the
        // wording, so a change to that text in the agent has to be made in the test too, or this
        // advice is no longer added.
        return error + QStringLiteral(" Digite a senha certa em \"Senha\" e clique em "
                                      "\"Sincronizar agora\".");
    default:
        return error;
    }
}

// Can be called at any time and as often as wanted: it reads the agent's state and starts no
// action there. Enabled states come first, then the texts and what is hidden, then the conflicts;
// the focus is repaired last, when it is known which widgets are still usable.
void TformSincronizacao::Refresh() {
    TSyncAgent* a = agent();
    const bool configured = a && a->Configured();
    const bool running = a && a->Running();
    const bool connecting = a && a->Connecting();
    // A button that goes disabled under the user's focus must not send it somewhere unseen.
    QPointer<QWidget> focused = QApplication::focusWidget();
    // Focus in another window is left alone: a background run that ends must not pull the user
    // over here.
    if (focused && focused->window() != this) focused = nullptr;

    // Null as long as the agent knows no such calendar. The same button then offers to create one,
    // and otherwise to use the one found; it is disabled once that calendar is in use.
    const davsync::TCalendar* reminders = a ? a->Reminders() : nullptr;
    const bool remindersInUse = reminders && configured && reminders->Url == a->Config().Calendar;
    bConectar->setEnabled(a != nullptr);
    bUsar->setEnabled(a && !connecting && !running && lbCalendarios->currentRow() >= 0);
    bCriar->setText(reminders ? QStringLiteral("Usar o calendário Lembretes")
                              : QStringLiteral("Criar calendário Lembretes"));
    bCriar->setAccessibleName(bCriar->text());
    // Creating needs the home address that a search brings, while using a calendar already found
    // does not.
    bCriar->setEnabled(a && !connecting && !running && !remindersInUse &&
                       (reminders || !a->Discovery().Home.isEmpty()));
    // Also while a run is under way: another one follows it.
    bSincronizar->setEnabled(configured);
    bDesligar->setEnabled(configured);

    // Everything below reads the agent, LastRunText and ErrorText included, so without one the
    // method ends here, after the buttons above have been disabled.
    if (!a) {
        lChaveiro->clear();
        lCalendario->setText(QStringLiteral("A sincronização não está disponível."));
        return;
    }
    // From the gravest case to the plainest: no keyring answers, the keyring gave an error, the
    // password is stored. If none applies the text stays empty and the line is hidden.
    QString keyring;
    if (a->PasswordSessionOnly())
        keyring = QStringLiteral("Não há um chaveiro do sistema que responda nesta sessão: a "
                                 "senha fica guardada só até o programa ser encerrado, e depois "
                                 "terá de ser digitada de novo. Para guardá-la, abra o chaveiro "
                                 "do sistema (por exemplo, o Chaveiro do GNOME ou a Carteira do "
                                 "KDE), digite a senha e clique em \"Conectar\" de novo.");
    else if (!a->KeyringError().isEmpty())
        keyring = a->KeyringError() +
                  QStringLiteral(" A senha fica guardada só até o programa ser encerrado.");
    else if (configured && a->HasPassword())
        keyring = QStringLiteral("A senha está guardada no chaveiro do sistema.");
    lChaveiro->setText(keyring);
    lChaveiro->setVisible(!keyring.isEmpty());

    if (!configured) {
        lCalendario->setText(QStringLiteral("A sincronização está desligada. Digite o endereço do "
                                            "servidor, o usuário e a senha e clique em Conectar."));
    } else {
        const davsync::TConfig& c = a->Config();
        // The values go into one arg call because an address can hold escapes such as %20, which a
        // further chained arg could take for a place marker.
        lCalendario->setText(QStringLiteral("Calendário: %1 (%2), usuário %3")
                                 .arg(c.CalendarName, c.Calendar.toString(), c.Account.User));
    }

    ShowResult(lUltima, LastRunText(), true);
    ShowResult(lErro, ErrorText(), true);

    const QByteArray cert = a->UntrustedCertificate();
    // 32 pairs do not fit one line: 16 on each.
    QString pairs = Fingerprint(cert);
    // Sixteen pairs with a colon after each take 16 x 3 = 48 characters, so the break falls right
    // after the sixteenth colon. A SHA-256 text of 95 characters splits into 48 and 47; sixteen
    // pairs or fewer, at most 47 characters, stay on one line.
    if (pairs.size() > 48) pairs.insert(48, QLatin1Char('\n'));
    lCertificado->setText(
        cert.isEmpty()
            ? QString()
            : QStringLiteral("Certificado: %1\nSHA-256: %2").arg(a->UntrustedSubject(), pairs));
    lCertificado->setVisible(!cert.isEmpty());
    bConfiar->setVisible(!cert.isEmpty());

    const davsync::TResult last = a->LastResult();
    // During a new run the counts of the previous one are out of date, so the question and its two
    // buttons go away until the run has ended.
    const bool held = configured && !running && last.Error == davsync::ErrorKind::NeedsConfirmation;
    lExclusoes->setText(
        held ? QStringLiteral("A última sincronização parou sem excluir nada: %1 lembrete(s) "
                              "deste computador não estão mais no servidor, e %2 lembrete(s) "
                              "excluído(s) aqui continuam no servidor. \"Excluir também\" exclui "
                              "os dois grupos dos dois lados; \"Devolver\" põe de volta no "
                              "servidor os que ele perdeu e traz de volta os excluídos aqui.")
                   .arg(last.HeldServerDeletions)
                   .arg(last.HeldLocalDeletions)
             : QString());
    lExclusoes->setVisible(held);
    bConfirmar->setVisible(held);
    bDevolver->setVisible(held);
    // Comes before the focus check because it can hide the very conflict button the user was on.
    ListConflicts();

    // Takes the first usable widget of the three. After "Excluir também" has been hidden, for
    // example, the focus goes to "Sincronizar agora" if it is enabled. In a window not yet shown
    // none of them is visible, and the focus stays as it is.
    if (focused && (!focused->isEnabled() || !focused->isVisible())) {
        for (QWidget* next : std::initializer_list<QWidget*>{bSincronizar, bUsar, eServidor})
            if (next->isEnabled() && next->isVisible()) {
                next->setFocus(Qt::OtherFocusReason);
                break;
            }
    }
}

// Replaces the whole list with what the search found, and selects the calendar in use if it is
// among them.
void TformSincronizacao::Discovered(const davsync::TDiscovery& discovery) {
    lbCalendarios->clear();
    const QUrl chosen = agent() ? agent()->Config().Calendar : QUrl();
    for (const davsync::TCalendar& c : discovery.Calendars) {
        auto* item = new QListWidgetItem(QStringLiteral("%1 — %2").arg(c.Name, c.Url.toString()),
                                         lbCalendarios);
        // Address and name are kept as data of the item, so bUsarClick need not take the displayed
        // text apart.
        item->setData(Qt::UserRole, c.Url);
        item->setData(Qt::UserRole + 1, c.Name);
        if (c.Url == chosen) lbCalendarios->setCurrentItem(item);
    }
    // A lone calendar is selected at once, so Enter or bUsar works straight away. With several and
    // none in use, nothing is selected and the choice is left to the user.
    if (lbCalendarios->currentRow() < 0 && lbCalendarios->count() == 1)
        lbCalendarios->setCurrentRow(0);
    const davsync::TCalendar* reminders = agent() ? agent()->Reminders() : nullptr;
    // A failure is told by ErrorText in the error line, so this one is only emptied, with no
    // announcement.
    if (!discovery.Status.ok())
        lAviso->clear();
    else if (creating_ && reminders && chosen == reminders->Url)
        ShowResult(lAviso, QStringLiteral("O calendário Lembretes está em uso."));
    else if (discovery.Calendars.empty())
        ShowResult(lAviso, QStringLiteral("Nenhum calendário encontrado: clique em \"Criar "
                                          "calendário Lembretes\"."));
    else
        ShowResult(lAviso, QStringLiteral("Escolha o calendário e clique em \"Usar este "
                                          "calendário\" (ou tecle Enter na lista)."));
    // Spent by the first answer, whatever it was: a later plain search must not report that the
    // Lembretes calendar was taken into use.
    creating_ = false;
    Refresh();
}

// Has to run after each rebuild of the conflicts, as the new buttons would otherwise come at the
// end of the Tab order instead of between the held deletions and the bottom row.
void TformSincronizacao::ChainTabs(const QList<QWidget*>& conflictButtons) {
    QList<QWidget*> chain{eServidor, eUsuario,     eSenha,   bConectar,  lbCalendarios, bUsar,
                          bCriar,    bSincronizar, bConfiar, bConfirmar, bDevolver};
    chain += conflictButtons;
    chain += {bImportar, bExportar, bDesligar, bFechar};
    // Each call links one pair, so a chain of n widgets takes n - 1 calls, and they must go from
    // first to last because each builds on the one before.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        setTabOrder(chain[i], chain[i + 1]);
}

void TformSincronizacao::ListConflicts() {
    const std::vector<davsync::TConflict> open = agent() && agent()->Configured()
                                                     ? davsync::OpenConflicts()
                                                     : std::vector<davsync::TConflict>();
    // Built again only when they changed: the focus stays on a choice the user is at.
    QByteArrayList key;
    // Two entries for each conflict, the server's version and then ours, so a change on either
    // side alters the key. Seventeen significant digits tell any two different double values
    // apart, so even the smallest change of time is noticed.
    for (const davsync::TConflict& c : open)
        for (const TLembrete& r : {c.Server, c.Ours})
            key << c.Uid + ' ' + QByteArray::number(r.DateTime, 'g', 17) + ' ' +
                       QByteArray::number(r.Repeat) + ' ' + r.Text;
    // With no conflicts the key is empty, just as it is before the first call. The flag lets that
    // first call through, without which "Nenhum conflito." would never be shown.
    if (conflictsShown_ && key == conflictsKey_) return;
    conflictsShown_ = true;
    conflictsKey_ = key;
    // takeAt hands over the layout item, which is deleted here, but not the widget inside it. The
    // widget is hidden at once and deleted later, because this can run from within a click on one
    // of its own buttons.
    while (QLayoutItem* item = conflictsLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    lConflitos->setText(
        open.empty() ? QStringLiteral("Nenhum conflito.")
                     : QStringLiteral("%1 lembrete(s) mudaram aqui e no servidor desde a última "
                                      "sincronização: escolha, em cada um, qual versão manter.")
                           .arg(open.size()));
    QList<QWidget*> buttons;
    for (const davsync::TConflict& c : open) {
        auto* frame = new QFrame(pConflitos);
        frame->setObjectName(QStringLiteral("pConflito"));
        frame->setProperty("uid", c.Uid);
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        auto* grid = new QGridLayout(frame);
        // Builds one column: the caption in row 0 and the text in row 1. Its captures are
        // references, which is fine because it is called only inside this turn of the loop.
        auto side = [&](int col, const QString& title, const TLembrete& r, const char* name) {
            auto* caption = new QLabel(title, frame);
            QFont bold = caption->font();
            bold.setBold(true);
            caption->setFont(bold);
            auto* text = WrappedLabel(name, frame);
            // A long text would push the three choices out of view: its first lines, and the
            // whole of it for a screen reader.
            const QString whole = ReminderText(r);
            // The date line that ReminderText puts first counts as well. Nine lines become the
            // first five and "…", six in all, while exactly six are shown whole.
            QStringList lines = whole.split(QLatin1Char('\n'));
            if (lines.size() > MaxConflictLines) {
                lines.resize(MaxConflictLines - 1);
                lines << QStringLiteral("…");
            }
            text->setText(lines.join(QLatin1Char('\n')));
            text->setAccessibleDescription(whole);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(caption, 0, col);
            grid->addWidget(text, 1, col);
        };
        side(0, QStringLiteral("No servidor"), c.Server, "lServidor");
        // Only this copy for display loses the prefix. Resolve gets the conflict as it was read,
        // with the prefix still in its text.
        TLembrete ours = c.Ours;
        if (ours.Text.startsWith(davsync::ConflictPrefix))
            ours.Text = ours.Text.mid(davsync::ConflictPrefix.size());
        side(1, QStringLiteral("Neste computador"), ours, "lAqui");
        auto* choices = new QHBoxLayout;
        for (const auto& [name, caption, keep] :
             {std::tuple{"bManterServidor", QStringLiteral("Manter o do servidor"),
                         davsync::Keep::Server},
              std::tuple{"bManterAqui", QStringLiteral("Manter o deste computador"),
                         davsync::Keep::Ours},
              std::tuple{"bManterDois", QStringLiteral("Manter os dois"), davsync::Keep::Both}}) {
            TSyncButton* b = NewButton(name, caption, frame);
            // A structured binding cannot be captured by a lambda in C++17, hence the plain
            // variable. The conflict is captured by value because the vector it comes from is gone
            // when this method returns, long before the click.
            const davsync::Keep k = keep;
            connect(b, &QPushButton::clicked, this, [this, c, k] { Resolve(c, k); });
            choices->addWidget(b);
            buttons << b;
        }
        grid->addLayout(choices, 2, 0, 1, 2);
        conflictsLayout_->addWidget(frame);
    }
    ChainTabs(buttons);
}

// ---- Handlers ------------------------------------------------------------------------------

void TformSincronizacao::bConectarClick() {
    // The checks go from the address to the sending rules to the empty fields, and the first
    // problem found is the one shown; nothing is sent while there is one.
    TSyncAgent* a = agent();
    if (!a || a->Connecting()) return;
    // What was typed stays as typed; a missing scheme is completed only in what is used.
    const davsync::TAddress address = davsync::CompleteAddress(eServidor->text());
    QString problem = address.Problem;
    // Only the problem text is looked at, not the returned value: a text left empty means the
    // search may go ahead.
    if (problem.isEmpty()) davsync::TDav::SafeToSend(address.Url, &problem);
    if (problem.isEmpty() && (eUsuario->text().trimmed().isEmpty() || eSenha->text().isEmpty()))
        problem = QStringLiteral("Digite o usuário e a senha.");
    if (!problem.isEmpty()) {
        a->ForgetDiscovery(); // what it found or said is not about this address
        ShowResult(lAviso, problem);
        Refresh();
        return;
    }
    // Emptied before the search starts, so that no calendar of the previous account can be chosen
    // while the answer is awaited.
    lbCalendarios->clear();
    ShowResult(
        lAviso,
        QStringLiteral("Procurando os calendários em %1...").arg(address.Url.toDisplayString()));
    // The answer comes later, through Discovered. The user is trimmed but the password goes as
    // typed, since spaces can belong to it. The field keeps its text until bUsarClick or
    // bSincronizarClick clears it.
    a->Connect(address.Url, eUsuario->text().trimmed(), eSenha->text());
}

void TformSincronizacao::bCriarClick() {
    TSyncAgent* a = agent();
    if (!a) return;
    // Set before the agent is called, so that Discovered finds it even if the answer arrives
    // before the call returns.
    creating_ = true;
    ShowResult(lAviso, a->Reminders() ? QStringLiteral("Escolhendo o calendário Lembretes...")
                                      : QStringLiteral("Criando o calendário Lembretes..."));
    a->CreateCalendar();
}

void TformSincronizacao::bUsarClick() {
    TSyncAgent* a = agent();
    QListWidgetItem* item = lbCalendarios->currentItem();
    if (!a || !item) return;
    davsync::TCalendar calendar;
    calendar.Url = item->data(Qt::UserRole).toUrl();
    calendar.Name = item->data(Qt::UserRole + 1).toString();
    QString error;
    // On failure the password stays in its field and the row stays selected, so the user can try
    // again without typing anything.
    if (!a->ChooseCalendar(calendar, &error)) {
        ShowResult(lAviso, error);
        return;
    }
    // A password left here would be taken for a new one at the next "Sincronizar agora".
    eSenha->clear();
    ShowResult(lAviso, QStringLiteral("O calendário %1 está em uso.").arg(calendar.Name));
    Refresh();
}

void TformSincronizacao::bSincronizarClick() {
    TSyncAgent* a = agent();
    if (!a || !a->Configured()) return;
    // A password typed here is the new one (after "Usuário ou senha incorretos.").
    if (!eSenha->text().isEmpty()) {
        // Takes the place of SyncNow, which is called only when no password was typed. The field
        // is emptied so the next click is an ordinary run.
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
    // The window can be closed, and so deleted, while the question is up. The pointer then becomes
    // null and the method ends without touching a member.
    QPointer<TformSincronizacao> self(this);
    if (!AskYes(this, question) || !self) return;
    a->TrustCertificate();
}

void TformSincronizacao::bConfirmarClick() {
    DecideHeld(QStringLiteral("Excluir também?\n\nSerão excluídos %1 lembrete(s) neste computador "
                              "(os que o servidor não tem mais) e %2 item(ns) no servidor (os "
                              "excluídos aqui). Isso não pode ser desfeito."),
               davsync::HeldDeletions::Confirm);
}

void TformSincronizacao::bDevolverClick() {
    DecideHeld(QStringLiteral("Devolver?\n\n%1 lembrete(s) deste computador voltam para o "
                              "servidor e %2 lembrete(s) excluído(s) aqui voltam do servidor. "
                              "Nada é excluído."),
               davsync::HeldDeletions::Restore);
}

// question: %1 the reminders the server lost, %2 those deleted here.
void TformSincronizacao::DecideHeld(const QString& question, davsync::HeldDeletions held) {
    TSyncAgent* a = agent();
    if (!a) return;
    // A copy, so the numbers in the question are those of the run that held the deletions back.
    // With 3 lost by the server and 2 deleted here, "Excluir também" asks about 3 reminders on
    // this computer and 2 items on the server. Confirming starts a new run that carries the
    // decision.
    const davsync::TResult last = a->LastResult();
    QPointer<TformSincronizacao> self(this);
    if (!AskYes(this, question.arg(last.HeldServerDeletions).arg(last.HeldLocalDeletions)) || !self)
        return;
    a->SyncNow(held);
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
    // What belonged to the connection is cleared, but the address and the user stay in their
    // fields, so connecting again takes only the password.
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
    // Refuses a second command while one is under way, as events may run during it and the buttons
    // stay enabled.
    if (busy_) return;
    QPointer<TformSincronizacao> self(this);
    // When the store is in use this call ends here, and the same command is handed over to be run
    // later. The busy flag is set only after this point, or the later call would be turned away by
    // it.
    if (!StoreFreeNowOrLater(this, [this, verb, path] { RunCommand(verb, path); })) return;
    busy_ = true;
    // The path is turned into bytes in the file system's encoding, the form in which a command
    // line argument arrives.
    const remote::TAnswer answer = cmd::RunRequest({verb, QFile::encodeName(path)});
    // The window may have gone while the command ran, and then even the flag must not be written.
    // The flag is cleared before the answer is shown, and the box comes last, so no member is used
    // after it.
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
    // A failure without a text stays silent. The list is not rebuilt here: the conflict disappears
    // at the next Refresh that no longer finds it among the open ones.
    if (!a->ResolveConflict(conflict, keep, &error) && !error.isEmpty())
        Box(this, error, platform::MB_OK | platform::MB_ICONERROR);
}
