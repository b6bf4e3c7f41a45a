#pragma once
// The masked time field: shows HH:MM (mask "!99:99;0; "); its text value is the four
// digits without the colon, with blanks as spaces.
#include <QLineEdit>

class TTimeEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TTimeEdit(QWidget* parent = nullptr);
    QString Text() const;             // always 4 characters: digits or spaces
    void SetText(const QString& hhmm); // 4 characters

signals:
    void exited();
    void keyPressed(QKeyEvent* event);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
