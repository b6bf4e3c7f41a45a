#pragma once
// The status window (formStatus): a small always-on-top note shown while a job runs
// ("Aguarde. Imprimindo..." while the list prints).
#include <QWidget>

class QLabel;

class TformStatus : public QWidget {
    Q_OBJECT
public:
    explicit TformStatus(QWidget* owner = nullptr);
    QLabel* lStatus = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};
