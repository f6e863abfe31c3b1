#include "ui/qt/destructive_confirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace tomelet {

QAbstractButton* addDestructiveConfirmationButtons(QMessageBox& box, const QString& destructive, const QString& cancel) {
    auto* remove = box.addButton(destructive, QMessageBox::DestructiveRole);
    auto* keep = box.addButton(cancel, QMessageBox::RejectRole);
    // A push button in a dialog becomes the default when it gets the focus;
    // only Cancel may take Return.
    remove->setAutoDefault(false);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    return remove;
}

} // namespace tomelet
