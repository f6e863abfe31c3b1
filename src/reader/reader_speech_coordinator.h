// One speaking reader window at a time: activating a window's read-aloud
// stops another window's that still speaks or is paused. The speaking
// window is also the one the desktop's media controls show and drive
// (`ReaderSpeechNowPlaying`).
#pragma once

#include "reader/reader_speech_controller.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tomelet {

// What the desktop's media display shows of the speaking window.
struct ReaderSpeechNowPlayingInfo {
    std::string title;
    std::int64_t pageNumber = 1;
    std::int64_t pageCount = 1;
    // Playing, not paused.
    bool isPlaying = false;

    friend bool operator==(const ReaderSpeechNowPlayingInfo&, const ReaderSpeechNowPlayingInfo&) = default;
};

// The five media commands a speaking window answers.
struct ReaderSpeechRemoteCommands {
    std::function<void()> play{};
    std::function<void()> pause{};
    std::function<void()> toggle{};
    std::function<void()> next{};
    std::function<void()> previous{};
};

// The desktop's media display and its remote commands.
class ReaderNowPlayingControlling {
public:
    virtual ~ReaderNowPlayingControlling() = default;
    // Registers the commands. A call while active replaces them, so the
    // media keys follow the window that speaks now (a window stopped by
    // another's start never deactivates the display).
    virtual void activate(ReaderSpeechRemoteCommands commands) = 0;
    // Shows the info; nothing while inactive.
    virtual void update(const ReaderSpeechNowPlayingInfo& info) = 0;
    // Removes the commands and the info; nothing while inactive.
    virtual void deactivate() = 0;
};

// The application's media display. Not yet bound to the desktop's media
// bus: it only keeps its state.
class ReaderSpeechNowPlaying final : public ReaderNowPlayingControlling {
public:
    void activate(ReaderSpeechRemoteCommands commands) override;
    void update(const ReaderSpeechNowPlayingInfo& info) override;
    void deactivate() override;

    bool isActive() const { return isActive_; }
    const std::optional<ReaderSpeechNowPlayingInfo>& info() const { return info_; }
    const ReaderSpeechRemoteCommands& commands() const { return commands_; }

private:
    bool isActive_ = false;
    ReaderSpeechRemoteCommands commands_;
    std::optional<ReaderSpeechNowPlayingInfo> info_;
};

class ReaderSpeechCoordinator {
public:
    explicit ReaderSpeechCoordinator(std::shared_ptr<ReaderNowPlayingControlling> nowPlaying);
    // One per process, made on first use.
    static std::shared_ptr<ReaderSpeechCoordinator> shared();

    // Makes `controller` the one that may speak; a previous one that is not
    // idle is stopped.
    void activate(const std::shared_ptr<ReaderSpeechController>& controller);
    // The controller that may speak; none once it went idle or was released.
    std::shared_ptr<ReaderSpeechController> active() const { return active_.lock(); }
    bool isActive(const ReaderSpeechController& controller) const { return active().get() == &controller; }
    void clearActive() { active_.reset(); }
    ReaderNowPlayingControlling* nowPlaying() const { return nowPlaying_.get(); }
    // Puts the desktop's media display in place of the one made at start
    // (the window app installs it once, with its first reader window). The
    // old one is deactivated first.
    void setNowPlaying(std::shared_ptr<ReaderNowPlayingControlling> nowPlaying);

private:
    std::weak_ptr<ReaderSpeechController> active_;
    std::shared_ptr<ReaderNowPlayingControlling> nowPlaying_;
};

} // namespace tomelet
