#include "importer/tq99import_main.h"

#include "controls/artwork.h"
#include "importer/bde_alias.h"
#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "store/tq30_data.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include <cmath>
#include <map>
#include <vector>

TformTQ99Import* formTQ99Import = nullptr;

const char* const ImportMutexName = "Ostrel_Tavolim_Quenar_2003";
const char* const ImportTitle = "Converte dados do Tavolim 99";
const char* const ProgramTitle = "Tavolim Quenar 3.0";
const char* const MsgProgramRunning =
    "Não é possível importar os lembretes do Tavolim Quenar 99 enquanto o Tavolim Quenar 3 "
    "estiver ativo. Encerre o Tavolim Quenar 3 e tente novamente.";
const char* const MsgTableNotFound = "Conversão de dados cancelada. Não foi detectada nenhuma "
                                     "cópia ativa do Tavolim Quenar 99.";
const char* const MsgCopyDone = "Cópia concluída com sucesso. O Tavolim Quenar 99 já pode ser "
                                "desinstalado com segurança.";
const char* const MsgTableDamaged =
    "A tabela de lembretes do Tavolim Quenar 99 parece estar danificada. Lembretes copiados: %1 "
    "de %2. Os lembretes já copiados foram mantidos; os demais não puderam ser lidos.";
const char* const MsgTableUnreadable =
    "Não foi possível ler a tabela de lembretes do Tavolim Quenar 99: ela parece estar danificada "
    "ou protegida por senha. Nenhum lembrete foi copiado.";
const char* const MsgBadCodePage =
    "A página de código \"%1\" indicada em CODEPAGE no alias Tavolim não é conhecida. Nenhum "
    "lembrete foi copiado.";

