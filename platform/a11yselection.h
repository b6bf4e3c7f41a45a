#pragma once
// AT-SPI's Selection interface, which Qt 6.4's bridge lacks (Qt 6.5 brought one): Orca 43 reads
// a combo box's choice only through it, on focus and on each `object:selection-changed`, so a
// closed drop-down list said its label and role but never its value. Served in front of Qt's
// bridge for the objects that have one; every other call goes to Qt unchanged.
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class QAccessibleInterface;

namespace platform {

// An object's selection as AT-SPI reads it: its selected children (for a drop-down list, the
// chosen item of the list it drops, as GTK's combo boxes report it).
struct TA11ySelection {
    QList<QAccessibleInterface*> Selected;
};

// The selection of an object, or none for an object that has no selection to read.
using TA11ySelectionOf = std::function<std::optional<TA11ySelection>(QAccessibleInterface*)>;

// Serves the Selection interface for the objects `selectionOf` gives one for, from now on and
// whenever Qt's bridge connects to the accessibility bus later. A later call replaces the
// function. No effect where the platform has no AT-SPI bridge (offscreen).
void OfferA11ySelection(TA11ySelectionOf selectionOf);

// The interfaces AT-SPI lists for an object Qt's bridge serves, as its GetInterfaces answers,
// with Selection where `hasSelection`.
QStringList A11yInterfaces(QAccessibleInterface* iface, bool hasSelection);

} // namespace platform
