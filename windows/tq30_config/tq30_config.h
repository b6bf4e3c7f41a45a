#pragma once
// The settings window (formConfig): colours, alarm sound, the day-information switch.
// Contract used by the main window (the window's owner fills in the rest).
#include "controls/shapedwindow.h"

class TformConfig : public TShapedWindow {
    Q_OBJECT
public:
    explicit TformConfig(QWidget* parent = nullptr);
    ~TformConfig() override;
};
