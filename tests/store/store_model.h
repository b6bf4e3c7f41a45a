#pragma once
// The store against a plain model of what the user means: a list of reminders (date-time,
// repetition, text) in the order the index keeps them. Random operations are applied to both,
// and after every one each reminder read back from the store must equal the model.
//
// Used by a fixed-seed test and by a fuzz harness; `pick(n)` gives the next choice in 0..n-1,
// or -1 when the choices run out. Run() returns an empty text, or what went wrong.
#include "store/tq30_data.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>
#include <functional>
#include <vector>

namespace storemodel {

struct Reminder {
    TDateTime when = 0;
    uint8_t repeat = 0;
    QByteArray text;
};

class Runner {
public:
    using Pick = std::function<int(int)>;
    Runner(QString dados, Pick pick) : dados_(std::move(dados)), pick_(std::move(pick)) {}

    QString Run(int maxSteps) {
        try {
            for (int step = 0; step < maxSteps; ++step) {
                const int op = pick_(17);
                if (op < 0) break;
                QString what;
                if (!apply(op, what)) break;
                if (!failure_.isEmpty())
                    return QStringLiteral("step %1 (%2): %3").arg(step).arg(what, failure_);
                if (const QString err = compare(); !err.isEmpty())
                    return QStringLiteral("step %1 (%2): %3").arg(step).arg(what, err);
            }
        } catch (...) {
            return QStringLiteral("the program ended: a store operation failed");
        }
        return {};
    }

    const std::vector<Reminder>& Model() const { return model_; }

private:
    QString dados_;
    Pick pick_;
    std::vector<Reminder> model_;
    QString failure_; // what an operation did other than it should

    int choose(int n) {
        const int v = pick_(n);
        return v < 0 ? 0 : v;
    }

    // Few distinct moments, so that equal date-times are common.
    TDateTime when() { return 45000 + choose(4) + choose(3) * 0.25; }

    QByteArray text(int length) {
        QByteArray t(length, Qt::Uninitialized);
        const char fill = char('a' + choose(26));
        for (int k = 0; k < length; ++k)
            t[k] = char(fill + (k % 7));
        return t;
    }

    // Empty, short, or (rarely) the longest text a reminder can hold.
    QByteArray anyText() {
        switch (choose(8)) {
        case 0:
        case 1:
            return {};
        case 2:
            return choose(8) == 0 ? text(MaxTextLength) : text(1 + choose(40));
        default:
            return text(1 + choose(12));
        }
    }

    // The model's own insertion rule: in front of every equal date-time.
    void insert(const Reminder& r) {
        auto it = model_.begin();
        while (it != model_.end() && it->when < r.when)
            ++it;
        model_.insert(it, r);
    }

    // A new text (same size, longer, shorter, empty or any), often a new moment, a repetition.
    void alterChoice(Reminder& r) {
        const int oldLength = int(r.text.size());
        switch (choose(6)) {
        case 0: // same size, other bytes
            r.text = text(oldLength);
            break;
        case 1: // longer
            r.text = text(std::min(MaxTextLength, oldLength + 1 + choose(9)));
            break;
        case 2: // shorter
            r.text = text(oldLength > 0 ? choose(oldLength) : 0);
            break;
        case 3: // to empty
            r.text.clear();
            break;
        default: // any text, often from empty
            r.text = anyText();
            break;
        }
        if (choose(2) == 0) r.when = when();
        r.repeat = uint8_t(choose(RepeatCount));
    }

    static TLembrete recordOf(const Reminder& r) {
        TLembrete rec;
        rec.DateTime = r.when;
        rec.Repeat = r.repeat;
        rec.Text = r.text;
        return rec;
    }

