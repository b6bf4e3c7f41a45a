#pragma once
// The window "Sincronização" (formSincronizacao): setting up the sync with a CalDAV calendar,
// running it, its last result and error, the deletions it held back, the conflicts it left,
// turning it off, and importing or exporting an .ics file. It shows what TSyncAgent knows and
// asks it to act. Its content scrolls inside, so that it fits a small screen.
#include "sync/tq30_sync.h"

#include <QByteArrayList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QVBoxLayout;
class TFlatButton;
class TSyncAgent;

class TformSincronizacao : public QWidget {
    Q_OBJECT
public:
    explicit TformSincronizacao(QWidget* parent = nullptr);
    ~TformSincronizacao() override;

    QLineEdit* eServidor = nullptr;
    QLineEdit* eUsuario = nullptr;
    QLineEdit* eSenha = nullptr;
    TFlatButton* bConectar = nullptr;
    QLabel* lChaveiro = nullptr;
    QListWidget* lbCalendarios = nullptr;
    TFlatButton* bUsar = nullptr;
    TFlatButton* bCriar = nullptr;
    QLabel* lAviso = nullptr;
    QLabel* lCalendario = nullptr;
    TFlatButton* bSincronizar = nullptr;
    QLabel* lUltima = nullptr;
    QLabel* lErro = nullptr;
    QLabel* lCertificado = nullptr;
    TFlatButton* bConfiar = nullptr;
    QLabel* lExclusoes = nullptr;
    TFlatButton* bConfirmar = nullptr; // "Excluir também"
    TFlatButton* bDevolver = nullptr;
    QLabel* lConflitos = nullptr;
    QWidget* pConflitos = nullptr;
    TFlatButton* bImportar = nullptr;
    TFlatButton* bExportar = nullptr;
    TFlatButton* bDesligar = nullptr;
    TFlatButton* bFechar = nullptr;
    QScrollArea* sbConteudo = nullptr;

    // Tests answer the file dialogs: (save, caption) -> the chosen path, empty for Cancel.
    using FileChooser = std::function<QString(bool save, const QString& caption)>;
    static void SetFileChooser(FileChooser chooser);

    // "AB:CD:..." of a hex fingerprint.
    static QString Fingerprint(const QByteArray& hex);

public slots:
    void bConectarClick();
    void bCriarClick();
    void bUsarClick();
    void bSincronizarClick();
    void bConfiarClick();
    void bConfirmarClick();
    void bDevolverClick();
    void bImportarClick();
    void bExportarClick();
    void bDesligarClick();
    // Shows what the agent knows now.
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Discovered(const davsync::TDiscovery& discovery);
    void EnterInFields();
    void DecideHeld(const QString& question, davsync::HeldDeletions held);
    void FitScreen();
    void ChainTabs(const QList<QWidget*>& conflictButtons);
    QString ErrorText() const;
    QString LastRunText() const;
    void ListConflicts();
    void Resolve(const davsync::TConflict& conflict, davsync::Keep keep);
    void RunCommand(const QByteArray& verb, const QString& path);
    TSyncAgent* agent() const;

    QVBoxLayout* conflictsLayout_ = nullptr;
    QByteArrayList conflictsKey_; // what the conflicts' panes show
    bool conflictsShown_ = false;
    bool busy_ = false;
    bool creating_ = false; // "Criar calendário Lembretes" awaits its answer
    bool centred_ = false;
};
