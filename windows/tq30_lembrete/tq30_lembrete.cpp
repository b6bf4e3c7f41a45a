#include "windows/tq30_lembrete/tq30_lembrete.h"

#include "calendar/eventos.h"
#include "calendar/feriados.h"
#include "controls/accessible.h"
#include "controls/artwork.h"
#include "controls/dateedit.h"
#include "controls/flatbutton.h"
#include "controls/markbutton.h"
#include "controls/timeedit.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "shell/tq30_shell.h"
#include "windows/tq30_adiar/tq30_adiar.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace {

// Design geometry of the form.
constexpr int FundoWidth = 255;
const QRect ExpandZone(226, 180, 24, 26);
const QRect OKRect(31, 181, 88, 21);
const QRect ScrollRect(12, 211, 236, 54);
constexpr int InfoShownHeight = 211 + 54 + 1; // scroll top + height + 1
// bOK top + height + 4 of paper + the 4-pixel frame below it: the buttons stay clear of the edge.
constexpr int InfoHiddenHeight = 181 + 21 + 4 + 4;
constexpr int CascadeStep = 20;

std::function<QSize()> screenSizeProvider;

// Red sits in the lowest byte, then green, then blue; the top byte is ignored. For example
// 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromColorRef(int32_t ref) {
    const auto v = static_cast<uint32_t>(ref);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

bool IsSunday(TDateTime day) {
    // Day 1 (31 December 1899) was a Sunday.
    const auto n = static_cast<long long>(std::floor(day));
    // The remainder is brought into 0..6 first, because % keeps the sign of a negative day. Day
    // -6, a week before day 1, gives -6, then 1, and so counts as a Sunday too.
    return ((n % 7) + 7) % 7 == 1;
}

QString ToDisplayLines(const QByteArray& ansi) {
    QString s = platform::FromAnsi(ansi);
    // The pairs must go before the lone CRs: in the other order each CR LF would become two line
    // breaks.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// Stored length of an edited text: each line break is stored as CR LF.
int StoredLength(const QString& text) {
    // For example "ab", a line break and "cd" are 5 characters here and 6 when stored.
    return int(text.size() + text.count(QLatin1Char('\n')));
}

// Strips spaces and control characters, line breaks included, from both ends and keeps those
// inside. A text made of nothing else comes back empty, which bOKClick relies on to recognise an
// empty reminder.
QString TrimControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

// The stored reminder a window shows, as it is now: a sync may have altered, moved or deleted
// it since the window read it (its Id stays while the program runs). -1 when it is gone.
int StoredPosition(int32_t id) {
    // Positions can shift while a message box is open, so callers search again after each question
    // instead of keeping an earlier result.
    for (int i = 0; i < LembreteIndex.Count(); ++i)
        if (LembreteIndex[i].Id == id) return i;
    return -1;
}

// The Id is left out because callers compare two records already matched by Id. The time must be
// exactly equal, so a reminder moved elsewhere counts as changed.
bool SameContents(const TLembrete& a, const TLembrete& b) {
    return a.DateTime == b.DateTime && a.Repeat == b.Repeat && a.Text == b.Text;
}

// A yes/no question gets "No" as its default button, so pressing Enter at once does not overwrite
// or re-create a reminder.
int Tell(QWidget* owner, const QString& text, unsigned buttons) {
    return platform::MessageBox(owner, text, platform::ApplicationTitle(),
                                buttons |
                                    (buttons == platform::MB_YESNO
                                         ? platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2
                                         : platform::MB_ICONINFORMATION) |
                                    platform::MB_TASKMODAL);
}

const QString DeletedElsewhere =
    QStringLiteral("Este lembrete foi excluído em outro computador enquanto esta janela estava "
                   "aberta.");
const QString ChangedElsewhere =
    QStringLiteral("Este lembrete foi alterado em outro computador enquanto esta janela estava "
                   "aberta.");

} // namespace

// Asks the installed provider first, then the primary screen, and falls back to a fixed size when
// there is no screen.
QSize ReminderScreenSize() {
    if (screenSizeProvider) return screenSizeProvider();
    if (const QScreen* s = QGuiApplication::primaryScreen()) return s->geometry().size();
    return QSize(1024, 768);
}

