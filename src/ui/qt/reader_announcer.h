// Spoken announcements ("操作を隠しました") for screen readers: Qt 6.4 has
// no announcement call, so the text goes on a hidden status label that
// raises an accessibility alert.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace tomelet {

class ReaderAnnouncer {
public:
    // The label becomes a hidden child of `host` and dies with it.
    explicit ReaderAnnouncer(QWidget* host);

    // Puts the text on the label and raises the alert for it.
    void announce(const QString& text);

    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

} // namespace tomelet