namespace {

const QString kAlias = QStringLiteral("Tavolim");
const QString kTableName = QStringLiteral("lembretes.db");
constexpr double kMsPerDay = 86400000.0;
constexpr int64_t kDateDelta = 693594; // days from 1 January 0001 (day 1) to 30 December 1899
constexpr int64_t kLastDay = 3652059;  // 31 December 9999

using paradox::TValue;

// The readings of a field that the old program's table access allowed; anything else is an
// error that ends the copy.
bool AsDateTime(const TValue& v, TDateTime& out) {
    // Days and times outside the calendar (years 1 to 9999, a day's milliseconds) are damage,
    // not dates.
    switch (v.Kind) {
    case TValue::vkNull:
        out = 0;
        return true;
    case TValue::vkDate:
        if (v.Int < 1 || v.Int > kLastDay) return false;
        out = static_cast<double>(v.Int - kDateDelta);
        return true;
    case TValue::vkTime:
        if (v.Int < 0 || v.Int >= kMsPerDay) return false;
        out = static_cast<double>(v.Int) / kMsPerDay;
        return true;
    case TValue::vkTimestamp: {
        if (!(v.Float >= kMsPerDay && v.Float < (kLastDay + 1) * kMsPerDay)) return false;
        const double days = std::floor(v.Float / kMsPerDay);
        out = (days - kDateDelta) + (v.Float - days * kMsPerDay) / kMsPerDay;
        return true;
    }
    default:
        return false;
    }
}

bool AsString(const TValue& v, QByteArray& out) {
    switch (v.Kind) {
    case TValue::vkNull:
        out.clear();
        return true;
    case TValue::vkText:
        out = v.Text;
        return true;
    case TValue::vkInteger:
        out = QByteArray::number(static_cast<qlonglong>(v.Int));
        return true;
    case TValue::vkFloat:
        out = QByteArray::number(v.Float, 'g', 15);
        return true;
    case TValue::vkLogical:
        out = v.Int ? "True" : "False";
        return true;
    default:
        return false;
    }
}

bool AsInteger(const TValue& v, int64_t& out) {
    switch (v.Kind) {
    case TValue::vkNull:
        out = 0;
        return true;
    case TValue::vkInteger:
        out = v.Int;
        return true;
    case TValue::vkFloat:
        if (!std::isfinite(v.Float) || std::fabs(v.Float) > 2147483647.0) return false;
        out = std::llround(v.Float);
        return true;
    case TValue::vkText: {
        bool ok = false;
        out = v.Text.trimmed().toInt(&ok);
        return ok;
    }
    default:
        return false;
    }
}

bool FieldValue(paradox::TParadoxTable& table, const char* name, TValue& out) {
    return table.Value(table.FieldIndex(name), out);
}

// The folder of a PATH parameter as a file path prefix, or empty.
QString AliasFolder(QString path) {
    path = path.trimmed();
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// path + lembretes.db; a table copied from another system may carry other letter case.
QString FindTable(const QString& folder) {
    const QFileInfo exact(folder + kTableName);
    if (exact.isFile()) return exact.filePath();
    const QDir dir(folder);
    for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (n.compare(kTableName, Qt::CaseInsensitive) == 0) return dir.filePath(n);
    return {};
}

void ShowCopyError(const QString& text) {
    platform::MessageBox(nullptr, text, platform::ApplicationTitle(),
                         platform::MB_SYSTEMMODAL | platform::MB_ICONERROR);
}

} // namespace

int AliasCodePage(const QString& value) {
    QString v = value.trimmed();
    if (v.isEmpty()) return paradox::DefaultCodePage;
    if (v.startsWith(QLatin1String("CP"), Qt::CaseInsensitive)) v.remove(0, 2);
    bool ok = false;
    const int codePage = v.toInt(&ok, 10);
    return ok && paradox::CodePageKnown(codePage) ? codePage : 0;
}

bool ReadOldLembrete(paradox::TParadoxTable& table, TLembrete& out) {
    TValue data, hora, lembrete, repeticao;
    TDateTime day = 0, time = 0;
    int64_t repeat = 0;
    if (!FieldValue(table, "data", data) || !AsDateTime(data, day)) return false;
    if (!FieldValue(table, "hora", hora) || !AsDateTime(hora, time)) return false;
    if (!FieldValue(table, "lembrete", lembrete) || !AsString(lembrete, out.Text)) return false;
    if (!FieldValue(table, "repeticao", repeticao) || !AsInteger(repeticao, repeat)) return false;
    out.DateTime = day + time;
    // The store holds texts of at most MaxTextLength bytes; cut here already so that a second
    // run compares with what the first one stored.
    out.Text.truncate(MaxTextLength);
    // Kinds past "Anual" are unknown here: better never to repeat than to repeat wrongly.
    --repeat;
    out.Repeat =
        repeat >= 0 && repeat < RepeatCount ? static_cast<uint8_t>(repeat) : uint8_t(RepeatNone);
    return true;
}

// ---- The question window -----------------------------------------------------------------

TformTQ99Import::TformTQ99Import(const QStringList& arguments, QWidget* parent)
    : QDialog(parent), arguments_(arguments) {
    formTQ99Import = this;
    setObjectName(QStringLiteral("formTQ99Import"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(335, 104);

    lMsg =
        new QLabel(QString::fromUtf8("Foi localizada uma instalação do Tavolim Quenar 99. "
                                     "Deseja copiar os lembretes do programa para a nova versão?"),
                   this);
    lMsg->setObjectName(QStringLiteral("lMsg"));
    lMsg->setGeometry(6, 8, 321, 50);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setBold(true);
    lMsg->setFont(font);
    lMsg->setAlignment(Qt::AlignCenter);
    lMsg->setWordWrap(true);

    bSim = new QPushButton(QStringLiteral("&Sim"), this);
    bSim->setObjectName(QStringLiteral("bSim"));
    bSim->setGeometry(55, 69, 106, 25);
    bSim->setDefault(true);
    bNao = new QPushButton(QString::fromUtf8("&Não"), this);
    bNao->setObjectName(QStringLiteral("bNao"));
    bNao->setGeometry(167, 69, 106, 25);
    // Enter presses the focused button: a user who tabbed to "&Não" declines.
    bNao->setAutoDefault(true);
    connect(bSim, &QPushButton::clicked, this, &TformTQ99Import::bSimClick);
    connect(bNao, &QPushButton::clicked, this, &TformTQ99Import::bNaoClick);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

TformTQ99Import::~TformTQ99Import() {
    if (formTQ99Import == this) formTQ99Import = nullptr;
}

void TformTQ99Import::FormCreate() {
    setWindowTitle(platform::ApplicationTitle());
    table_ = std::make_unique<paradox::TParadoxTable>();
    if (const auto params = bde::AliasParams(kAlias)) {
        const QString folder = AliasFolder(bde::ParamValue(*params, QStringLiteral("PATH")));
        if (!folder.isEmpty()) tablePath_ = FindTable(folder);
        codePageText_ = bde::ParamValue(*params, QStringLiteral("CODEPAGE"));
    }
    tableFound_ = !tablePath_.isEmpty();
    if (tableFound_) return;
    if (!arguments_.isEmpty() && arguments_.first().toUpper() == QLatin1String("NOERROR")) return;
    platform::MessageBox(nullptr, QString::fromUtf8(MsgTableNotFound), platform::ApplicationTitle(),
                         platform::MB_SYSTEMMODAL | platform::MB_ICONERROR);
}

void TformTQ99Import::bSimClick() {
    // Every copy that ends early says so: what was copied stays (the duplicate rule makes a
    // second run safe), and the user learns how much of the table that was.
    const int codePage = AliasCodePage(codePageText_);
    if (codePage == 0) {
        ShowCopyError(QString::fromUtf8(MsgBadCodePage).arg(codePageText_.trimmed()));
    } else if (!table_ || !table_->Open(tablePath_, codePage)) {
        const QString problem = table_ ? table_->OpenProblem() : QString();
        ShowCopyError(problem.isEmpty()
                          ? QString::fromUtf8(MsgTableUnreadable)
                          : problem + QStringLiteral(" Nenhum lembrete foi copiado."));
    } else {
        // Everything read goes to the store as one step, once the table ends or turns out
        // damaged. The first reminder at a moment (the one compared for duplicates) is the
        // last one read for it, else the one stored: as if each were stored at once.
        int64_t copied = 0;
        bool readable = true;
        std::vector<TLembrete> novos;
        std::map<TDateTime, qsizetype> lastRead; // the dates are finite: see AsDateTime
        while (!table_->Eof()) {
            TLembrete novo;
            if (!ReadOldLembrete(*table_, novo)) {
                readable = false;
                break;
            }
            bool duplicate = false;
            if (const auto read = lastRead.find(novo.DateTime); read != lastRead.end()) {
                duplicate = novos[size_t(read->second)].Text == novo.Text;
            } else if (const int p = SearchIndex(novo.DateTime); p < LembreteIndex.Count()) {
                TLembrete stored;
                ReadLembrete(p, stored);
                duplicate = stored.DateTime == novo.DateTime && stored.Text == novo.Text;
            }
            if (!duplicate) {
                lastRead[novo.DateTime] = qsizetype(novos.size());
                novos.push_back(std::move(novo));
            }
            ++copied;
            table_->Next();
        }
        AddLembretes(novos);
        const bool whole = readable && !table_->Failed();
        const int64_t total = table_->RecordCount();
        const QString problem = table_->OpenProblem(); // a memo file that is no plain file
        table_->Close();
        if (whole) {
            platform::MessageBox(nullptr, QString::fromUtf8(MsgCopyDone),
                                 platform::ApplicationTitle(),
                                 platform::MB_SYSTEMMODAL | platform::MB_ICONINFORMATION);
        } else {
            const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
            const QString damaged = QString::fromUtf8(MsgTableDamaged)
                                        .arg(brazil.toString(static_cast<qlonglong>(copied)),
                                             brazil.toString(static_cast<qlonglong>(total)));
            ShowCopyError(problem.isEmpty() ? damaged : problem + QLatin1Char(' ') + damaged);
        }
    }
    if (table_) table_->Close();
    close();
}

void TformTQ99Import::bNaoClick() {
    close();
}

void TformTQ99Import::reject() {
    close();
}

void TformTQ99Import::FormClose() {
    table_.reset();
}

void TformTQ99Import::closeEvent(QCloseEvent* event) {
    // Closing hides the dialog, which ends exec(); QDialog's own handler would go round
    // through reject() again.
    FormClose();
    event->accept();
}

// ---- The program ---------------------------------------------------------------------------

int RunImport(const QStringList& arguments, const TQuestionRunner& runQuestion) {
    // Until the window's title is set, boxes carry the reminder program's title, and every
    // window its icon: the importer is a part of it, not a program of its own name.
    platform::SetApplicationTitle(QString::fromUtf8(ProgramTitle));
    QApplication::setWindowIcon(AppIcon());
    // The reminder program's per-user lock first: while it (or another importer) runs, nothing
    // is opened. Then the store's own lock, held until the importer ends, so that no program
    // can change these reminder files meanwhile.
    const platform::NamedMutex running(QString::fromLatin1(ImportMutexName));
    QString refusal;
    if (running.AlreadyExists()) {
        refusal = QString::fromUtf8(MsgProgramRunning);
    } else {
        OpenStore();
        if (!HoldsStoreLock()) {
            refusal = StoreLockProblem();
            if (refusal.isEmpty()) refusal = QString::fromUtf8(MsgProgramRunning);
        }
    }
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    if (!refusal.isEmpty()) {
        platform::MessageBox(nullptr, refusal, platform::ApplicationTitle(),
                             platform::MB_SYSTEMMODAL | platform::MB_ICONERROR);
        CloseStore();
        return 0;
    }
    platform::SetApplicationTitle(QString::fromUtf8(ImportTitle));
    {
        TformTQ99Import form(arguments);
        if (form.TableFound()) {
            if (runQuestion)
                runQuestion(form);
            else
                form.exec();
        }
    }
    CloseStore();
    return 0;
}
