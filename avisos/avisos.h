#pragma once
// The desktop notifications that go with the alarm windows, decided apart from the bus: which
// reminder gets one, when many due at once get one summary instead, when a notification is
// withdrawn, and what an action on one of them means. The caller posts and withdraws what
// the steps say and tells the planner the server's answers.
#include "store/tq30_data.h"

#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace avisos {

// The actions' keys and labels. "default" is the click on the notification itself; servers that
// show it as a button (xfce4-notifyd, dunst) or list it in their menu (dunst) show its label, so
// "Abrir" is that action alone: clicked where the server hides it (GNOME, Plasma), one button
// or menu line elsewhere, never two.
extern const QString ActionSnooze;  // "adiar"
extern const QString ActionDefault; // "default": "Abrir"
extern const QString LabelSnooze;   // "Adiar"
extern const QString LabelOpen;     // "Abrir"
// Key and label of each action, in the order servers show them.
using Actions = QList<QPair<QString, QString>>;
Actions ReminderActions(); // "Abrir" (the click), "Adiar"
Actions SummaryActions();  // "Abrir" (the click): every alarm window comes forward

struct Step {
    enum Kind { PostReminder, PostSummary, Withdraw };
    Kind kind = PostReminder;
    int32_t reminder = 0; // PostReminder
    uint replaces = 0;    // PostSummary: the summary on screen, updated in place
    int due = 0;          // PostSummary: due reminders in all (windows open and waiting)
    int waiting = 0;      // PostSummary: due reminders with no window yet
    uint id = 0;          // Withdraw
};

enum class Action { None, Snooze, Open, OpenAll };
struct Target {
    Action action = Action::None;
    int32_t reminder = 0; // Snooze, Open
};

class Planner {
public:
    // More due reminders than this at once get one summary instead of their own.
    explicit Planner(int maxTogether) : maxTogether_(maxTogether) {}

    // After a reminder check: `opened` the reminders whose alarm windows it opened, `alarms`
    // the alarm windows now open (those included), `waiting` the due reminders left without one.
    std::vector<Step> Checked(const std::vector<int32_t>& opened, int alarms, int waiting);
    // An alarm window shown again (its snooze is over).
    std::vector<Step> Reopened(int32_t reminder);
    // The alarm window was answered, closed or put off: its notification goes.
    std::vector<Step> Ended(int32_t reminder);
    // The server's answer to a post: the notification's id, 0 when nothing was shown.
    std::vector<Step> Posted(const Step& post, uint id);
    // The server closed one (it expired, the user dismissed it or acted on it).
    void Closed(uint id);
    // What an action on notification `id` asks for.
    Target Invoked(uint id, const QString& key) const;

    // Whether the reminder's notification is on screen or on its way.
    bool Shown(int32_t reminder) const { return reminders_.count(reminder) != 0; }
    bool SummaryShown() const { return summary_.id != 0 || summary_.pending || summary_.dismissed; }
    // The server's ids of what it shows for us now (each reminder's and the summary), ascending:
    // what a later start must close when this process ends without withdrawing them.
    std::vector<uint> Ids() const;
    // Forgets everything (the notifications were turned off): the steps withdraw what is shown.
    std::vector<Step> Clear();

private:
    struct Slot {
        uint id = 0;
        bool pending = false; // posted, no answer yet
        bool ended = false;   // its window went while it was pending
    };
    struct Summary {
        uint id = 0;
        bool pending = false;
        bool ended = false;
        bool dismissed = false;   // closed on the desktop: not again until the flood is over
        int due = 0, waiting = 0; // what the server shows (or is about to)
        int wantDue = 0, wantWaiting = 0; // what it should show
    };
    Step SummaryPost() const;

    int maxTogether_;
    std::map<int32_t, Slot> reminders_;
    Summary summary_;
};

// The texts of a reminder's notification, as its alarm window shows it: date and time, the
// repetition, and the text.
struct Texts {
    QString summary;
    QString body;
};
Texts ReminderTexts(const TLembrete& reminder);
constexpr int MaxBody = 2000; // characters of the text shown; a longer one ends in "…"
Texts SummaryTexts(int due, int waiting);

} // namespace avisos
