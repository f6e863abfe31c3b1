// The buttons of a confirmation whose action can't be undone: the
// destructive button and Cancel, with Cancel the default and the escape
// button, so Return and Escape both cancel and only a click confirms.
#pragma once

#include <QString>

class QAbstractButton;
class QMessageBox;

namespace tomelet {

// Adds `destructive` (destructive role) and `cancel` (reject role) to `box`
// and makes Cancel its default and escape button; returns the destructive
// button, the one to compare with `clickedButton()`.
QAbstractButton* addDestructiveConfirmationButtons(QMessageBox& box, const QString& destructive, const QString& cancel);

} // namespace tomelet