namespace {
std::function<std::optional<QDateTime>(const TLembrete&)> eventStartProvider;
} // namespace

void SetEventStartProvider(std::function<std::optional<QDateTime>(const TLembrete&)> provider) {
    eventStartProvider = std::move(provider);
}

// An empty function removes the provider, and the real screen is measured again.
void SetReminderScreenSize(std::function<QSize()> provider) {
    screenSizeProvider = std::move(provider);
}

// ---- The reminder windows' bookkeeping ------------------------------------------------------

void OpenReminderWindow(int position, uint8_t mode) {
    if (position < 0 || position >= LembreteIndex.Count()) return;
    auto* w = new TformLembrete(nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->EntryIndex = position;
    w->Mode = mode;
    if (mode == ModeAlarm) {
        // Above every other window until answered, as the foreground window it always was, but
        // without the keyboard of a program the user is typing in (ShowAlarm).
        w->setWindowFlag(Qt::WindowStaysOnTopHint);
        // Filled and shown while held: it reaches screen readers once, as it reads, not as a few
        // events for each control and each text set (ten windows of a flood drowned Orca).
        accessible::Hold(w, true);
        const QPointer<TformLembrete> shown(w);
        ShowAlarm(w);
        if (!shown) return; // closed while it was shown
        accessible::Hold(w, false);
        accessible::Announce(w);
        return;
    }
    RestoreApplication();
    ShowAndBringToFront(w);
}

// Windows in ModeNew are skipped: they hold a fresh record, so their Id says nothing about a
// stored reminder.
bool IsReminderWindowOpen(int32_t id) {
    for (QWidget* w : WindowInventory()) {
        const auto* r = qobject_cast<TformLembrete*>(w);
        if (r && (r->Mode == ModeAlarm || r->Mode == ModeEdit) && r->Lembrete.Id == id) return true;
    }
    return false;
}

void CloseReminderWindows() {
    // Closed rather than deleted, so that closeEvent runs and the shared cascade position is
    // updated. Text not confirmed with OK is dropped without a question.
    for (QWidget* w : WindowInventory())
        if (qobject_cast<TformLembrete*>(w)) w->close();
}

// ---- FormCreate ---------------------------------------------------------------------------

TformLembrete::TformLembrete(QWidget* parent) : TShapedWindow(parent) {
    setObjectName(QStringLiteral("formLembrete"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(platform::ApplicationTitle());
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    SetBackground(ReminderBackground());
    AddClientZone(ExpandZone);

    auto label = [this](const char* name, const QString& caption, int x) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->move(x, 50);
        l->adjustSize();
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(p);
        l->setAttribute(Qt::WA_TransparentForMouseEvents); // the background drags the window
        return l;
    };
    QLabel* label1 = label("Label1", QStringLiteral("Data"), 32);
    QLabel* label2 = label("Label2", QStringLiteral("Hora"), 121);
    QLabel* label3 = label("Label3", QStringLiteral("Repetição"), 160);

    eData = new TDateEdit(this);
    eData->setObjectName(QStringLiteral("eData"));
    eData->setGeometry(32, 63, 88, 21);
    eData->SetFieldName(label1->text());
    label1->setBuddy(eData);

    eHora = new TTimeEdit(this);
    eHora->setObjectName(QStringLiteral("eHora"));
    eHora->setGeometry(121, 63, 37, 21);
    label2->setBuddy(eHora);

    cbRepeat = new QComboBox(this);
    cbRepeat->setObjectName(QStringLiteral("cbRepeat"));
    cbRepeat->setGeometry(160, 63, 82, 21);
    cbRepeat->setEditable(false);
    for (const QByteArray& name : RepeatNames)
        cbRepeat->addItem(platform::FromAnsi(name));
    SetHandCursor(cbRepeat);
    label3->setBuddy(cbRepeat);

    const QColor back = FromColorRef(Config.BackColor);
    const QColor front = FromColorRef(Config.FrontColor);

    pLembrete = new QFrame(this);
    pLembrete->setObjectName(QStringLiteral("pLembrete"));
    pLembrete->setGeometry(32, 86, 212, 92);
    pLembrete->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pLembrete->setLineWidth(1);
    pLembrete->setAutoFillBackground(true);
    {
        QPalette p = pLembrete->palette();
        p.setColor(QPalette::Window, back);
        // The lowered bevel: shadow above and left, light below and right.
        p.setColor(QPalette::Dark, QColor(128, 128, 128));
        p.setColor(QPalette::Light, Qt::white);
        pLembrete->setPalette(p);
    }

    // Lowered bevel (1) plus a border of 3 around the text.
    mLembrete = new QPlainTextEdit(pLembrete);
    mLembrete->setObjectName(QStringLiteral("mLembrete"));
    mLembrete->setGeometry(4, 4, 212 - 8, 92 - 8);
    mLembrete->setFrameShape(QFrame::NoFrame);
    mLembrete->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLembrete->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mLembrete->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mLembrete->setTabChangesFocus(true);
    mLembrete->setAccessibleName(QStringLiteral("Texto do lembrete"));
    {
        QPalette p = mLembrete->palette();
        p.setColor(QPalette::Base, back);
        p.setColor(QPalette::Text, front);
        mLembrete->setPalette(p);
    }
    connect(mLembrete, &QPlainTextEdit::textChanged, this, &TformLembrete::LimitText);

    bOK = new TFlatButton(QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setGeometry(OKRect);
    bOK->SetPointSize(9);

    bAlternate = new TFlatButton(QStringLiteral("Cancelar"), this);
    bAlternate->setObjectName(QStringLiteral("bAlternate"));
    bAlternate->setGeometry(129, 181, 88, 21);
    bAlternate->SetPointSize(9);

    scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setGeometry(ScrollRect);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    scroll->setAccessibleName(QStringLiteral("Informações do dia"));
    accessible::SetRole(scroll, QAccessible::Pane);
    {
        QPalette p = scroll->palette();
        p.setColor(QPalette::Window, Qt::white);
        scroll->setPalette(p);
        scroll->setAutoFillBackground(true);
        scroll->viewport()->setPalette(p);
        scroll->viewport()->setAutoFillBackground(true);
    }

    lEventos = new QLabel;
    lEventos->setObjectName(QStringLiteral("lEventos"));
    lEventos->setTextFormat(Qt::PlainText);
    lEventos->setWordWrap(true);
    lEventos->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lEventos->setMargin(0);
    {
        QPalette p = lEventos->palette();
        p.setColor(QPalette::Window, Qt::white);
        p.setColor(QPalette::WindowText, Qt::black);
        lEventos->setPalette(p);
    }
    scroll->setWidget(lEventos); // takes ownership
    lEventos->move(0, 0);
    // Tied to its box: a screen reader reads an alert's untied labels in place of its
    // description, and the day's information would stand for the reminder itself.
    lEventos->setBuddy(scroll);

    // The expand mark: the window takes its mouse clicks (a client zone); the keyboard and
    // screen readers reach it as a toggle button, pressed while the information box shows.
    iExpand = new TMarkButton(QStringLiteral("Mostrar informações do dia"), this);
    iExpand->setObjectName(QStringLiteral("iExpand"));
    iExpand->setGeometry(ExpandZone);
    iExpand->setAttribute(Qt::WA_TransparentForMouseEvents);
    iExpand->setCheckable(true);
    iExpand->setFocusPolicy(Qt::TabFocus);
    iExpand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    iExpand->setAccessibleDescription(QStringLiteral("Ctrl+I mostra ou oculta as informações"));
    // Its key, a click by a screen reader or its toggle action all turn it; the box follows.
    connect(iExpand, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != InfoShown()) iExpandClick();
    });

    // As the window reads: the first row, the text, the buttons, the mark, the box (while shown).
    setTabOrder(eData, eHora);
    setTabOrder(eHora, cbRepeat);
    setTabOrder(cbRepeat, mLembrete);
    setTabOrder(mLembrete, bOK);
    setTabOrder(bOK, bAlternate);
    setTabOrder(bAlternate, iExpand);
    setTabOrder(iExpand, scroll);

    setFixedSize(FundoWidth, Config.ShowInfo ? InfoShownHeight : InfoHiddenHeight);
    FollowInfo();

    connect(eData, &TDateEdit::exited, this, &TformLembrete::eDataExit);
    connect(eData, &TDateEdit::acceptDate, this, &TformLembrete::eDataAcceptDate);
    connect(eData, &TDateEdit::keyPressed, this, &TformLembrete::eDataKeyDown);
    connect(eHora, &TTimeEdit::exited, this, &TformLembrete::eHoraExit);
    connect(eHora, &TTimeEdit::keyPressed, this, &TformLembrete::eHoraKeyDown);
    connect(bOK, &QPushButton::clicked, this, &TformLembrete::bOKClick);
    connect(bAlternate, &QPushButton::clicked, this, &TformLembrete::bAlternateClick);
    // Both the click and the double click toggle, so every click counts.
    connect(this, &TShapedWindow::zoneClicked, this, &TformLembrete::iExpandClick);
    connect(this, &TShapedWindow::zoneDoubleClicked, this, &TformLembrete::iExpandClick);

    // The window sees key presses before its controls.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);

    new TAdiar(this, bOK); // snooze, in ModeAlarm

    RegisterWindow(this);
}

TformLembrete::~TformLembrete() {
    // Children that lose the focus as they go must not call back into a window half gone.
    for (QWidget* w : findChildren<QWidget*>()) {
        w->removeEventFilter(this);
        w->disconnect(this);
    }
    UnregisterWindow(this);
}

// The height is the one record of this state; there is no separate flag to keep in step.
bool TformLembrete::InfoShown() const {
    return height() >= InfoShownHeight;
}

void TformLembrete::SwitchToEdit() {
    if (Mode == ModeAlarm) emit alarmEnded();
    Mode = ModeEdit;
    if (auto* snooze = findChild<TAdiar*>()) snooze->Cancel();
    bAlternate->setText(QStringLiteral("Cancelar"));
    TellMode();
    raise();
    activateWindow();
}

static QString AlarmSentence(const TLembrete& lembrete, const QString& eventLine,
                             const QString& dayInfo) {
    // One sentence in the order a listener needs it: when, what, the appointment's own start,
    // then the day's information (only where the window shows it).
    int hour = 0, minute = 0;
    DecodeTime(lembrete.DateTime, hour, minute);
    QString s = QStringLiteral("Lembrete de %1 às %2:%3: %4.")
                    .arg(DateToText(lembrete.DateTime))
                    .arg(hour, 2, 10, QLatin1Char('0'))
                    .arg(minute, 2, 10, QLatin1Char('0'))
                    .arg(ToDisplayLines(lembrete.Text).simplified());
    if (!eventLine.isEmpty()) s += u' ' + eventLine + u'.';
    if (!dayInfo.isEmpty()) s += QStringLiteral(" Informações do dia: ") + dayInfo + u'.';
    return s;
}

void TformLembrete::TellMode() {
    QString keys = QStringLiteral("Ctrl+I mostra ou oculta as informações do dia.");
    QString description;
    if (Mode == ModeAlarm) {
        accessible::SetRole(this, QAccessible::AlertMessage);
        setAccessibleName(QStringLiteral("Lembrete"));
        description =
            AlarmSentence(Lembrete, ToDisplayLines(eventLine_),
                          InfoShown() ? dayInfo_ : QString()) +
            QStringLiteral(" Ctrl+D abre o menu Adiar. Ctrl+Enter confirma com OK. Esc fecha sem "
                           "excluir: o lembrete continua pendente. ") +
            keys;
    } else {
        accessible::SetRole(this, QAccessible::Dialog);
        setAccessibleName(Mode == ModeEdit ? QStringLiteral("Alterar Lembrete")
                                           : QStringLiteral("Novo Lembrete"));
        description = QStringLiteral("Ctrl+Enter grava o lembrete. Esc cancela. ") + keys;
    }
    // Each change is an event a screen reader may speak: only real ones go out.
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

void TformLembrete::FollowInfo() {
    // A hidden box is neither in the tab order nor read.
    scroll->setVisible(InfoShown());
    iExpand->setChecked(InfoShown());
    iExpand->setAccessibleName(InfoShown() ? QStringLiteral("Ocultar informações do dia")
                                           : QStringLiteral("Mostrar informações do dia"));
    TellMode();
}

// ---- FormShow -----------------------------------------------------------------------------

void TformLembrete::showEvent(QShowEvent* event) {
    TShapedWindow::showEvent(event);
    // Restoring the application shows the window again: that must not re-read the reminder
    // nor move the window.
    if (!formShown_) {
        formShown_ = true;
        FormShow();
    }
}

void TformLembrete::FormShow() {
    const QSize screen = ReminderScreenSize();
    // Holds the place of the latest window; a negative coordinate means there is none to step
    // from. On a 1024 x 768 screen a window 255 x 206 is then centred at (384, 281), and the next
    // one opens at (404, 301).
    int x = LembreteWindowPos.x();
    int y = LembreteWindowPos.y();
    if (x < 0 || y < 0) {
        x = (screen.width() - width()) / 2;
        y = (screen.height() - height()) / 2;
    } else {
        x += CascadeStep;
        y += CascadeStep;
        // Each axis wraps by itself: at x = 780 a window 255 wide would end at 1035 on a screen of
        // 1024, so x returns to 0 while y keeps its step.
        if (screen.width() < x + width()) x = 0;
        if (screen.height() < y + height()) y = 0;
    }
    LembreteWindowPos = QPoint(x, y);
    move(x, y);

    mLembrete->setFocus();

    if (Mode == ModeNew) {
        bAlternate->setText(QStringLiteral("Cancelar"));
        Lembrete = TLembrete();
        Lembrete.DateTime = NowDateTime();
    } else {
        bAlternate->setText(Mode == ModeAlarm ? QStringLiteral("Excluir")
                                              : QStringLiteral("Cancelar"));
        // Fills Lembrete with the stored state that later checks compare against, so it must stay
        // as read, not as edited.
        ReadLembrete(EntryIndex, Lembrete);
    }

    ShowRecord(Lembrete);
}

void TformLembrete::ShowRecord(const TLembrete& record) {
    Lembrete = record;
    eventLine_.clear();
    if (Mode == ModeAlarm && eventStartProvider)
        if (const std::optional<QDateTime> start = eventStartProvider(record))
            eventLine_ =
                platform::ToAnsi(QStringLiteral("Compromisso: %1 às %2")
                                     .arg(start->date().toString(QStringLiteral("dd/MM/yyyy")),
                                          start->time().toString(QStringLiteral("HH:mm"))));
    keepText_ = true;
    mLembrete->setPlainText(ToDisplayLines(Lembrete.Text));
    keepText_ = false;
    lastTextLength_ = StoredLength(mLembrete->toPlainText());
    eData->SetDate(std::floor(Lembrete.DateTime));
    eHora->SetText(TimeToText(Lembrete.DateTime));
    eDataExit();
    cbRepeat->setCurrentIndex(Lembrete.Repeat < RepeatCount ? Lembrete.Repeat : -1);
    TellMode();
    if (Mode == ModeAlarm) accessible::Announce(this);
}

// ---- Fields -------------------------------------------------------------------------------

void TformLembrete::eDataExit() {
    scroll->verticalScrollBar()->setValue(0);
    lEventos->move(0, 0);

    const TDateTime d = TextToDate(eData->Text());
    QByteArray info =
        eventLine_.isEmpty() ? CalendarText(d) : eventLine_ + "\r\n" + CalendarText(d);
    const QByteArray events = DayEvents(d);
    if (!events.isEmpty()) info += "\r\n" + events;
    const QString text = ToDisplayLines(info);
    {
        QByteArray day = CalendarText(d);
        if (!events.isEmpty()) day += "\r\n" + events;
        QStringList lines = ToDisplayLines(day).split(u'\n', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.simplified();
        lines.removeAll(QString());
        dayInfo_ = lines.join(QStringLiteral("; "));
    }

    const QRect measured =
        lEventos->fontMetrics().boundingRect(QRect(0, 0, ScrollRect.width() - 20, 0),
                                             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    lEventos->resize(measured.width(), measured.height());
    lEventos->setText(text);

    QPalette p = lEventos->palette();
    p.setColor(QPalette::WindowText, (IsHoliday(d) || IsSunday(d)) ? QColor(255, 0, 0) : Qt::black);
    lEventos->setPalette(p);

    eData->SetDate(d);
    TellMode();
}

void TformLembrete::eHoraExit() {
    // Reading the text as a time and writing it back brings it into the standard form.
    eHora->SetText(TimeToText(TextToTime(eHora->Text())));
}

void TformLembrete::eDataAcceptDate() {
    // The calendar has already put the picked day in the field.
    eDataExit();
}

void TformLembrete::LimitText() {
    const QString text = mLembrete->toPlainText();
    const int length = StoredLength(text);
    // Cuts only when the text grew beyond the limit. A stored text that is too long can still be
    // shortened step by step.
    if (!keepText_ && length > MaxLembreteText && length > lastTextLength_) {
        // Cut what was just typed or pasted beyond the limit: the characters before the cursor.
        int excess = std::min(length - MaxLembreteText, length - lastTextLength_);
        QTextCursor c = mLembrete->textCursor();
        const int end = c.position();
        int begin = end;
        while (excess > 0 && begin > 0) {
            --begin;
            // A line break frees two stored characters, so the result can end one below the limit.
            excess -= text.at(begin) == QLatin1Char('\n') ? 2 : 1;
        }
        c.setPosition(begin);
        c.setPosition(end, QTextCursor::KeepAnchor);
        // Removing the text emits textChanged and enters LimitText again; the flag makes that
        // inner call record the length and nothing else.
        keepText_ = true;
        c.removeSelectedText();
        keepText_ = false;
        mLembrete->setTextCursor(c);
        lastTextLength_ = StoredLength(mLembrete->toPlainText());
        return;
    }
    lastTextLength_ = length;
}

// ---- Buttons ------------------------------------------------------------------------------

bool TformLembrete::MayRun(void (TformLembrete::*handler)()) {
    if (busy_) return false;
    const bool now = StoreFreeNowOrLater(this, [this, handler] {
        // Must be cleared before the handler runs, since its own call to MayRun would otherwise
        // return false and the click would be lost.
        busy_ = false;
        setEnabled(true);
        (this->*handler)();
    });
    if (now) return true;
    busy_ = true;
    setEnabled(false);
    return false;
}

void TformLembrete::bOKClick() {
    if (!MayRun(&TformLembrete::bOKClick)) return;
    HandlerGuard running(this, busy_);
    QPointer<TformLembrete> self(this);
    QString text = TrimControls(mLembrete->toPlainText());
    if (text.isEmpty()) {
        if (Mode == ModeNew) {
            platform::MessageBox(nullptr, QStringLiteral("Lembrete vazio. Inclusão cancelada"),
                                 platform::ApplicationTitle(),
                                 platform::MB_OK | platform::MB_ICONINFORMATION |
                                     platform::MB_SYSTEMMODAL);
            if (self) close();
        } else {
            platform::MessageBox(
                nullptr,
                QStringLiteral(
                    "Digite algum texto no lembrete ou clique em Excluir, para removê-lo"),
                platform::ApplicationTitle(),
                platform::MB_OK | platform::MB_ICONINFORMATION | platform::MB_SYSTEMMODAL);
        }
        return;
    }

    // A character the reminder files can't hold (emoji, other scripts) would be stored as '?':
    // said before anything is stored, and the user may go back and change it.
    const QString unstorable = platform::Unstorable(text);
    if (!unstorable.isEmpty()) {
        const int answer = platform::MessageBox(
            this,
            QStringLiteral("O texto do lembrete não comporta estes caracteres, que seriam "
                           "gravados como \"?\": %1\n\nGravar assim mesmo?")
                .arg(unstorable),
            platform::ApplicationTitle(),
            platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2 |
                platform::MB_TASKMODAL);
        if (!self || answer != platform::IDYES) return;
    }

    eDataExit();
    eHoraExit();
    TLembrete record;
    record.Text = platform::ToAnsi(text.replace(QLatin1Char('\n'), QLatin1String("\r\n")));
    record.Repeat = uint8_t(std::max(0, cbRepeat->currentIndex()));
    record.DateTime = eData->Date() + TextToTime(eHora->Text());
    if (Mode == ModeNew) {
        AddLembrete(record);
    } else if (!StoreWindowRecord(record)) {
        return;
    }
    // The store may have let events run while it waited: the window can be gone.
    if (self) close();
}

void TformLembrete::bAlternateClick() {
    if (Mode != ModeAlarm) {
        if (!busy_) close();
        return;
    }
    if (!MayRun(&TformLembrete::bAlternateClick)) return;
    HandlerGuard running(this, busy_);
    // The stored repetition decides, not the one now selected in cbRepeat. A code the window
    // doesn't know (damaged index) has no period to move by: it is deleted, after asking.
    const bool repeating = Lembrete.Repeat >= RepeatDaily && Lembrete.Repeat <= RepeatYearly;
    const QString question =
        repeating ? QStringLiteral("Ao confirmar a exclusão, você só será lembrado novamente "
                                   "deste compromisso após o período de repetição determinado. "
                                   "Confirma?")
                  : QStringLiteral("Deseja realmente excluir este lembrete?");
    QPointer<TformLembrete> self(this);
    if (!CatchUpWithStore()) return;
    const int answer = platform::MessageBox(this, question, platform::ApplicationTitle(),
                                            platform::MB_YESNO | platform::MB_ICONQUESTION |
                                                platform::MB_DEFBUTTON2 | platform::MB_TASKMODAL);
    // While the question was up the window may have been closed (a restore, the list's delete),
    // or the reminder changed by a sync: the answer was about the reminder as it was asked.
    if (!self || answer != platform::IDYES || !CatchUpWithStore()) return;
    if (repeating) {
        // Past every occurrence already due, however many periods were missed: it comes back
        // once, at its next occurrence still to come.
        TLembrete next = Lembrete;
        const TDateTime step = NextOccurrence(Lembrete.DateTime, Lembrete.Repeat);
        next.DateTime = FirstOccurrenceAfter(step, Lembrete.Repeat, NowMinute()).value_or(step);
        // Noted first: a note of a change that never happened names nothing.
        NoteDismissal(Lembrete, &next);
        AlterLembrete(Lembrete, next);
    } else {
        NoteDismissal(Lembrete, nullptr);
        DeleteLembrete(Lembrete);
    }
    if (self) close();
}

// True means the store still holds exactly what Lembrete shows. After false the window may be
// closed or gone, so callers must return at once without touching members.
bool TformLembrete::CatchUpWithStore() {
    const int at = StoredPosition(Lembrete.Id);
    if (at < 0) {
        QPointer<TformLembrete> self(this);
        Tell(this, DeletedElsewhere + QStringLiteral(" Nada mais foi feito."), platform::MB_OK);
        if (self) close();
        return false;
    }
    TLembrete now;
    ReadLembrete(at, now);
    if (SameContents(now, Lembrete)) return true;
    // Shown as it is now; the user decides again on what is there.
    EntryIndex = at;
    ShowRecord(now);
    Tell(this,
         ChangedElsewhere + QStringLiteral(" A janela mostra agora o lembrete como ele está."),
         platform::MB_OK);
    return false;
}

bool TformLembrete::StoreWindowRecord(const TLembrete& record) {
    QPointer<TformLembrete> self(this);
    const int at = StoredPosition(Lembrete.Id);
    if (at < 0) {
        // Never brought back without the user's yes.
        if (Tell(this, DeletedElsewhere + QStringLiteral(" Deseja incluí-lo novamente?"),
                 platform::MB_YESNO) == platform::IDYES &&
            self)
            AddLembrete(record);
        return true;
    }
    TLembrete now;
    ReadLembrete(at, now);
    if (!SameContents(now, Lembrete)) {
        // The change made elsewhere is not overwritten unseen.
        if (Tell(this,
                 ChangedElsewhere +
                     QStringLiteral(" Deseja substituí-lo pelo que está nesta janela?"),
                 platform::MB_YESNO) != platform::IDYES) {
            if (self && StoredPosition(Lembrete.Id) >= 0) {
                EntryIndex = StoredPosition(Lembrete.Id);
                ReadLembrete(EntryIndex, now);
                ShowRecord(now);
            }
            return false;
        }
        if (!self) return false;
        const int still = StoredPosition(Lembrete.Id);
        if (still < 0) return StoreWindowRecord(record); // deleted meanwhile: asked again
        ReadLembrete(still, now);
    }
    // OK with only a later moment in the alarm window moves the reminder on: a postponement.
    if (Mode == ModeAlarm && record.Text == now.Text && record.Repeat == now.Repeat &&
        record.DateTime > now.DateTime)
        NoteDismissal(now, &record, true);
    AlterLembrete(now, record);
    return true;
}

void TformLembrete::iExpandClick() {
    const int h = height();
    if (h >= InfoShownHeight)
        setFixedSize(width(), InfoHiddenHeight);
    else if (h >= InfoHiddenHeight)
        setFixedSize(width(), InfoShownHeight);
    FollowInfo();
}

// ---- Keys ---------------------------------------------------------------------------------

bool TformLembrete::FormKeyDown(QKeyEvent* event) {
    // The keypad flag is dropped so that Ctrl+Enter works with the Enter of the keypad too.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::ControlModifier) {
        bOKClick();
        return true;
    }
    // Ctrl+Break: the Cancel key; under X11 it comes as the Break keysym with no Qt key code,
    // and some keyboards send Ctrl+Pause.
    constexpr quint32 XK_Break = 0xFF6B;
    const bool ctrlBreak = key == Qt::Key_Cancel || event->nativeVirtualKey() == XK_Break ||
                           (key == Qt::Key_Pause && (mods & Qt::ControlModifier));
    // Limited to ModeNew, where the second button merely cancels; in an alarm the same call would
    // start a deletion.
    if (ctrlBreak && Mode == ModeNew) {
        bAlternateClick();
        return true;
    }
    if (auto* snooze = findChild<TAdiar*>(); snooze && snooze->HandleKey(event)) return true;
    return false;
}

// Shift+Enter counts as plain; Ctrl+Enter does not, because it means OK for the whole window.
static bool IsPlainEnter(const QKeyEvent* event) {
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           !(event->modifiers() & Qt::ControlModifier);
}

void TformLembrete::eDataKeyDown(QKeyEvent* event) {
    if (!IsPlainEnter(event)) return;
    event->accept();
    // Updates the day information while the focus stays in the field.
    eDataExit();
}

void TformLembrete::eHoraKeyDown(QKeyEvent* event) {
    if (!IsPlainEnter(event)) return;
    event->accept();
    eHoraExit();
}

bool TformLembrete::eventFilter(QObject* watched, QEvent* event) {
    // True keeps the key from the control, so Ctrl+Enter does not also reach the text editor. A
    // key that the control then ignores travels up to keyPressEvent and is offered to FormKeyDown
    // again.
    if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(event)))
        return true;
    return TShapedWindow::eventFilter(watched, event);
}

void TformLembrete::keyPressEvent(QKeyEvent* event) {
    if (FormKeyDown(event)) return;
    // Esc, left by the focused control: "Cancelar"; an alarm closes as if left open (never
    // "Excluir"), so its reminder stays due and the next check announces it again.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // While a handler is waiting for the store, Esc does nothing.
        if (!busy_) close();
        return;
    }
    TShapedWindow::keyPressEvent(event);
}

// ---- FormClose ----------------------------------------------------------------------------

void TformLembrete::closeEvent(QCloseEvent* event) {
    if (LembreteWindowPos.x() >= x() && LembreteWindowPos.y() >= y())
        LembreteWindowPos = QPoint(x() - CascadeStep, y() - CascadeStep);
    if (Mode == ModeAlarm) emit alarmEnded();
    SecondaryWindowClosing(this);
    TShapedWindow::closeEvent(event);
}
