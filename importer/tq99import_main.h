#pragma once
// tq99import: copies the reminders of Tavolim Quenar 99 (the Paradox table lembretes.db behind
// the database alias "Tavolim") into this program folder's reminder store, once the user agrees
// in the question window formTQ99Import.
#include "importer/paradox_table.h"
#include "store/tq30_data.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

class TformTQ99Import;
extern TformTQ99Import* formTQ99Import;

extern const char* const ImportMutexName; // shared with the reminder program
extern const char* const ImportTitle;     // "Converte dados do Tavolim 99"
extern const char* const ProgramTitle;    // "Tavolim Quenar 3.0", the reminder program's
extern const char* const MsgProgramRunning;
extern const char* const MsgTableNotFound;
extern const char* const MsgCopyDone;
extern const char* const MsgTableDamaged;    // %1 reminders copied of %2 in the table
extern const char* const MsgTableUnreadable; // the table cannot be opened at all
extern const char* const MsgBadCodePage;     // %1: the alias file's CODEPAGE value

// The code page of CODEPAGE in the alias's parameters ("850", "cp850"; the default when it is
// missing or empty), or 0 when it names none that texts can be converted from.
int AliasCodePage(const QString& value);

// The question window: shown until the user answers or closes it. The program itself waits in
// exec(); tests put their own here to press a button.
using TQuestionRunner = std::function<void(TformTQ99Import&)>;

// The importer from the store's start to its end, with the application object already made.
// arguments: the command line without the program name ("NOERROR" first: no message when the
// old table is not found). Returns the exit code.
int RunImport(const QStringList& arguments, const TQuestionRunner& runQuestion = {});

class TformTQ99Import : public QDialog {
    Q_OBJECT
public:
    // Creating the window looks for the old table (FormCreate); see TableFound().
    explicit TformTQ99Import(const QStringList& arguments, QWidget* parent = nullptr);
    ~TformTQ99Import() override;

    // False when FormCreate found no old table: the program ends without showing the window.
    bool TableFound() const { return tableFound_; }
    QString TablePath() const { return tablePath_; }

    QLabel* lMsg = nullptr;
    QPushButton* bSim = nullptr;
    QPushButton* bNao = nullptr;

    void FormCreate();
    void bSimClick();
    void bNaoClick();
    void FormClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Esc

private:
    QStringList arguments_;
    QString tablePath_;
    QString codePageText_; // CODEPAGE of the alias, as written
    bool tableFound_ = false;
    std::unique_ptr<paradox::TParadoxTable> table_;
};

// The conversion of one old record, for the copy: the date-time of data + hora, the text cut to
// what the store holds, repeticao - 1 with anything outside the store's kinds as "Nenhuma".
// False when a field is missing or its value cannot be read as the copy needs it.
bool ReadOldLembrete(paradox::TParadoxTable& table, TLembrete& out);
