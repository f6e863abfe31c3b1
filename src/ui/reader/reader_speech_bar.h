// The read-aloud bar over the top of the reading area: while reading is
// under way (playing or paused) previous sentence, play/pause, next
// sentence, the page being read, the rate menu and stop, in one row when it
// fits and in two otherwise; while idle with a message from the voice, that
// message in a capsule with a close button, announced when it appears;
// otherwise nothing (the bar hides itself). It stays in reading mode.
#pragma once

#include "platform/core/settings.h"
#include "platform/core/signal.h"
#include "reader/reader_speech_bar_content.h"
#include "reader/reader_speech_controller.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QActionGroup;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tomelet {

class ReaderAnnouncer;
class ReaderFloatingCapsule;

class ReaderSpeechBar : public QWidget {
public:
    // `settings` hold the rate ("TomeletReaderSpeechRate"), shared with the
    // settings panel; `pageCount` the book's logical pages; `toggle` the
    // store's play/pause.
    ReaderSpeechBar(ReaderSpeechController& speech, std::shared_ptr<Settings> settings,
                    std::function<std::int64_t()> pageCount, std::function<void()> toggle, QWidget* parent = nullptr);
    ~ReaderSpeechBar() override;

    ReaderSpeechBarContent content() const { return content_; }
    ReaderSpeechBarArrangement arrangement() const { return arrangement_; }
    QMenu* rateMenu() const { return rateMenu_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Shows only while there is something to show, whoever asks.
    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void refreshRate();
    void arrange();
    // The width the one-row bar needs, its padding around it included.
    int wideWidth() const;
    void fitMessage();

    ReaderSpeechController& speech_;
    std::shared_ptr<Settings> settings_;
    std::function<std::int64_t()> pageCount_;
    std::function<void()> toggle_;

    ReaderFloatingCapsule* controls_;
    QVBoxLayout* rows_;
    QHBoxLayout* firstRow_;
    QHBoxLayout* secondRow_;
    QToolButton* previous_;
    QToolButton* playPause_;
    QToolButton* next_;
    QLabel* pageStatus_;
    QToolButton* rate_;
    QMenu* rateMenu_;
    QActionGroup* rateGroup_;
    QToolButton* stop_;

    ReaderFloatingCapsule* messageCapsule_;
    QLabel* message_;
    std::unique_ptr<ReaderAnnouncer> announcer_;

    ReaderSpeechBarContent content_ = ReaderSpeechBarContent::none;
    ReaderSpeechBarArrangement arrangement_ = ReaderSpeechBarArrangement::wide;
    std::optional<std::string> announced_;
    Connection stateConnection_;
    Connection sentenceConnection_;
    Connection messageConnection_;
    Connection settingsConnection_;
};

} // namespace tomelet
