#pragma once
// The reminder window (formLembrete): writes, edits and announces one reminder.
// Contract used by the main window and the list (the window's owner fills in the rest).
#include "controls/shapedwindow.h"
#include "store/tq30_data.h"

#include <QDateTime>
#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>

enum : uint8_t { ModeNew = 0, ModeAlarm = 1, ModeEdit = 2 };

class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class TDateEdit;
class TFlatButton;
class TMarkButton;
class TTimeEdit;

class TformLembrete : public TShapedWindow {
    Q_OBJECT
public:
    explicit TformLembrete(QWidget* parent = nullptr);
    ~TformLembrete() override;

    int32_t EntryIndex = -1;
    TLembrete Lembrete;
    uint8_t Mode = ModeNew;

    // The list's "Alterar" on a reminder whose window is open: ModeEdit, "Cancelar", and the
    // window comes to the front.
    void SwitchToEdit();

    // Whether the day's information box is shown (client height 266) or not (206).
    bool InfoShown() const;

signals:
    // An alarm window stops announcing its reminder: closed, or turned into "Alterar".
    void alarmEnded();

public slots:
    void eDataExit();
    void eHoraExit();
    void eDataAcceptDate();
    void bOKClick();
    void bAlternateClick();
    void iExpandClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    // Seen before the focused control; true when the key was consumed.
    bool FormKeyDown(QKeyEvent* event);
    void eDataKeyDown(QKeyEvent* event);
    void eHoraKeyDown(QKeyEvent* event);
    void LimitText();
    // The window's role, name and description for screen readers, by mode.
    void TellMode();
    // The information box, its mark and what is read follow whether the box is shown.
    void FollowInfo();
    // Fills the fields from `record`, which becomes the window's Lembrete.
    void ShowRecord(const TLembrete& record);
    // The stored reminder may have changed since the window read it (a sync). Gone: says so
    // and closes. Changed: shows it as it is now and says so. True when it is as read.
    bool CatchUpWithStore();
    // OK in ModeAlarm and ModeEdit: stores `record` over the reminder as it is now, asking
    // first when it was deleted or changed meanwhile. False: the window stays open.
    bool StoreWindowRecord(const TLembrete& record);

    TDateEdit* eData = nullptr;
    TTimeEdit* eHora = nullptr;
    QComboBox* cbRepeat = nullptr;
    QFrame* pLembrete = nullptr;
    QPlainTextEdit* mLembrete = nullptr;
    TFlatButton* bOK = nullptr;
    TFlatButton* bAlternate = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* lEventos = nullptr;
    TMarkButton* iExpand = nullptr; // the expand mark, for the keyboard and screen readers

    // Whether `handler` may run now: not while another handler of the window is under way, and
    // not while a caller further down holds the store's flags (it then runs once they are
    // clear, the window greyed out meanwhile).
    bool MayRun(void (TformLembrete::*handler)());

    bool busy_ = false;      // OK or the alternate button under way (or waiting to run)
    bool formShown_ = false; // FormShow runs at the first show only, not after a restore
    bool keepText_ = false;  // text set by the window itself is not cut to the typing limit
    int lastTextLength_ = 0;
    QByteArray eventLine_; // ModeAlarm: the event's own start, when it differs from the alarm
    QString dayInfo_;      // the day's information as one line, for the alarm's sentence
};

// The screen size that placing reminder windows works with (the primary screen's); tests
// install their own. An empty function goes back to the real screen.
QSize ReminderScreenSize();
void SetReminderScreenSize(std::function<QSize()> provider);
// Where the program can tell it (a synced item whose alarm comes before its start), the start
// of the event a reminder announces; the alarm window shows it. The program installs it.
void SetEventStartProvider(std::function<std::optional<QDateTime>(const TLembrete&)> provider);

// ---- The reminder windows' bookkeeping (the check, the list, restore) ---------------------
// Opens a reminder window for the reminder at `position` of LembreteIndex in `mode`
// (ModeAlarm from the check, ModeEdit from the list); a position beyond the index does
// nothing. It does not look for a window already showing that reminder.
void OpenReminderWindow(int position, uint8_t mode);
// Whether a reminder window in ModeAlarm or ModeEdit shows the stored reminder `id`.
bool IsReminderWindowOpen(int32_t id);
// Closes every reminder window, without saving (restoring a backup replaces every reminder).
void CloseReminderWindows();

// The longest reminder text the window accepts, counting a line break as CR LF.
constexpr int MaxLembreteText = 1024;
