/*
 * Builds the shared look of the settings form. A section stacks header, card and footer in one
 * column, and callers fill the card through its own inner column. The free functions below restyle
 * widgets that already exist, taking the current font and palette as their starting point.
 */
#include "ui/shell/settings_form.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace tomelet {

SettingsSection::SettingsSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    header_ = new QLabel(header, this);
    QFont font = header_->font();
    font.setBold(true);
    header_->setFont(font);
    header_->setContentsMargins(8, 0, 0, 0);
    column->addWidget(header_);

    card_ = new QFrame(this);
    card_->setObjectName("settings-section-card");
    card_->setFrameShape(QFrame::StyledPanel);
    // The id selector ties the border and background to this one frame; a bare rule would pass
    // down to the widgets placed in the rows.
    card_->setStyleSheet("#settings-section-card { background: palette(base); border: 1px solid palette(mid);"
                         " border-radius: 8px; }");
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(12, 10, 12, 10);
    rows_->setSpacing(8);
    column->addWidget(card_);

    footer_ = makeCaption({}, this);
    footer_->setContentsMargins(8, 0, 0, 0);
    // Hidden until `setFooter` gets a non-empty text, so an unused footer takes no room; setting
    // an empty text hides it again.
    footer_->hide();
    column->addWidget(footer_);
}

void SettingsSection::setFooter(const QString& text) {
    footer_->setText(text);
    footer_->setVisible(!text.isEmpty());
}

// Reaches the buttons that exist at the time of the call, nested ones included, so call it once
// the form is filled. Inside a dialog, Qt makes push buttons auto-default unless told otherwise.
void keepReturnInFields(QWidget* form) {
    for (auto* button : form->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

QColor settingsGreen() { return QColor(52, 168, 83); }
QColor settingsOrange() { return QColor(230, 126, 34); }
// The text colour faded halfway towards the background, readable on light
// and dark palettes alike.
QColor settingsSecondary(const QWidget* widget) {
    QPalette palette = widget ? widget->palette() : QPalette();
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    QColor back = palette.color(QPalette::Active, QPalette::Window);
    // Weights text 11 to background 9 in whole numbers: black on white gives (0 * 11 + 255 * 9) /
    // 20 = 114, a mid grey.
    auto mix = [](int a, int b) { return (a * 11 + b * 9) / 20; };
    return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()), mix(text.blue(), back.blue()));
}

// Scales the label's present size, so call it once per label: 10 points become 8.5, and a second
// call would shrink them again.
void styleAsCaption(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, settingsSecondary(label));
    label->setPalette(palette);
}

QLabel* makeCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    styleAsCaption(label);
    return label;
}

void styleAsHeadline(QLabel* label) {
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
}

} // namespace tomelet
