#include "ui/reader/reader_page_turn_button.h"

#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"

#include <QEvent>

namespace tomelet {

ReaderPageTurnButton::ReaderPageTurnButton(std::int64_t step, std::function<void(std::int64_t)> turn, QWidget* parent)
    : QToolButton(parent), step_(step), turn_(std::move(turn)) {
    setAutoRaise(true);
    setMinimumSize(28, 28);
    setIconSize(QSize(18, 18));
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        if (turn_) turn_(step_);
    });
}

void ReaderPageTurnButton::apply(const ReaderPageTurnButtonState& state) {
    const bool redraw = state.symbol != state_.symbol || icon().isNull();
    state_ = state;
    if (redraw) refreshIcon();
    setEnabled(!state.disabled);
    const QString label = QString::fromStdString(state.label);
    setText(label);
    setAccessibility(this, QString::fromStdString(state.identifier), label, QString::fromStdString(state.hint), label);
}

void ReaderPageTurnButton::refreshIcon() {
    if (state_.symbol.empty()) return;
    // Drawn in the button's own text colour, so the chevron shows in every
    // reader theme; always the enabled one (a button first shown disabled
    // kept a grey chevron once enabled): the icon dims itself when disabled.
    setIcon(readerIcon(QString::fromStdString(state_.symbol), palette().color(QPalette::Active, QPalette::ButtonText)));
}

void ReaderPageTurnButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshIcon();
}

} // namespace tomelet
