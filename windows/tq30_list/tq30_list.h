#pragma once
// The list window (formList): lists, alters, deletes and prints the reminders of a range.
// Contract used by the main window (the window's owner fills in the rest).
#include "controls/shapedwindow.h"
#include "store/tq30_data.h"

class TFlatButton;

class TformList : public TShapedWindow {
    Q_OBJECT
public:
    explicit TformList(QWidget* parent = nullptr);
    ~TformList() override;

    TIndexArray ListedEntries;
    TFlatButton* bListar = nullptr; // "Mostrar Lembretes"

public slots:
    void bListarClick();
};
