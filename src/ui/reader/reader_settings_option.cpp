/*
 * Builds a settings row from a custom-painted button with a footnote label under it. setModel
 * copies a model into both, and the button paints itself from its text, symbol and selected flag.
 * A click only runs the action given at construction; the check moves when a new model is set.
 */
#include "ui/reader/reader_settings_option.h"

#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/reader_form_section.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

// The row's button: symbol, title filling the width, check when chosen.
class OptionButton final : public QAbstractButton {
public:
    explicit OptionButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QString symbol;
    bool selected = false;

    QSize sizeHint() const override {
        // Text up to 20 pixels high gives the minimum of 28; text 24 high gives 32.
        const int height = std::max(28, fontMetrics().height() + 8);
        return {24 + 12 + fontMetrics().horizontalAdvance(text()) + 12 + 16, height};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown() || hasFocus()) {
            QColor press = palette().color(QPalette::Highlight);
            // A press tints the row more strongly than keyboard focus, and wins when both apply.
            press.setAlphaF(isDown() ? 0.18 : 0.08);
            painter.fillRect(rect(), press);
        }
        const bool enabled = isEnabled();
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(enabled ? 0.6 : 0.3);
        const QRect iconRect(4, (height() - 16) / 2, 16, 16);
        readerIcon(symbol, secondary).paint(&painter, iconRect);
        QColor primary = palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        if (!enabled) primary.setAlphaF(0.45);
        painter.setPen(primary);
        // In a row 300 wide the title runs from 36 to 276 and the check from 280 to 294, so a long
        // title can't run under the check.
        const QRect textRect(24 + 12, 0, width() - 24 - 12 - 24, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
        if (selected) {
            const QRect checkRect(width() - 20, (height() - 14) / 2, 14, 14);
            readerIcon(QStringLiteral("checkmark"), palette().color(QPalette::Highlight)).paint(&painter, checkRect);
        }
    }
};

} // namespace

ReaderSettingsOption::ReaderSettingsOption(std::function<void()> action, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    button_ = new OptionButton(this);
    column->addWidget(button_);
    explanation_ = makeReaderFootnote({}, this);
    // The indent of 36 lines the note up with the title, which the button paints from the same
    // offset.
    explanation_->setContentsMargins(36, 0, 0, 0);
    explanation_->hide();
    column->addWidget(explanation_);
    connect(button_, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void ReaderSettingsOption::setModel(const ReaderSettingsOptionModel& model) {
    model_ = model;
    // The cast holds because the constructor makes button_ an OptionButton and nothing here
    // replaces it.
    auto* button = static_cast<OptionButton*>(button_);
    button->symbol = QString::fromStdString(model.systemImage);
    button->selected = model.isSelected;
    button->setText(QString::fromStdString(model.title));
    button->setCheckable(true);
    // A click toggles a checkable button's checked state by itself, while the painted check
    // follows `selected`; each setModel brings the two together again.
    button->setChecked(model.isSelected);
    button->setEnabled(!model.disabledReason);
    const auto explanation = model.explanation();
    const QString hint = QString::fromStdString(explanation.value_or(""));
    button->setObjectName(QString::fromStdString(model.identifier));
    button->setAccessibleName(QString::fromStdString(model.title));
    button->setAccessibleDescription(hint);
    explanation_->setText(hint);
    explanation_->setVisible(explanation.has_value());
    // The symbol and the selected flag are plain fields that ask for no repaint when they change.
    button->update();
}

} // namespace tomelet
