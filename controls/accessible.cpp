#include "controls/accessible.h"

#include "controls/markbutton.h"
#include "controls/maskedtext.h"
#include "platform/a11ybus.h"
#include "platform/a11yselection.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleApplication>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QWidget>

namespace {

// The role property doubles as the mark by which Factory picks a widget. One with only a value
// keeps Qt's own account, so SetRole is needed for the value to be read.
const char* const RoleProperty = "tqAccessibleRole";
const char* const ValueProperty = "tqAccessibleValue";

// ---- Items of a control we draw --------------------------------------------------------------

// The items a control we draw shows (accessible::SetItems), kept with the control: Qt's
// account of the control may be made again, the items' accounts last while it shows them.
class TItems : public QObject {
    Q_OBJECT
public:
    explicit TItems(QWidget* owner) : QObject(owner), owner_(owner) {}
    ~TItems() override {
        for (QAccessible::Id id : std::as_const(ids_))
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }

    QStringList Names;
    int Current = -1;
    std::function<QRect(int)> RectOf; // in the control's coordinates; empty: the whole control

    bool Has(int index) const { return index >= 0 && index < Names.size(); }
    QString CurrentName() const { return Has(Current) ? Names[Current] : QString(); }
    // The account of an item, one for each name: an item that moves (a day in another month's
    // grid) is a new object to a screen reader, which speaks a focus on it.
    QAccessibleInterface* Item(int index);
    // The accounts of items no longer shown are dropped.
    void Prune() {
        for (auto it = ids_.begin(); it != ids_.end();) {
            if (Names.contains(it.key())) {
                ++it;
                continue;
            }
            if (QAccessible::accessibleInterface(it.value()))
                QAccessible::deleteAccessibleInterface(it.value());
            it = ids_.erase(it);
        }
    }

private:
    QWidget* owner_;
    QHash<QString, QAccessible::Id> ids_;
};

TItems* ItemsOf(const QWidget* widget) {
    return widget ? widget->findChild<TItems*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// One item: a list item named by its text, selected while current, focused while current in
// the control that has the focus.
class TItemAccessible : public QAccessibleInterface {
public:
    TItemAccessible(QWidget* owner, const QString& name) : owner_(owner), name_(name) {}

    QWidget* Owner() const { return owner_; }
    const QString& Name() const { return name_; }
    int Index() const {
        const TItems* items = ItemsOf(owner_);
        return items ? int(items->Names.indexOf(name_)) : -1;
    }

    bool isValid() const override { return owner_ && Index() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return owner_ ? QAccessible::queryAccessibleInterface(owner_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? name_ : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const TItems* items = ItemsOf(owner_);
        if (!items || !isValid()) return {};
        const QRect r = items->RectOf ? items->RectOf(Index()) : owner_->rect();
        return QRect(owner_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const TItems* items = ItemsOf(owner_);
        if (!items || !isValid()) {
            s.invalid = true;
            return s;
        }
        const bool current = Index() == items->Current;
        const bool inCombo = owner_->property(RoleProperty).toInt() == QAccessible::ComboBox;
        s.selectable = true;
        s.selected = current;
        s.focusable = !inCombo;
        s.focused = !inCombo && current && owner_->hasFocus();
        s.invisible = !owner_->isVisible();
        return s;
    }

private:
    QPointer<QWidget> owner_;
    QString name_;
};

QAccessibleInterface* TItems::Item(int index) {
    if (!Has(index)) return nullptr;
    const QString& name = Names[index];
    if (QAccessibleInterface* known = QAccessible::accessibleInterface(ids_.value(name)))
        return known;
    auto* item = new TItemAccessible(owner_, name);
    ids_.insert(name, QAccessible::registerAccessibleInterface(item));
    return item;
}

// Qt's account of a widget, with the role and value we give it. A child hidden on purpose (an
// alarm's day information switched off) is not among its children: Qt lists it as merely
// invisible, and a screen reader walking the tree would still read it.
class TWidgetAccessible : public QAccessibleWidget {
public:
    explicit TWidgetAccessible(QWidget* w) : QAccessibleWidget(w) {}

    QAccessible::Role role() const override {
        return QAccessible::Role(widget()->property(RoleProperty).toInt());
    }
    QString text(QAccessible::Text t) const override {
        const QVariant value = widget()->property(ValueProperty);
        if (t == QAccessible::Value && value.isValid()) return value.toString();
        // A drop-down list is read by its choice, as Qt's own are on this platform (the label
        // on screen names it through its relation): a screen reader speaks a combo box's name.
        if (t == QAccessible::Name && role() == QAccessible::ComboBox && value.isValid() &&
            widget()->accessibleName().isEmpty())
            return value.toString();
        // A label is read by its text (a status line).
        if (const auto* label = qobject_cast<const QLabel*>(widget());
            label && t == QAccessible::Name && label->accessibleName().isEmpty())
            return label->text();
        return QAccessibleWidget::text(t);
    }
    // The children shown, then the items it draws (accessible::SetItems).
    int childCount() const override {
        const TItems* items = ItemsOf(widget());
        return int(shownChildren().size() + (items ? items->Names.size() : 0));
    }
    QAccessibleInterface* child(int index) const override {
        const QList<QAccessibleInterface*> shown = shownChildren();
        if (index >= 0 && index < shown.size()) return shown[index];
        TItems* items = ItemsOf(widget());
        return items ? items->Item(index - int(shown.size())) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const QList<QAccessibleInterface*> shown = shownChildren();
        const int i = int(shown.indexOf(const_cast<QAccessibleInterface*>(child)));
        if (i >= 0) return i;
        const auto* item = dynamic_cast<const TItemAccessible*>(child);
        const int n = item && item->Owner() == widget() ? item->Index() : -1;
        return n < 0 ? -1 : int(shown.size()) + n;
    }
    QAccessibleInterface* focusChild() const override {
        TItems* items = ItemsOf(widget());
        if (items && widget()->hasFocus() && role() != QAccessible::ComboBox)
            if (QAccessibleInterface* current = items->Item(items->Current)) return current;
        return QAccessibleWidget::focusChild();
    }

private:
    QList<QAccessibleInterface*> shownChildren() const {
        QList<QAccessibleInterface*> shown;
        for (int i = 0, n = QAccessibleWidget::childCount(); i < n; ++i) {
            QAccessibleInterface* c = QAccessibleWidget::child(i);
            const auto* w = c ? qobject_cast<QWidget*>(c->object()) : nullptr;
            if (c && !(w && w->isHidden())) shown << c;
        }
        return shown;
    }
};

// A button that stays down while its state is on (the reminder window's information mark).
// Qt reads a checkable button that is not a push button as a check box; Qt 6.4's AT-SPI bridge
// has no toggle-button role, so it is a button whose checked and pressed states follow it.
class TToggleAccessible : public QAccessibleWidget {
public:
    explicit TToggleAccessible(QAbstractButton* b) : QAccessibleWidget(b, QAccessible::Button) {
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = s.pressed = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction() || action == toggleAction())
            return {button()->shortcut().toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Holds guarded pointers and owns nothing: an entry turns null when its widget is destroyed.
QList<QPointer<QWidget>>& Popups() {
    static QList<QPointer<QWidget>> popups;
    return popups;
}

QList<QWidget*> OpenPopups() {
    QList<QWidget*> open;
    for (const QPointer<QWidget>& p : std::as_const(Popups()))
        if (p && p->isVisible()) open << p.data();
    return open;
}

// The application's windows as Qt lists them, then the pop-ups that are open.
class TApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + int(OpenPopups().size());
    }
    // Open pop-ups take the indexes after Qt's own windows. With 2 windows and 1 open pop-up,
    // index 2 gives popups[0] and index 3 gives null. indexOfChild must keep the same numbering.
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleApplication::childCount();
        if (index < own) return QAccessibleApplication::child(index);
        const QList<QWidget*> popups = OpenPopups();
        return index - own < popups.size()
                   ? QAccessible::queryAccessibleInterface(popups[index - own])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int i = QAccessibleApplication::indexOfChild(child);
        if (i >= 0 || !child) return i;
        const int p = int(OpenPopups().indexOf(qobject_cast<QWidget*>(child->object())));
        return p < 0 ? -1 : QAccessibleApplication::childCount() + p;
    }
};

// ---- Text fields ---------------------------------------------------------------------------

// Whether the field shows bullets (or nothing) in place of its text: a password.
bool Hidden(const QLineEdit* edit) {
    return edit->echoMode() != QLineEdit::Normal;
}

// Qt's account of a QLineEdit, made again: the text read is the text shown (a masked field's
// blanks keep their places, as the caret's offsets count them), one run of attributes covers the
// whole text (Qt's empty run at each offset made Orca read every field without its last
// character: "04/01/202"), words are found without Qt's default, which never returns on a text
// without letters ("04/01/2027"), and a password field gives no character at all.
class TLineEditAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
public:
    explicit TLineEditAccessible(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return shown();
        const QString own = QAccessibleWidget::text(t);
        // A field with neither a name nor a label is read by what it shows when empty.
        return t == QAccessible::Name && own.isEmpty() ? edit()->placeholderText() : own;
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
        replaceAll(text);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (edit()->isReadOnly())
            s.readOnly = true;
        else
            s.editable = true;
        s.passwordEdit = Hidden(edit()); // read as "password text"
        s.selectableText = !Hidden(edit());
        return s;
    }

    // Text.
    QString text(int start, int end) const override {
        const QString t = shown();
        start = qBound(0, start, int(t.size()));
        end = end < 0 ? int(t.size()) : qBound(start, end, int(t.size()));
        return t.mid(start, end - start);
    }
    int characterCount() const override { return int(shown().size()); }
    int cursorPosition() const override {
        return Hidden(edit()) ? 0 : qBound(0, edit()->cursorPosition(), characterCount());
    }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    int selectionCount() const override {
        return !Hidden(edit()) && edit()->hasSelectedText() ? 1 : 0;
    }
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || selectionCount() == 0) return;
        *start = edit()->selectionStart();
        *end = *start + int(edit()->selectedText().size());
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) edit()->deselect();
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) edit()->setSelection(start, end - start);
    }
    QString attributes(int offset, int* start, int* end) const override {
        // No attributes, over the whole text: a screen reader asks for the run at each offset
        // and reads the text of the runs it got.
        Q_UNUSED(offset);
        *start = 0;
        *end = characterCount();
        return QString();
    }
    QRect characterRect(int offset) const override {
        const QString t = shown();
        if (offset < 0 || offset >= t.size()) return QRect();
        const QFontMetrics fm(edit()->font());
        const QRect inside = edit()->contentsRect();
        const QRect r(inside.x() + fm.horizontalAdvance(t.left(offset)), inside.y(),
                      fm.horizontalAdvance(t.at(offset)), inside.height());
        return QRect(edit()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Hidden(edit()) ? -1 : edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int end) override {
        edit()->setCursorPosition(end);
        edit()->setCursorPosition(start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType kind, int* start,
                             int* end) const override {
        const accessible::TTextSpan s = accessible::TextItemBefore(shown(), at(offset), kind);
        return piece(s, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType kind, int* start,
                            int* end) const override {
        const accessible::TTextSpan s = accessible::TextItemAfter(shown(), at(offset), kind);
        return piece(s, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType kind, int* start,
                         int* end) const override {
        const accessible::TTextSpan s = accessible::TextItemAt(shown(), at(offset), kind);
        return piece(s, start, end);
    }

    // Editable text: offsets are those of the text read.
    void deleteText(int start, int end) override { replaceAll(shown().remove(start, end - start)); }
    void insertText(int offset, const QString& text) override {
        replaceAll(shown().insert(offset, text));
    }
    void replaceText(int start, int end, const QString& text) override {
        replaceAll(shown().replace(start, end - start, text));
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    QString shown() const { return Hidden(edit()) ? QString() : edit()->displayText(); }
    // -2 is the caret, -1 the end of the text.
    int at(int offset) const {
        return offset == -2 ? cursorPosition() : offset == -1 ? characterCount() : offset;
    }
    QString piece(accessible::TTextSpan s, int* start, int* end) const {
        *start = s.Start;
        *end = s.End;
        return s.Start < 0 ? QString() : shown().mid(s.Start, s.End - s.Start);
    }
    void replaceAll(const QString& text) {
        if (Hidden(edit()) || edit()->isReadOnly()) return;
        if (edit()->inputMask().isEmpty())
            edit()->setText(text);
        else
            SetMaskedText(edit(), text);
    }
};

// Qt sends the characters typed into a password field, and the whole password when the field
// is cleared, in its text events; they go out as the bullets the field shows, so many as the
// characters they stand for, and the characters never reach the accessibility bus.
QAccessible::UpdateHandler previousUpdateHandler = nullptr;

QString Bullets(const QLineEdit* edit, qsizetype count) {
    const int c = edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit);
    return QString(count, c > 0 ? QChar(char16_t(c)) : QChar(u'\u2022'));
}

const char* const HeldProperty = "tqAccessibleHeld";

// A window held (accessible::Hold) is being built and shown, and one never shown yet is not
// among the application's windows: what its controls report meanwhile (each text set, caret,
// selection, name and "showing") nobody can have read.
bool InHeldWindow(QObject* object) {
    const auto* w = object && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
    if (!w) return false;
    const QWidget* top = w->window();
    return top->property(HeldProperty).toBool() ||
           (top->isHidden() && !top->testAttribute(Qt::WA_WState_Created));
}

void UpdateAccessibility(QAccessibleEvent* event) {
    if (InHeldWindow(event->object())) return;
    // Qt's bridge carries a value change only for a control with a value interface or a combo
    // box, and warns of any other (the calendar's day, read as its focused item instead).
    if (event->type() == QAccessible::ValueChanged) {
        QAccessibleInterface* iface = event->accessibleInterface();
        if (!iface || (!iface->valueInterface() && iface->role() != QAccessible::ComboBox)) return;
    }
    auto* edit = qobject_cast<QLineEdit*>(event->object());
    if (edit && Hidden(edit)) {
        switch (event->type()) {
        case QAccessible::TextInserted: {
            const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            QAccessibleTextInsertEvent safe(edit, e->changePosition(),
                                            Bullets(edit, e->textInserted().size()));
            safe.setCursorPosition(e->cursorPosition());
            platform::SendToPlatformAccessibility(&safe);
            return;
        }
        case QAccessible::TextRemoved: {
            const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            QAccessibleTextRemoveEvent safe(edit, e->changePosition(),
                                            Bullets(edit, e->textRemoved().size()));
            safe.setCursorPosition(e->cursorPosition());
            platform::SendToPlatformAccessibility(&safe);
            return;
        }
        case QAccessible::TextUpdated: {
            const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            QAccessibleTextUpdateEvent safe(edit, e->changePosition(),
                                            Bullets(edit, e->textRemoved().size()),
                                            Bullets(edit, e->textInserted().size()));
            safe.setCursorPosition(e->cursorPosition());
            platform::SendToPlatformAccessibility(&safe);
            return;
        }
        default:
            break;
        }
    }
    if (previousUpdateHandler)
        previousUpdateHandler(event);
    else
        platform::SendToPlatformAccessibility(event);
}

// ---- The factory ---------------------------------------------------------------------------

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (object == qApp && qApp) return new TApplicationAccessible;
    if (!object || !object->isWidgetType()) return nullptr;
    if (object->property(RoleProperty).isValid())
        return new TWidgetAccessible(static_cast<QWidget*>(object));
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return new TLineEditAccessible(edit);
    if (auto* mark = qobject_cast<TMarkButton*>(object)) return new TToggleAccessible(mark);
    return nullptr;
}

// An account Qt made before ours applied (while the object was built, or the application's at
// start) is dropped, so that the next question gets ours.
template <class Ours> void Reaccount(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (iface && !dynamic_cast<Ours*>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

// What AT-SPI's Selection reads (Qt 6.4's bridge has none): a drop-down list's choice, Qt's
// (the item of the list it drops) or one we draw (its value, its one item), and the current
// item of a control we draw with items.
std::optional<platform::TA11ySelection> SelectionOf(QAccessibleInterface* iface) {
    if (auto* combo = qobject_cast<QComboBox*>(iface->object())) {
        if (iface->role() != QAccessible::ComboBox) return std::nullopt;
        platform::TA11ySelection selection;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(combo->view());
        QAccessibleInterface* item =
            list && combo->currentIndex() >= 0 ? list->child(combo->currentIndex()) : nullptr;
        if (item) selection.Selected << item;
        return selection;
    }
    TItems* items = dynamic_cast<TWidgetAccessible*>(iface)
                        ? ItemsOf(qobject_cast<QWidget*>(iface->object()))
                        : nullptr;
    if (!items) return std::nullopt;
    platform::TA11ySelection selection;
    if (QAccessibleInterface* current = items->Item(items->Current)) selection.Selected << current;
    return selection;
}

void InstallFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        previousUpdateHandler = QAccessible::installUpdateHandler(&UpdateAccessibility);
        if (qApp) Reaccount<TApplicationAccessible>(qApp);
        platform::OfferA11ySelection(&SelectionOf);
        return true;
    }();
    Q_UNUSED(installed);
}

// Sets the items; a new current item gets the focus where the control has it (a list's items).
void PutItems(QWidget* widget, const QStringList& names, int current,
              std::function<QRect(int)> rectOf, bool focusCurrent) {
    TItems* items = ItemsOf(widget);
    if (!items) items = new TItems(widget);
    const QString was = items->CurrentName();
    items->Names = names;
    items->Current = items->Has(current) ? current : -1;
    items->RectOf = std::move(rectOf);
    items->Prune();
    if (!focusCurrent || items->CurrentName() == was || !widget->hasFocus() ||
        !QAccessible::isActive())
        return;
    if (QAccessibleInterface* item = items->Item(items->Current)) {
        QAccessibleEvent focus(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

// The items of `kind` in `text` start at these offsets (the first at 0): each grapheme, or each
// word (a word runs on over the blanks and signs after it, as AT-SPI's word start does).
QList<int> ItemStarts(const QString& text, QTextBoundaryFinder::BoundaryType kind) {
    QList<int> starts{0};
    QTextBoundaryFinder finder(kind, text);
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p < text.size();
         p = finder.toNextBoundary()) {
        if (kind == QTextBoundaryFinder::Grapheme ||
            (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            starts << int(p);
    }
    return starts;
}

} // namespace

namespace accessible {

void Install() {
    InstallFactory();
}

TTextSpan TextItemAt(const QString& text, int offset, QAccessible::TextBoundaryType kind) {
    const int length = int(text.size());
    if (offset < 0 || offset > length) return {};
    if (kind != QAccessible::CharBoundary && kind != QAccessible::WordBoundary)
        return {0, length}; // one line: a sentence, a line, a paragraph are the whole text
    if (offset == length) return {length, length};
    const QList<int> starts =
        ItemStarts(text, kind == QAccessible::CharBoundary ? QTextBoundaryFinder::Grapheme
                                                           : QTextBoundaryFinder::Word);
    TTextSpan span{0, length};
    for (int s : starts) {
        if (s <= offset)
            span.Start = s;
        else {
            span.End = s;
            break;
        }
    }
    return span;
}

TTextSpan TextItemBefore(const QString& text, int offset, QAccessible::TextBoundaryType kind) {
    const TTextSpan here = TextItemAt(text, offset, kind);
    if (here.Start < 0) return here;
    if (here.Start == 0) return {0, 0};
    return TextItemAt(text, here.Start - 1, kind);
}

TTextSpan TextItemAfter(const QString& text, int offset, QAccessible::TextBoundaryType kind) {
    const TTextSpan here = TextItemAt(text, offset, kind);
    const int length = int(text.size());
    if (here.Start < 0) return here;
    if (here.End >= length) return {length, length};
    return TextItemAt(text, here.End, kind);
}

// The property must be in place before Reaccount, or Factory would pass the widget by again. A
// later role change needs no new account, since role() reads the property at each call.
void SetRole(QWidget* widget, QAccessible::Role role) {
    InstallFactory();
    const bool had = widget->property(RoleProperty).isValid();
    widget->setProperty(RoleProperty, int(role));
    if (!had) Reaccount<TWidgetAccessible>(widget);
}

void SetValue(QWidget* widget, const QString& value) {
    if (widget->property(ValueProperty).toString() == value &&
        widget->property(ValueProperty).isValid())
        return;
    widget->setProperty(ValueProperty, value);
    // A drop-down list of ours is read as one with its value for its chosen item; the value
    // change then goes out as Qt sends a combo box's: a name change and selection-changed.
    if (widget->property(RoleProperty).toInt() == QAccessible::ComboBox)
        PutItems(widget, {value}, 0, {}, false);
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}

void SetItems(QWidget* widget, const QStringList& items, int current,
              std::function<QRect(int)> rectOf) {
    InstallFactory();
    PutItems(widget, items, current, std::move(rectOf), true);
}

void ListAsWindow(QWidget* popup) {
    InstallFactory();
    if (!Popups().contains(popup)) Popups().append(popup);
    // Entries of destroyed pop-ups are dropped here, so the list does not keep growing.
    Popups().removeIf([](const QPointer<QWidget>& p) { return p.isNull(); });
}

void Announce(QWidget* window) {
    QAccessibleEvent event(window, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void MakeStatus(QLabel* label) {
    SetRole(label, QAccessible::Notification);
}

void SayStatus(QLabel* label) {
    if (!label->isVisible() || label->text().isEmpty()) return;
    // The name for a reader that caches it, then the showing that Orca speaks.
    QAccessibleEvent named(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void Hold(QWidget* window, bool hold) {
    InstallFactory();
    if (window->property(HeldProperty).toBool() == hold) return;
    window->setProperty(HeldProperty, hold);
    if (hold || !window->isVisible()) return;
    QAccessibleEvent shown(window, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace accessible

#include "accessible.moc"
