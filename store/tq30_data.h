#pragma once
// The reminder store: the reminder record, its date and time texts, the two reminder files
// with the index held in memory, and the user's settings. Shared by tq30 and tq99import.
//
// Texts (reminder texts, settings strings) are Windows-1252 bytes in QByteArray; they become
// QString only where they meet the user interface (platform/codepage.h).
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// ---- Date-time values --------------------------------------------------------------------
// Days since 30 December 1899 (day 0); the fraction is the time of day.
using TDateTime = double;

TDateTime EncodeDate(int year, int month, int day);
// Splits the date part; values outside years 1..9999 are clamped to that range.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
// Hour and minute of the time of day (seconds dropped).
void DecodeTime(TDateTime value, int& hour, int& minute);
TDateTime EncodeTime(int hour, int minute);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// The platform clock (platform::Now) as a date-time value, and the day number of today.
TDateTime NowDateTime();
TDateTime Today();

// ---- The record ------------------------------------------------------------------------
enum : uint8_t {
    RepeatNone = 0,
    RepeatDaily = 1,
    RepeatWeekly = 2,
    RepeatMonthly = 3,
    RepeatYearly = 4
};
constexpr int RepeatCount = 5;
// "Nenhuma", "Diária", "Semanal", "Mensal", "Anual" (Windows-1252).
extern const QByteArray RepeatNames[RepeatCount];

constexpr int MaxTextLength = 65535;

#pragma pack(push, 1)
struct TIndexEntry {
    TDateTime DateTime;
    int32_t Id;
    int32_t TextOffset;
    uint16_t TextLength;
    uint8_t Repeat;
    uint8_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(TIndexEntry) == 20, "the index file's entry is 20 bytes");

struct TLembrete {
    TDateTime DateTime = 0;
    int32_t Id = 0;
    int32_t TextOffset = 0;
    uint16_t TextLength = 0;
    uint8_t Repeat = 0;
    uint8_t Reserved = 0;
    QByteArray Text;
};

// Entries added by resize() are left uninitialised (they are read over at once); ResizeIndex
// zeroes what it adds.
template <typename T> struct DefaultInitAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = DefaultInitAllocator<U>; };
    using std::allocator<T>::allocator;
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The record of an entry, without its text (the text is read with ReadLembrete).
TLembrete LembreteOf(const TIndexEntry& entry);

struct TIndexArray {
    using Storage = std::vector<TIndexEntry, DefaultInitAllocator<TIndexEntry>>;
    Storage Items;
    int Count() const { return static_cast<int>(Items.size()); }
    TIndexEntry& operator[](int i) { return Items[static_cast<size_t>(i)]; }
    const TIndexEntry& operator[](int i) const { return Items[static_cast<size_t>(i)]; }
};

// ---- Repetition ----------------------------------------------------------------------------
// The store keeps no original day: a step that shortens a day (the 31st in a month of 30, 29
// February in a common year) leaves it short for the steps after it.
//
// The reminder check's minute (platform clock, seconds dropped), and the hair of tolerance with
// which a reminder of that minute is due whatever rounding its value went through.
TDateTime NowMinute();
constexpr TDateTime DueTolerance = 0.5 / 86400.0;
inline bool IsDue(TDateTime when, TDateTime checkMinute) {
    return when <= checkMinute + DueTolerance;
}
// One period after `when`, the time of day kept: daily +1 day, weekly +7 days, monthly the same
// day of the next month (its last day when it has fewer), yearly the same day of the next year
// (29 February -> 28 February). Other codes, or a step past the year 9999: `when` unchanged.
TDateTime NextOccurrence(TDateTime when, uint8_t repeat);
// The first of `when`, NextOccurrence(when), NextOccurrence(NextOccurrence(when))... that is not
// due at checkMinute: where a reminder stepped one period at a time would land, reached at
// once, so that one missed for any number of periods comes back once. Empty for other codes
// when `when` is due, when every step up to the year 9999 is due, and for a value that is no
// number.
std::optional<TDateTime> FirstOccurrenceAfter(TDateTime when, uint8_t repeat,
                                              TDateTime checkMinute);
// Whether `later` is where FirstOccurrenceAfter can move a reminder of `earlier` (the same
// reminder after "Excluir", however many periods it skipped): one of its steps, on its minute.
bool IsLaterStep(TDateTime earlier, TDateTime later, uint8_t repeat);
// A series begun at `start`: its k-th occurrence lies k periods from the start itself, so a
// monthly series from the 31st keeps the 31st in the months that have one (the last day in the
// others) and a yearly one from 29 February keeps it in leap years. The first occurrence not
// due at checkMinute (as above; `start` itself when it is not due); empty as above.
std::optional<TDateTime> SeriesOccurrenceAfter(TDateTime start, uint8_t repeat,
                                               TDateTime checkMinute);

