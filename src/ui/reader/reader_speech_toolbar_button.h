// The reader toolbar's read-aloud entry: "読み上げる" starts at the current
// page (or resumes), "読み上げを一時停止" while playing. The window puts
// either the button or its action into its toolbar.
#pragma once

#include "platform/core/signal.h"
#include "reader/reader_speech_controller.h"

#include <QToolButton>

#include <functional>

class QAction;

namespace tomelet {

class ReaderSpeechToolbarButton : public QToolButton {
public:
    // `toggle` is the store's play/pause; `toggleSpeechKeys` the display
    // keys of the window's read-aloud shortcut, named in the help text.
    ReaderSpeechToolbarButton(ReaderSpeechController& speech, std::function<void()> toggle,
                              const QString& toggleSpeechKeys, QWidget* parent = nullptr);

    // The action the button shows: text, symbol and help follow the voice.
    QAction* speechAction() const { return action_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    ReaderSpeechController& speech_;
    std::function<void()> toggle_;
    QAction* action_;
    Connection stateConnection_;
};

} // namespace tomelet
