// One of the page bar's two turn buttons: a borderless chevron of at least
// 28 × 28 points whose label, identifier, hint and enabled state follow the
// store's page, page count and layout and the book's binding.
#pragma once

#include "reader/reader_page_turn.h"

#include <QToolButton>

#include <functional>

namespace tomelet {

class ReaderPageTurnButton : public QToolButton {
public:
    // `turn` is called with the step when clicked.
    ReaderPageTurnButton(std::int64_t step, std::function<void(std::int64_t)> turn, QWidget* parent = nullptr);

    std::int64_t step() const { return step_; }
    void setStep(std::int64_t step) { step_ = step; }
    // Shows `state` (made for this button's step).
    void apply(const ReaderPageTurnButtonState& state);
    const ReaderPageTurnButtonState& state() const { return state_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    std::int64_t step_;
    std::function<void(std::int64_t)> turn_;
    ReaderPageTurnButtonState state_;
};

} // namespace tomelet
