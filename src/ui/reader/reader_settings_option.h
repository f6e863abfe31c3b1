// One selectable row of the display settings: a symbol, the title, a check
// on the chosen row, and under it the reason it is disabled or a note (also
// its accessibility hint). The whole row takes clicks.
#pragma once

#include "reader/reader_display_settings_options.h"

#include <QAbstractButton>

#include <functional>

class QLabel;

namespace tomelet {

class ReaderSettingsOption : public QWidget {
public:
    ReaderSettingsOption(std::function<void()> action, QWidget* parent = nullptr);

    void setModel(const ReaderSettingsOptionModel& model);
    const ReaderSettingsOptionModel& model() const { return model_; }
    QAbstractButton* button() const { return button_; }
    // The text under the row; hidden when there is none.
    QLabel* explanation() const { return explanation_; }

private:
    ReaderSettingsOptionModel model_;
    QAbstractButton* button_;
    QLabel* explanation_;
};

} // namespace tomelet
