#include "reader/reader_speech_coordinator.h"

namespace tomelet {

void ReaderSpeechNowPlaying::activate(ReaderSpeechRemoteCommands commands) {
    // The hosts call this after every state change: the newest commands are
    // those of the window that speaks now.
    isActive_ = true;
    commands_ = std::move(commands);
}

void ReaderSpeechNowPlaying::update(const ReaderSpeechNowPlayingInfo& info) {
    if (!isActive_) return;
    info_ = info;
}

void ReaderSpeechNowPlaying::deactivate() {
    if (!isActive_) return;
    commands_ = {};
    info_.reset();
    isActive_ = false;
}

ReaderSpeechCoordinator::ReaderSpeechCoordinator(std::shared_ptr<ReaderNowPlayingControlling> nowPlaying)
    : nowPlaying_(std::move(nowPlaying)) {}

std::shared_ptr<ReaderSpeechCoordinator> ReaderSpeechCoordinator::shared() {
    static const auto coordinator = std::make_shared<ReaderSpeechCoordinator>(std::make_shared<ReaderSpeechNowPlaying>());
    return coordinator;
}

void ReaderSpeechCoordinator::setNowPlaying(std::shared_ptr<ReaderNowPlayingControlling> nowPlaying) {
    if (nowPlaying_ == nowPlaying) return;
    if (nowPlaying_) nowPlaying_->deactivate();
    nowPlaying_ = std::move(nowPlaying);
}

void ReaderSpeechCoordinator::activate(const std::shared_ptr<ReaderSpeechController>& controller) {
    auto previous = active_.lock();
    active_ = controller;
    // `active` changes first, so the stopped window's host no longer sees
    // itself as active when its state turns idle.
    if (previous && previous != controller && previous->state.get() != ReaderSpeechController::State::idle)
        previous->stop();
}

} // namespace tomelet
