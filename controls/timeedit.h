#pragma once
// The masked time field: shows HH:MM (mask "!99:99;0; "); its text value is the four
// digits without the colon, with blanks as spaces.
#include <QLineEdit>

class TTimeEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TTimeEdit(QWidget* parent = nullptr);
    QString Text() const;              // always 4 characters: digits or spaces
    void SetText(const QString& hhmm); // 4 characters
    // Whether a field that loses the focus for this reason is left (its exit handler runs).
    static bool IsLeaving(Qt::FocusReason reason);

signals:
    void exited(); // the field lost the focus
    // Before the field handles the key; a listener that handles it accepts the event and the
    // field then leaves it alone.
    void keyPressed(QKeyEvent* event);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