// ---- Date and time texts ---------------------------------------------------------------
QString DateToText(TDateTime value); // 10 characters in the user's date order
QString TimeToText(TDateTime value); // "HHMM"
// "dd/MM/aaaa HH:mm" whatever the user's date order: how messages name a reminder's moment.
QString MomentText(TDateTime value);
TDateTime TextToDate(const QString& text);
TDateTime TextToTime(const QString& text);

// Lower bound of key in LembreteIndex (first position whose DateTime is not less than key).
int SearchIndex(TDateTime key);
int SearchIndexIn(const TIndexArray& index, TDateTime key);

// ---- Settings ----------------------------------------------------------------------------
struct TConfig {
    int32_t FrontColor = 0;
    int32_t BackColor = 65535;
    QByteArray WaveFile; // the path's own bytes (platform::PathToBytes)
    bool ShowInfo = true;
};
extern const QString ConfigKeyPath; // "Software\Ostrel\TavolimQuenar3"
TConfig LoadConfig();
void SaveConfig(const TConfig& config);
// Whether due reminders go to the desktop's notifications too: the dword "DesktopNotifications"
// of the key, on when missing. Read afresh each time (tq30-cmd may change it while the program
// runs); kept apart from TConfig, which the settings window saves whole.
extern const QString DesktopNotificationsValue;
bool LoadDesktopNotifications();
bool SaveDesktopNotifications(bool on);

// ---- The store ---------------------------------------------------------------------------
extern TIndexArray LembreteIndex;
extern int32_t LastId;
extern bool StoreBusy;
extern bool IndexInUse;
// The folder whose dados/ holds the shipped files (datas/, sons/); ends with '/'. The reminder
// files are IdxPath and DatPath (platform::FindDataFolders decides both).
extern QString ProgramPath;
extern QString IdxPath;
extern QString DatPath;
extern TConfig Config;

// Takes the store's lock (StoreLockFile of the reminder folder) and keeps it until CloseStore.
// Without it (another process has the store, or the lock can't be taken at all) the index is
// only read: nothing is repaired or created, and no change is allowed.
void OpenStore();
bool HoldsStoreLock();
// Why the lock could not be taken at all (Portuguese); empty when it is held, here or elsewhere.
QString StoreLockProblem();
// The lock file of the store in storeDir (ends with '/').
QString StoreLockFile(const QString& storeDir);
void CloseStore();
void ResizeIndex(TIndexArray& index, int newCount);
void SwapIndexEntries(int a, int b);
int FindLembrete(const TLembrete& record);
void ReadLembrete(int position, TLembrete& record);
// Every reminder with its text, in the index's order (the data file read once).
std::vector<TLembrete> ReadLembretes();
// The reminders at some moments with their texts, for comparing many texts at once (the
// import's check of what is already there): one open and one read of the data file, over the
// span those texts lie in, rather than one of each per text. Positions are LembreteIndex's, so
// the result holds while the index is unchanged (the caller holds IndexInUseGuard).
struct TStoredTexts {
    std::vector<int32_t> Positions; // ascending
    QByteArray Bytes;               // the data file from Offset on, as far as the texts reach
    qint64 Offset = 0;
    // The text of an entry among Positions, as ReadLembrete reads it (what exists of it).
    QByteArrayView TextOf(const TIndexEntry& e) const {
        const qint64 at = qint64(e.TextOffset) - Offset;
        if (e.TextLength == 0 || e.TextOffset < 0 || at < 0 || at >= Bytes.size()) return {};
        const qint64 left = Bytes.size() - at;
        return QByteArrayView(Bytes.constData() + at, e.TextLength < left ? e.TextLength : left);
    }
};
TStoredTexts ReadTextsAt(std::vector<TDateTime> moments); // any order, repeats allowed
void AddLembrete(TLembrete record);
void AlterLembrete(TLembrete oldRecord, TLembrete newRecord);
void DeleteLembrete(TLembrete record);

