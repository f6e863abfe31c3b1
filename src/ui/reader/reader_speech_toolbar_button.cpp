/*
 * Provides a tool button whose action starts or pauses reading aloud. Triggering the action only
 * calls the given toggle; the wording and symbol change when the controller's state signal arrives
 * and refresh runs. They are set on the action, so a toolbar holding the action alone shows the
 * same thing.
 */
#include "ui/reader/reader_speech_toolbar_button.h"

#include "platform/core/localization.h"
#include "ui/qt/accessibility.h"
#include "ui/reader/reader_floating_capsule.h"

#include <QAction>
#include <QEvent>

namespace tomelet {

ReaderSpeechToolbarButton::ReaderSpeechToolbarButton(ReaderSpeechController& speech, std::function<void()> toggle,
                                                     const QString& toggleSpeechKeys, QWidget* parent)
    : QToolButton(parent), speech_(speech), toggle_(std::move(toggle)), action_(new QAction(this)) {
    setObjectName(QStringLiteral("reader-speech-toggle"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    action_->setObjectName(QStringLiteral("reader-speech-toggle"));
    // The help names the shortcut and stays the same in every state.
    const auto help = QString::fromStdString(
        localizedFormat("今のページから読み上げます（%@）", {toggleSpeechKeys.toStdString()}));
    action_->setToolTip(help);
    connect(action_, &QAction::triggered, this, [this] {
        if (toggle_) toggle_();
    });
    // As the default action, it supplies the button's text, icon and tooltip, so refresh updates
    // the action and sets only the accessible name on the button itself.
    setDefaultAction(action_);
    setAccessibility(this, objectName(), {}, QString::fromStdString(localized("今のページから、本文の順に読み上げます")),
                     help);
    stateConnection_ = speech_.state.changed.connect([this] { refresh(); });
    refresh();
}

void ReaderSpeechToolbarButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The icon is made for this widget, so it is made again when the palette changes, even though
    // the speech state has not.
    if (event->type() == QEvent::PaletteChange) refresh();
}

void ReaderSpeechToolbarButton::refresh() {
    const bool playing = speech_.state.get() == ReaderSpeechController::State::playing;
    const auto title = QString::fromStdString(localized(playing ? "読み上げを一時停止" : "読み上げる"));
    action_->setText(title);
    action_->setIcon(
        readerSymbolIcon(playing ? QStringLiteral("pause.circle") : QStringLiteral("speaker.wave.2"), this));
    action_->setProperty("symbol", playing ? QStringLiteral("pause.circle") : QStringLiteral("speaker.wave.2"));
    setAccessibleName(title);
}

} // namespace tomelet
