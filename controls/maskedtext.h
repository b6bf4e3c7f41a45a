#pragma once
// Puts a text into a field with an input mask position by position. QLineEdit::setText()
// moves a character that follows a blank into the blank's place ("12 5" would read "125 "):
// here each digit keeps its position, anything else stays blank.
#include <QLineEdit>

inline void SetMaskedText(QLineEdit* edit, const QString& shown) {
    edit->setText(QString()); // every position blank, the separators in place
    QString mask = edit->inputMask();
    // inputMask() drops ";<blank>" when the blank is a space.
    if (mask.contains(u';')) mask.truncate(mask.indexOf(u';'));
    for (int i = 0; i < shown.size() && i < mask.size(); ++i) {
        const QChar c = shown[i];
        if (c.isDigit() && c.unicode() < 128 && mask[i] == u'9') {
            edit->setSelection(i, 1);
            edit->insert(QString(c));
        }
    }
    edit->setCursorPosition(0);
}
