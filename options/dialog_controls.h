// What the program's dialogs share: finding a control by the numeric id its
// template gave it, and the dialogs' own background colour.
#pragma once

#include <QColor>
#include <QFont>

class QWidget;

namespace quenlay {

// RGB(230, 230, 240): the background of the dialogs and of their labels.
inline constexpr QColor kDialogBackground{230, 230, 240};

// The child of `root` whose "controlId" property (set by the .ui templates)
// equals `id`; null when there is none. Ids are unique within one dialog.
QWidget* FindControl(const QWidget* root, int id);

// The font the dialog layouts are measured for: an installed font as wide as
// the 8-point font of the templates ("DejaVu Sans Condensed" where present).
QFont DialogFont();

// Gives the dialog DialogFont(), and gives it and its labels, group boxes,
// check boxes and radio buttons kDialogBackground; edits, lists and buttons
// keep their own colours.
void SetDialogLook(QWidget& dialog);

}  // namespace quenlay