// Several changes as one recoverable step: after a crash or a kill at any point the store holds
// all of them or none. Deletes and alters name reminders as a read gave them (DateTime and Id),
// each reminder at most once. The changes take effect as if made one by one, deletes first,
// then alters, then adds, each in its list's order: an alter keeps the reminder's Id, an add
// gets the next Id, and a reminder altered or added goes in front of those already at its
// moment. The list and the check see the store before or after the batch, never in between;
// the store-changed handler is called once.
struct TStoreBatch {
    std::vector<TLembrete> Deletes;
    std::vector<std::pair<TLembrete, TLembrete>> Alters; // old, new
    std::vector<TLembrete> Adds;
};
// False, with nothing changed, when a reminder named by a delete or an alter is not in the
// store (or is named twice).
bool ApplyBatch(const TStoreBatch& batch);
// As ApplyBatch, for a change the user did not make (the calendar sync, in the background): a
// failure of the files does not end the program. The files and the index in memory are then as
// they were, and error receives StoreFailureText of the file and the reason.
enum class TBatchResult { Applied, NotFound, Failed };
TBatchResult TryApplyBatch(const TStoreBatch& batch, QString* error);
// "Não foi possível gravar o arquivo PATH (REASON)." with the system's reason in Portuguese.
QString StoreFailureText(const QString& path, int error);
// Adds every record as one step (ApplyBatch with Adds only).
void AddLembretes(const std::vector<TLembrete>& records);

// Alterations noted for the calendar sync. The store keeps no identity of a reminder beyond its
// moment, repetition and text, so a reminder altered in all three at once could only be told
// from one deleted and one added by guessing. While the note file (tq2003.alt beside the index)
// exists, every alteration appends what the reminder was and what it became; the sync makes the
// file empty after each run that took the notes in, and removes it when it is switched off.
struct TAlteration {
    TLembrete Before; // DateTime, Repeat and Text
    TLembrete After;
    // Noted by NoteDismissal: the change was the alarm window's dismissal of Before (After: the
    // reminder it moved on to; a default TLembrete when it went), not an edit or a deletion.
    bool Dismissal = false;
    bool Postponed = false; // of a dismissal: moved to a later moment by hand (OK), not "Excluir"
    // Noted by NoteSeriesDeletion: the deletion of Before, another client's series, and what the
    // user chose for it (After a default TLembrete).
    enum class Series : uint8_t { Unsaid, HereOnly, Everywhere } SeriesDeletion = Series::Unsaid;
};
QString AlterationNotesPath();
// Creates the note file, or empties it; false when it can't be written.
bool StartAlterationNotes();
void StopAlterationNotes();
// Notes, just before the alter or delete that makes it, that the alarm window dismissed `was`
// (now: what it becomes, null when it goes), so that the sync acknowledges rather than edits.
// postponed: OK with a later moment, rather than "Excluir".
void NoteDismissal(const TLembrete& was, const TLembrete* now, bool postponed = false);
// Notes, just before its deletion, that `was` is another client's series the user chose to delete
// from the shared calendar (everywhere) or only to stop here; the sync reads which.
void NoteSeriesDeletion(const TLembrete& was, bool everywhere);
// The notes in the order they were made; a damaged tail is left out.
std::vector<TAlteration> ReadAlterationNotes();

// Holds IndexInUse while a walker goes over LembreteIndex, on every way out. Guards nest (a
// walker that calls another): the flag clears only when the outermost one ends.
class IndexInUseGuard {
public:
    IndexInUseGuard() {
        ++depth_;
        IndexInUse = true;
    }
    ~IndexInUseGuard() {
        if (--depth_ == 0) IndexInUse = false;
    }
    IndexInUseGuard(const IndexInUseGuard&) = delete;
    IndexInUseGuard& operator=(const IndexInUseGuard&) = delete;
    static int Depth() { return depth_; }

private:
    static inline int depth_ = 0;
};

// Waits, letting pending events run, until StoreBusy is clear (and IndexInUse with both).
void WaitForStoreBusy();
void WaitForBothFlags();

// Called after every add, alter and delete once StoreBusy is clear (the list window's refresh).
void SetStoreChangedHandler(std::function<void()> handler);

// Restore: puts the two files in place of the store's as one recoverable step (a crash leaves
// the old pair or the new one). Returns false when it fails (a full disk, no store lock), with
// the old files kept and no helper file left; error then receives StoreFailureText of the file
// and the reason.
bool ReplaceStoreFiles(const QByteArray& idxBytes, const QByteArray& datBytes,
                       QString* error = nullptr);
// Loads LembreteIndex again from the index file, renumbering the Ids and LastId as OpenStore
// does. On failure reports "Erro ao abrir arquivos de dados" and ends the program.
void ReloadIndex(int exitCode = 1);
