/*
 * Lets the user choose the alarm sound, the reminder colours and the additional-information
 * switch, and keeps them on OK. FormCreate copies Config into work_ and the controls' handlers
 * change that copy alone, so the sample and the sound test follow choices not yet saved. bOKClick
 * saves work_ and makes it the current Config; Cancelar, Esc and the close mark just close, and
 * the copy is dropped with the window. The small widget classes turn raw mouse and key events into
 * signals such as clicked and userChoice, which the constructor ties to those handlers.
 */
#include "windows/tq30_config/tq30_config.h"

#include "controls/accessible.h"
#include "controls/artwork.h"
#include "controls/flatbutton.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "shell/tq30_shell.h"
#include "windows/tq30_config/colorselector.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

using namespace platform;

namespace {

const QString kOtherSound = QStringLiteral("[Outro som...]");
const QRect kHideRect(384, 13, 22, 22);
const QRect kInfoRect(80, 211, 244, 13);

// The one place the replacement dialog is kept, shared by all settings windows and built at first
// use. While it is empty, RunWaveFileDialog opens the real dialog.
TformConfig::WaveFileDialog& waveFileDialog() {
    static TformConfig::WaveFileDialog d;
    return d;
}

// Returns the path picked, or an empty string when the dialog is cancelled.
QString RunWaveFileDialog(QWidget* parent) {
    if (waveFileDialog()) return waveFileDialog()(parent);
    QFileDialog dialog(parent, QStringLiteral("Abrir"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Sons Wave (*.wav)"));
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QString SoundFolder() {
    return ProgramPath + QStringLiteral("dados/sons/");
}

// The file-name part of a path written with either separator (settings may come from Windows).
QString FileNamePart(const QString& path) {
    // For "C:\sons\sino.wav" the last slash is at -1 and the last backslash at 7, so the name
    // starts at 8: "sino.wav". With no separator both are -1 and the whole text is returned.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// The sound list's description: the sound chosen, which the entry under the focus need not be
// ("[Outro som...]" selected by an arrow chooses nothing).
void TellChosenSound(QListWidget* list, const QByteArray& wave) {
    // Only the last extension goes: "sino.curto.wav" reads as "sino.curto". An empty wave gives an
    // empty name and so "nenhum".
    const QString name = QFileInfo(FileNamePart(PathFromBytes(wave))).completeBaseName();
    const QString text =
        QStringLiteral("Som escolhido: %1").arg(name.isEmpty() ? QStringLiteral("nenhum") : name);
    if (list->accessibleDescription() != text) list->setAccessibleDescription(text);
}

// Inclusive bounds: a press on the right or bottom edge still reaches the control.
QRect Inclusive(const QRect& r) {
    // A QRect 22 wide at x = 384 ends at pixel 405; one more column and row make it end at 406.
    return r.adjusted(0, 0, 1, 1);
}

} // namespace

// ---- TClickLabel --------------------------------------------------------------------------

TClickLabel::TClickLabel(QWidget* parent) : QLabel(parent) {}

// Only remembers that the press began here; whether it is a click is settled at the release.
void TClickLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    pressed_ = true;
    event->accept();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(event);
    // Dragging off the label before letting go cancels the click. The position is tested because
    // Qt keeps sending the mouse to the widget where the button went down.
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) emit clicked();
}

// A double click is a click and then the double click itself; its second release is no click.
void TClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mouseDoubleClickEvent(event);
    pressed_ = false;
    event->accept();
    emit doubleClicked();
}

// ---- TWaveListBox -------------------------------------------------------------------------

TWaveListBox::TWaveListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

// The list handles the release first, so the current item is settled when it is compared. A
// release on the empty space below the entries finds no item and chooses nothing. A click on the
// entry already current counts again, which lets "[Outro som...]" open its dialog a second time.
void TWaveListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    QListWidgetItem* item = itemAt(event->position().toPoint());
    if (item && item == currentItem()) emit userChoice();
}

void TWaveListBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Enter chooses the current entry whichever it is, so it is the keyboard's way to "[Outro
    // som...]", which the arrows only pass over.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        currentRow() >= 0) {
        event->accept();
        emit userChoice();
        return;
    }
    // Moving to another row chooses it at once, except the last. With three sounds, going from row
    // 1 to row 2 emits userChoice; going on to row 3, "[Outro som...]", does not, or an arrow key
    // would open the file dialog.
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() >= 0 && currentRow() != before && currentRow() != count() - 1)
        emit userChoice();
}

// ---- TformConfig --------------------------------------------------------------------------

void TformConfig::SetWaveFileDialog(WaveFileDialog dialog) {
    waveFileDialog() = std::move(dialog);
}

TformConfig::TformConfig(QWidget* parent) : TShapedWindow(parent) {
    setObjectName(QStringLiteral("formConfig"));
    // Qt deletes the window once it has closed, so it must be created with new and no pointer to
    // it may be relied on after close().
    setAttribute(Qt::WA_DeleteOnClose);
    QFont f(QStringLiteral("MS Sans Serif"));
    // In pixels, like the fixed positions below, so that the text keeps its proportion to them.
    f.setPixelSize(11);
    setFont(f);

    iHide = new TClickLabel(this);
    iHide->setObjectName(QStringLiteral("iHide"));
    iHide->setGeometry(Inclusive(kHideRect));

    auto makeLabel = [this](const char* name, const QString& text, int x, int y) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    Label1 = makeLabel("Label1", QStringLiteral("Cor do Texto"), 264, 83);
    Label2 = makeLabel("Label2", QStringLiteral("Cor do Fundo"), 336, 83);
    Label3 = makeLabel("Label3", QStringLiteral("Som do Alarme"), 60, 107);

    csFront = new TColorSelector(this);
    csFront->setObjectName(QStringLiteral("csFront"));
    csFront->setGeometry(264, 99, 62, 21);
    csBack = new TColorSelector(this);
    csBack->setObjectName(QStringLiteral("csBack"));
    csBack->setGeometry(336, 99, 62, 21);

    mExemplo = new QPlainTextEdit(this);
    mExemplo->setObjectName(QStringLiteral("mExemplo"));
    mExemplo->setReadOnly(true);
    mExemplo->setTabChangesFocus(true);
    mExemplo->setPlainText(QStringLiteral("Exemplo de janela do \nTavolim Quenar 3"));
    mExemplo->setGeometry(264, 123, 134, 80);

    bOuvir = new QPushButton(QStringLiteral("Testar"), this);
    bOuvir->setObjectName(QStringLiteral("bOuvir"));
    bOuvir->setGeometry(184, 99, 74, 21);

    lbWave = new TWaveListBox(this);
    lbWave->setObjectName(QStringLiteral("lbWave"));
    lbWave->setGeometry(59, 123, 198, 81);

    cbInfo = new QCheckBox(this);
    cbInfo->setObjectName(QStringLiteral("cbInfo"));
    cbInfo->setGeometry(60, 210, 13, 15);

    lbInfo = new TClickLabel(this);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbInfo->setText(QStringLiteral("Exibir informações adicionais na janela de lembretes"));
    // At least the click zone; wider where the font needs it, so the text is never cut.
    lbInfo->setGeometry(Inclusive(kInfoRect));
    lbInfo->resize(std::max(lbInfo->width(), lbInfo->sizeHint().width()), lbInfo->height());

    bOK = new TFlatButton(QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->SetPixelSize(13);
    bOK->setGeometry(209, 236, 93, 28);
    bCancel = new TFlatButton(QStringLiteral("Cancelar"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->SetPixelSize(13);
    bCancel->setGeometry(305, 236, 93, 28);

    // What screen readers read: the labels on screen name their fields.
    accessible::SetRole(this, QAccessible::Dialog);
    setAccessibleName(QStringLiteral("Configurações"));
    setAccessibleDescription(QStringLiteral("Esc cancela."));
    Label1->setBuddy(csFront);
    Label2->setBuddy(csBack);
    Label3->setBuddy(lbWave);
    lbWave->setAccessibleName(Label3->text()); // a list reads no buddy
    lbInfo->setBuddy(cbInfo);
    mExemplo->setAccessibleName(QStringLiteral("Exemplo de janela de lembrete"));
    bOuvir->setAccessibleDescription(QStringLiteral("Toca o som do alarme escolhido"));

    for (QWidget* w : {static_cast<QWidget*>(iHide), static_cast<QWidget*>(lbInfo),
                       static_cast<QWidget*>(csFront), static_cast<QWidget*>(csBack),
                       static_cast<QWidget*>(bOuvir), static_cast<QWidget*>(lbWave),
                       static_cast<QWidget*>(cbInfo), static_cast<QWidget*>(bOK),
                       static_cast<QWidget*>(bCancel)})
        SetHandCursor(w);

    // As the window reads: the sound and its test, the colours and their sample, the switch,
    // then OK and Cancelar; Cancelar has the focus when the window opens, as it always had.
    QWidget* order[] = {lbWave, bOuvir, csFront, csBack, mExemplo, cbInfo, bOK, bCancel};
    // Each call links one pair, so the pairs must run from first to last for the whole chain to
    // hold.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    bCancel->setFocus();

    // The close mark and the label take clicks; the rest of the background drags the window.
    AddClientZone(kHideRect);
    // The handlers below know the zones by number, 0 for the close mark and 1 for the label, so
    // the two calls must keep this order.
    AddClientZone(kInfoRect);
    connect(this, &TShapedWindow::zoneClicked, this, [this](int zone, QPoint) {
        if (zone == 0)
            iHideClick();
        else if (zone == 1)
            lbInfoClick();
    });
    connect(this, &TShapedWindow::zoneDoubleClicked, this, [this](int zone, QPoint) {
        if (zone == 1) cbInfoClick();
    });

    connect(iHide, &TClickLabel::clicked, this, &TformConfig::iHideClick);
    connect(lbInfo, &TClickLabel::clicked, this, &TformConfig::lbInfoClick);
    // The first click of a double click has already flipped the box through lbInfoClick;
    // cbInfoClick then only copies its state, so a double click changes the switch once, not
    // twice.
    connect(lbInfo, &TClickLabel::doubleClicked, this, &TformConfig::cbInfoClick);
    // clicked comes from the user alone, not from setChecked, which is why lbInfoClick has to call
    // cbInfoClick itself.
    connect(cbInfo, &QCheckBox::clicked, this, &TformConfig::cbInfoClick);
    connect(csFront, &TColorSelector::changeColor, this, &TformConfig::csFrontChangeColor);
    connect(csBack, &TColorSelector::changeColor, this, &TformConfig::csBackChangeColor);
    connect(bOuvir, &QPushButton::clicked, this, &TformConfig::bOuvirClick);
    connect(lbWave, &TWaveListBox::userChoice, this, &TformConfig::lbWaveClick);
    connect(bOK, &QPushButton::clicked, this, &TformConfig::bOKClick);
    connect(bCancel, &QPushButton::clicked, this, &TformConfig::bCancelClick);

    // Runs with the signals already connected. Filling the controls sets none of them off:
    // userChoice comes from mouse and keys, clicked from the user, and SetColor reports nothing.
    FormCreate();
    RegisterWindow(this);
}

TformConfig::~TformConfig() {
    // Undoes the constructor's RegisterWindow, however the window came to be destroyed.
    UnregisterWindow(this);
}

void TformConfig::FormCreate() {
    setWindowTitle(ApplicationTitle());
    SetBackground(ConfigBackground());

    // The index in waveList_ is also the row in lbWave, and lbWaveClick counts on it. Sort or
    // filter here, not in the list widget. If the folder is missing or empty, only "[Outro
    // som...]" is left, at row 0.
    waveList_ =
        QDir(SoundFolder())
            .entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    lbWave->clear();
    for (const QString& file : std::as_const(waveList_))
        lbWave->addItem(QFileInfo(file).completeBaseName());
    lbWave->addItem(kOtherSound);

    // A full copy, so the fields this window does not show go back unchanged from here when OK is
    // pressed.
    work_ = Config;

    // Only the file name is compared, so the same sound chosen from elsewhere selects its entry.
    const QString wanted = FileNamePart(PathFromBytes(work_.WaveFile)).toUpper();
    // Stays on the last entry when no sound is set or its file is not in the folder; with three
    // sounds that is row 3.
    int row = int(waveList_.size()); // "[Outro som...]"
    for (int i = 0; i < waveList_.size(); ++i) {
        if (waveList_[i].toUpper() == wanted) {
            row = i;
            break;
        }
    }
    lbWave->setCurrentRow(row);
    TellChosenSound(lbWave, work_.WaveFile);

    cbInfo->setChecked(work_.ShowInfo);
    csFront->SetColor(work_.FrontColor);
    csBack->SetColor(work_.BackColor);
    PaintSample();
}

// Shows the colours in work_ on the sample: the front one as its text, the back one as its base.
// It must be called again after each change to either.
void TformConfig::PaintSample() {
    QPalette pal = mExemplo->palette();
    pal.setColor(QPalette::Text, ColorFromRGB(work_.FrontColor));
    pal.setColor(QPalette::Base, ColorFromRGB(work_.BackColor));
    mExemplo->setPalette(pal);
}

void TformConfig::lbWaveClick() {
    const int row = lbWave->currentRow();
    if (row < 0) return;
    // The file dialog runs its own event loop, in which this window may be closed and deleted;
    // hence the guarded pointer, tested before any member is touched.
    if (row >= waveList_.size()) { // "[Outro som...]"
        QPointer<TformConfig> self(this);
        const QString path = RunWaveFileDialog(this);
        if (!self) return; // the window went away while the dialog was up
        // An empty path, as from a cancelled dialog, leaves no sound chosen.
        if (path.isEmpty())
            work_.WaveFile.clear();
        else if (CloseGuard)
            work_.WaveFile = PathToBytes(path);
        TellChosenSound(lbWave, work_.WaveFile);
        return;
    }
    // The real file name, not the entry's text plus ".wav": names are case-sensitive here.
    work_.WaveFile = PathToBytes(SoundFolder() + waveList_[row]);
    TellChosenSound(lbWave, work_.WaveFile);
}

// Plays the sound in work_, before it is saved. With no sound, or a file that is gone, it stays
// silent.
void TformConfig::bOuvirClick() {
    const QString path = PathFromBytes(work_.WaveFile);
    if (!path.isEmpty() && QFileInfo(path).isFile()) PlayWave(path);
}

void TformConfig::csFrontChangeColor() {
    work_.FrontColor = csFront->Color();
    PaintSample();
}

void TformConfig::csBackChangeColor() {
    work_.BackColor = csBack->Color();
    PaintSample();
}

void TformConfig::cbInfoClick() {
    work_.ShowInfo = cbInfo->isChecked();
}

// Makes the text act as part of the check box: flips it, then records the new state.
void TformConfig::lbInfoClick() {
    cbInfo->setChecked(!cbInfo->isChecked());
    cbInfoClick();
}

void TformConfig::bOKClick() {
    SaveConfig(work_);
    Config = work_; // also when the settings could not be written
    close();
}

// Nothing has reached Config yet, so there is nothing to undo.
void TformConfig::bCancelClick() {
    close();
}

void TformConfig::iHideClick() {
    close();
}

void TformConfig::showEvent(QShowEvent* event) {
    TShapedWindow::showEvent(event);
    // Only the first showing centres the window; one hidden and shown again stays where the user
    // dragged it.
    if (centred_) return;
    centred_ = true;
    CentreOnScreen(this);
}

void TformConfig::keyPressEvent(QKeyEvent* event) {
    // Esc with a modifier held is not a cancel and goes on to the base class with the other keys.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        bCancelClick();
        return;
    }
    TShapedWindow::keyPressEvent(event);
}

void TformConfig::closeEvent(QCloseEvent* event) {
    // Every way out passes here, OK and Cancelar included, as they all call close(). The shell is
    // told while the window still exists.
    SecondaryWindowClosing(this);
    event->accept();
}
