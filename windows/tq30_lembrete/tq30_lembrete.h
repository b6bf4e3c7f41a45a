#pragma once
// The reminder window (formLembrete): writes, edits and announces one reminder.
// Contract used by the main window and the list (the window's owner fills in the rest).
#include "controls/shapedwindow.h"
#include "store/tq30_data.h"

#include <cstdint>

enum : uint8_t { ModeNew = 0, ModeAlarm = 1, ModeEdit = 2 };

class TformLembrete : public TShapedWindow {
    Q_OBJECT
public:
    explicit TformLembrete(QWidget* parent = nullptr);
    ~TformLembrete() override;

    int32_t EntryIndex = -1;
    TLembrete Lembrete;
    uint8_t Mode = ModeNew;

    // The list's "Alterar" on a reminder whose window is open: ModeEdit, "Cancelar".
    void SwitchToEdit();
};
