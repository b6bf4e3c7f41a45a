#pragma once
// The settings window (formConfig): colours, alarm sound, the day-information switch.
// Contract used by the main window (the window's owner fills in the rest).
#include "controls/shapedwindow.h"
#include "store/tq30_data.h"

#include <QLabel>
#include <QListWidget>
#include <QStringList>

#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class TColorSelector;
class TFlatButton;

// A text or picture that takes its own clicks (lbInfo, iHide).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickLabel(QWidget* parent = nullptr);

signals:
    void clicked();
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

// The sound list: reports a choice when the user clicks an entry (also the one already
// selected), presses Enter on one, or moves the selection with the keyboard onto a sound;
// selecting from the program reports nothing. The last entry ("[Outro som...]") opens a
// dialog: an arrow only selects it (a screen reader's user arrows through the list to hear it),
// Enter or a click chooses it.
class TWaveListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TWaveListBox(QWidget* parent = nullptr);

signals:
    void userChoice();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class TformConfig : public TShapedWindow {
    Q_OBJECT
public:
    explicit TformConfig(QWidget* parent = nullptr);
    ~TformConfig() override;

    // The working copy ("OK" saves it into Config).
    const TConfig& WorkingCopy() const { return work_; }
    // The sound folder's "*.wav" files, sorted without regard to case (WaveList).
    const QStringList& WaveList() const { return waveList_; }

    // The "[Outro som...]" dialog: returns the chosen path, or an empty text when cancelled.
    // Tests install their own; an empty function brings the real dialog back.
    using WaveFileDialog = std::function<QString(QWidget* parent)>;
    static void SetWaveFileDialog(WaveFileDialog dialog);

    // Handlers, named as the form's events.
    void lbWaveClick();
    void bOuvirClick();
    void csFrontChangeColor();
    void csBackChangeColor();
    void cbInfoClick();
    void lbInfoClick();
    void bOKClick();
    void bCancelClick();
    void iHideClick();

protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose
    void keyPressEvent(QKeyEvent* event) override; // Esc: "Cancelar"
    void showEvent(QShowEvent* event) override;    // centred on the screen, as the main window

private:
    void FormCreate();
    void PaintSample();

    TConfig work_;
    bool centred_ = false;
    QStringList waveList_;

    TClickLabel* iHide = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    TColorSelector* csFront = nullptr;
    TColorSelector* csBack = nullptr;
    QPlainTextEdit* mExemplo = nullptr;
    QPushButton* bOuvir = nullptr;
    TWaveListBox* lbWave = nullptr;
    QCheckBox* cbInfo = nullptr;
    TClickLabel* lbInfo = nullptr;
    TFlatButton* bOK = nullptr;
    TFlatButton* bCancel = nullptr;
};