    // Deletes, alters and adds as one batch, each reminder named once; now and then one that
    // is not there (named twice, or an Id no reminder has), which must change nothing.
    void batch(QString& what) {
        const int n = int(model_.size());
        std::vector<int> unnamed(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            unnamed[size_t(k)] = k;
        const auto takeOne = [&] {
            const int at = choose(int(unnamed.size()));
            const int k = unnamed[size_t(at)];
            unnamed.erase(unnamed.begin() + at);
            return k;
        };
        TStoreBatch b;
        std::vector<char> gone(size_t(n), 0);
        const int deletes = std::min(n, choose(4));
        for (int d = 0; d < deletes; ++d) {
            const int k = takeOne();
            gone[size_t(k)] = 1;
            b.Deletes.push_back(storeRecord(k));
        }
        std::vector<Reminder> made;
        const int alters = std::min(int(unnamed.size()), choose(4));
        for (int a = 0; a < alters; ++a) {
            const int k = takeOne();
            gone[size_t(k)] = 1;
            Reminder r = model_[size_t(k)];
            alterChoice(r);
            b.Alters.emplace_back(storeRecord(k), recordOf(r));
            made.push_back(r);
        }
        const int adds = choose(5);
        for (int a = 0; a < adds; ++a) {
            made.push_back(Reminder{when(), uint8_t(choose(RepeatCount)), anyText()});
            b.Adds.push_back(recordOf(made.back()));
        }
        // Now and then a reminder named twice, or one no reminder is: nothing may change.
        bool refused = false;
        if (choose(8) == 0) {
            refused = true;
            TLembrete absent;
            if (!b.Deletes.empty()) {
                absent = b.Deletes.front();
            } else if (!b.Alters.empty()) {
                absent = b.Alters.front().first;
            } else {
                absent.DateTime = n > 0 ? model_[size_t(choose(n))].when : when();
                absent.Id = LastId + 7;
            }
            if (choose(2) == 0)
                b.Deletes.push_back(absent);
            else
                b.Alters.emplace_back(absent, recordOf(Reminder{when(), 0, anyText()}));
        }
        what = QStringLiteral("batch of %1 deletes, %2 alters, %3 adds%4")
                   .arg(b.Deletes.size())
                   .arg(b.Alters.size())
                   .arg(b.Adds.size())
                   .arg(refused ? QStringLiteral(", one not there") : QString());
        const bool applied = ApplyBatch(b);
        if (applied == refused) {
            failure_ = refused ? QStringLiteral("applied, should have been refused")
                               : QStringLiteral("refused");
            return;
        }
        if (!applied) return;
        std::vector<Reminder> stay;
        for (int k = 0; k < n; ++k)
            if (!gone[size_t(k)]) stay.push_back(model_[size_t(k)]);
        model_.swap(stay);
        for (const Reminder& r : made)
            insert(r);
    }

    static TLembrete storeRecord(int k) {
        TLembrete r;
        ReadLembrete(k, r);
        return r;
    }

    bool apply(int op, QString& what) {
        const int n = int(model_.size());
        if (op <= 4 || n == 0) { // add
            Reminder r{when(), uint8_t(choose(RepeatCount)), anyText()};
            what = QStringLiteral("add %1 bytes").arg(r.text.size());
            AddLembrete(recordOf(r));
            insert(r);
            return true;
        }
        const int k = choose(n);
        if (op <= 9) { // alter
            Reminder r = model_[size_t(k)];
            const int oldLength = int(r.text.size());
            alterChoice(r);
            what = QStringLiteral("alter #%1 from %2 to %3 bytes")
                       .arg(k)
                       .arg(oldLength)
                       .arg(r.text.size());
            AlterLembrete(storeRecord(k), recordOf(r));
            model_.erase(model_.begin() + k);
            insert(r);
            return true;
        }
        if (op <= 12) {
            what = QStringLiteral("delete #%1").arg(k);
            DeleteLembrete(storeRecord(k));
            model_.erase(model_.begin() + k);
            return true;
        }
        if (op == 13) {
            what = QStringLiteral("reopen");
            CloseStore();
            OpenStore();
            return true;
        }
        if (op == 16) {
            batch(what);
            return true;
        }
        if (op == 14) {
            what = QStringLiteral("restore");
            restoreFromModel();
            return true;
        }
        what = QStringLiteral("damage #%1").arg(k);
        damage(k);
        return true;
    }

    // A backup written from the model: texts back to back, an empty one sharing its offset
    // with the text after it.
    void restoreFromModel() {
        QByteArray idx, dat;
        for (const Reminder& r : model_) {
            idx += entryBytes(r.when, int32_t(dat.size()), uint16_t(r.text.size()), r.repeat);
            dat += r.text;
        }
        if (!ReplaceStoreFiles(idx, dat)) throw 0;
        ReloadIndex();
    }

    static QByteArray entryBytes(double when, int32_t offset, uint16_t length, uint8_t repeat) {
        char e[20] = {};
        quint64 bits;
        std::memcpy(&bits, &when, 8);
        qToLittleEndian(bits, e);
        qToLittleEndian(offset, e + 12);
        qToLittleEndian(length, e + 16);
        e[18] = char(repeat);
        return QByteArray(e, 20);
    }

    // An index damaged behind the store's back: entry k's text offset points outside the data
    // file (its text reads as empty from then on), or at the bytes of another text of the same
    // length (it reads that text). Every other reminder must be left alone from then on.
    void damage(int k) {
        CloseStore();
        QFile f(dados_ + QStringLiteral("tq2003.idx"));
        if (!f.open(QIODevice::ReadWrite)) throw 0;
        QByteArray idx = f.readAll();
        const qint64 datSize = QFileInfo(dados_ + QStringLiteral("tq2003.dat")).size();
        char* e = idx.data() + 20 * k;
        const int mode = choose(3);
        int other = -1;
        if (mode == 2) {
            for (int j = 0; j < int(model_.size()); ++j)
                if (j != k && !model_[size_t(j)].text.isEmpty()) other = j;
        }
        if (other >= 0) {
            std::memcpy(e + 12, idx.constData() + 20 * other + 12, 6);
            model_[size_t(k)].text = model_[size_t(other)].text;
        } else {
            const int32_t offsets[] = {-1, -100, int32_t(datSize + 3)};
            qToLittleEndian(offsets[mode == 2 ? 2 : mode], e + 12);
            if (model_[size_t(k)].text.isEmpty()) qToLittleEndian(uint16_t(1), e + 16);
            model_[size_t(k)].text.clear();
        }
        f.seek(0);
        f.write(idx);
        f.close();
        OpenStore();
    }

    QString compare() const {
        if (LembreteIndex.Count() != int(model_.size()))
            return QStringLiteral("%1 reminders stored, %2 meant")
                .arg(LembreteIndex.Count())
                .arg(model_.size());
        for (int k = 0; k < LembreteIndex.Count(); ++k) {
            const TLembrete r = storeRecord(k);
            const Reminder& m = model_[size_t(k)];
            if (r.DateTime != m.when || r.Repeat != m.repeat || r.Text != m.text)
                return QStringLiteral("#%1 reads %2|%3|%4 (%5 bytes), meant %6|%7|%8 (%9 bytes)")
                    .arg(k)
                    .arg(r.DateTime)
                    .arg(r.Repeat)
                    .arg(QString::fromLatin1(r.Text.left(12)))
                    .arg(r.Text.size())
                    .arg(m.when)
                    .arg(m.repeat)
                    .arg(QString::fromLatin1(m.text.left(12)))
                    .arg(m.text.size());
        }
        for (const QString& f : QDir(dados_).entryList(QDir::Files))
            if (f != QLatin1String("tq2003.idx") && f != QLatin1String("tq2003.dat"))
                return QStringLiteral("left behind: ") + f;
        return {};
    }
};

} // namespace storemodel
