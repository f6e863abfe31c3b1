/*
 * Sets the hidden label's text and accessible name before raising the alert, so a screen reader
 * that then queries the label gets the new message.
 */
#include "ui/qt/reader_announcer.h"

#include <QAccessible>
#include <QLabel>

namespace tomelet {

ReaderAnnouncer::ReaderAnnouncer(QWidget* host) : label_(new QLabel(host)) {
    label_->setObjectName(QStringLiteral("reader-announcement"));
    label_->hide();
}

void ReaderAnnouncer::announce(const QString& text) {
    label_->setText(text);
    label_->setAccessibleName(text);
    QAccessibleEvent event(label_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace tomelet
