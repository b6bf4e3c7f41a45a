/*
 * Tracks which desktop notifications are up or on their way, and builds their Portuguese texts. A
 * post leaves its slot pending until Posted brings the server's id; a change arriving in between
 * is noted in the slot and acted on with that answer. Checked chooses between single notifications
 * and the summary, while Closed and Invoked look a slot up by id. Nothing here talks to the
 * server: the caller must carry out the returned steps and pass the answers to Posted, or slots
 * stay pending.
 */
#include "avisos/avisos.h"

#include "platform/codepage.h"

#include <algorithm>

namespace avisos {

const QString ActionSnooze = QStringLiteral("adiar");
const QString ActionDefault = QStringLiteral("default");
const QString LabelSnooze = QStringLiteral("Adiar");
const QString LabelOpen = QStringLiteral("Abrir");

Actions ReminderActions() {
    return {{ActionDefault, LabelOpen}, {ActionSnooze, LabelSnooze}};
}
Actions SummaryActions() {
    return {{ActionDefault, LabelOpen}};
}

// With maxTogether_ at 3, 2 alarms and 2 waiting make a flood of 4; 5 alarms with none waiting do
// not, and the newly opened windows get their own posts. Single notifications already up stay
// during a flood.
std::vector<Step> Planner::Checked(const std::vector<int32_t>& opened, int alarms, int waiting) {
    std::vector<Step> steps;
    if (alarms + waiting > maxTogether_ && waiting > 0) {
        // A flood: one notification for all of them, kept up to date in place.
        summary_.wantDue = alarms + waiting;
        summary_.wantWaiting = waiting;
        if (summary_.dismissed) return steps;
        if (summary_.pending) {
            // The flood came back before the answer, so the withdrawal noted earlier is called
            // off.
            summary_.ended = false;
            return steps; // brought up to date when the server answers
        }
        if (summary_.id == 0 || summary_.due != summary_.wantDue ||
            summary_.waiting != summary_.wantWaiting) {
            // The new figures must be stored before SummaryPost, which copies them into the step.
            summary_.pending = true;
            summary_.due = summary_.wantDue;
            summary_.waiting = summary_.wantWaiting;
            steps.push_back(SummaryPost());
        }
        return steps;
    }
    // Over (or never begun): the summary goes, the windows opening now get their own.
    if (summary_.pending) {
        // There may be no current id to withdraw yet, so Posted does it when the answer comes.
        summary_.ended = true;
    } else {
        if (summary_.id != 0) steps.push_back({Step::Withdraw, 0, 0, 0, 0, summary_.id});
        // This also clears dismissed, so a later flood may post a summary again.
        summary_ = {};
    }
    for (int32_t r : opened) {
        if (Shown(r)) continue;
        reminders_[r].pending = true;
        steps.push_back({Step::PostReminder, r});
    }
    return steps;
}

// A dismissed summary counts as shown too, so a reopened window gets no notification until Checked
// has reset it.
std::vector<Step> Planner::Reopened(int32_t reminder) {
    if (SummaryShown() || Shown(reminder)) return {};
    reminders_[reminder].pending = true;
    return {{Step::PostReminder, reminder}};
}

std::vector<Step> Planner::Ended(int32_t reminder) {
    auto it = reminders_.find(reminder);
    if (it == reminders_.end()) return {};
    if (it->second.pending) {
        it->second.ended = true; // withdrawn as soon as its id is known
        return {};
    }
    // The id is copied first because erase destroys the slot holding it.
    const uint id = it->second.id;
    reminders_.erase(it);
    return {{Step::Withdraw, 0, 0, 0, 0, id}};
}

std::vector<Step> Planner::Posted(const Step& post, uint id) {
    if (post.kind == Step::PostReminder) {
        auto it = reminders_.find(post.reminder);
        if (it == reminders_.end() || !it->second.pending) return {};
        if (id == 0) {
            reminders_.erase(it); // nothing shown: the window alone, as without a server
            return {};
        }
        if (it->second.ended) {
            reminders_.erase(it);
            return {{Step::Withdraw, 0, 0, 0, 0, id}};
        }
        it->second = {id, false, false};
        return {};
    }
    if (post.kind != Step::PostSummary || !summary_.pending) return {};
    if (id == 0) {
        // Nothing was shown, so the next flooded check posts afresh.
        summary_ = {};
        return {};
    }
    summary_.pending = false;
    // Set before SummaryPost runs, so that a follow-up post replaces this notification.
    summary_.id = id;
    if (summary_.ended) {
        summary_ = {};
        return {{Step::Withdraw, 0, 0, 0, 0, id}};
    }
    // If 12 due with 4 waiting were posted and a check then found 15 and 7, this answer sends the
    // second pair at once.
    if (summary_.due != summary_.wantDue || summary_.waiting != summary_.wantWaiting) {
        summary_.pending = true;
        summary_.due = summary_.wantDue;
        summary_.waiting = summary_.wantWaiting;
        return {SummaryPost()};
    }
    return {};
}

void Planner::Closed(uint id) {
    // An empty summary holds id 0 too, and without this check would be marked dismissed.
    if (id == 0) return;
    // While an update is in flight the closing is ignored, since the answer will set the id anew.
    if (summary_.id == id && !summary_.pending) {
        summary_ = {};
        summary_.dismissed = true;
    }
    for (auto it = reminders_.begin(); it != reminders_.end(); ++it) {
        if (it->second.id == id && !it->second.pending) {
            reminders_.erase(it);
            return;
        }
    }
}

Target Planner::Invoked(uint id, const QString& key) const {
    // An empty summary also holds id 0, so without this check the default action on 0 would give
    // OpenAll.
    if (id == 0) return {};
    const bool open = key == ActionDefault;
    if (summary_.id == id) return open ? Target{Action::OpenAll, 0} : Target{};
    for (const auto& [reminder, slot] : reminders_) {
        if (slot.id != id) continue;
        if (key == ActionSnooze) return {Action::Snooze, reminder};
        if (open) return {Action::Open, reminder};
        return {};
    }
    return {};
}

std::vector<uint> Planner::Ids() const {
    std::vector<uint> ids;
    for (const auto& [reminder, slot] : reminders_)
        if (slot.id != 0) ids.push_back(slot.id);
    if (summary_.id != 0) ids.push_back(summary_.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Step> Planner::Clear() {
    std::vector<Step> steps;
    for (const auto& [reminder, slot] : reminders_)
        if (slot.id != 0) steps.push_back({Step::Withdraw, 0, 0, 0, 0, slot.id});
    if (summary_.id != 0) steps.push_back({Step::Withdraw, 0, 0, 0, 0, summary_.id});
    // Those still on their way are forgotten; their answers find no slot and are let be.
    reminders_.clear();
    summary_ = {};
    return steps;
}

Step Planner::SummaryPost() const {
    Step s{Step::PostSummary};
    s.replaces = summary_.id;
    s.due = summary_.due;
    s.waiting = summary_.waiting;
    return s;
}

// ---- Texts ---------------------------------------------------------------------------------

Texts ReminderTexts(const TLembrete& reminder) {
    // The digits are split by position: "0905" becomes "09:05".
    const QString hhmm = TimeToText(reminder.DateTime);
    QString when = DateToText(reminder.DateTime) + QLatin1Char(' ') + hhmm.left(2) +
                   QLatin1Char(':') + hhmm.mid(2, 2);
    // Values from RepeatCount up must not index RepeatNames; they add no repetition.
    if (reminder.Repeat != RepeatNone && reminder.Repeat < RepeatCount)
        when += QStringLiteral(" (") + platform::FromAnsi(RepeatNames[reminder.Repeat]) +
                QLatin1Char(')');
    QString text = platform::FromAnsi(reminder.Text);
    // Pairs go first, otherwise each would become two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Control characters (ESC, BEL, NUL: a bus string can't even hold the last) are left out;
    // a text of pages is cut, the window holds all of it.
    QString body;
    body.reserve(std::min<qsizetype>(text.size(), MaxBody + 1));
    for (const QChar c : std::as_const(text)) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t')) continue;
        if (c.unicode() == 0x7F) continue;
        // Tested before adding, so exactly 2000 kept characters stay whole and one more brings the
        // ellipsis. Control characters dropped above don't count.
        if (body.size() == MaxBody) {
            body += QChar(0x2026);
            break;
        }
        body += c;
    }
    return {QStringLiteral("Lembrete: ") + when, body};
}

Texts SummaryTexts(int due, int waiting) {
    // With 12 due and 4 waiting, 8 are open: "8 estão abertos e 4 aguardam".
    const int open = due - waiting;
    const QString opened =
        open == 1 ? QStringLiteral("1 está aberto") : QStringLiteral("%1 estão abertos").arg(open);
    const QString left =
        waiting == 1 ? QStringLiteral("1 aguarda") : QStringLiteral("%1 aguardam").arg(waiting);
    return {QStringLiteral("%1 lembretes vencidos").arg(due),
            opened + QStringLiteral(" e ") + left +
                QStringLiteral(". Os que aguardam serão exibidos conforme você excluir ou alterar "
                               "os que estão abertos; para vê-los agora, use \"Ler / Alterar "
                               "Lembretes\".")};
}

} // namespace avisos
