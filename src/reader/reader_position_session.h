// What one open book keeps about its reading position besides the published
// state: the debounced saver, the link to the page view's viewport, the other
// devices' source with the dates of the exchange, and the flags that the
// slider, the in-book search and the history steps share. Main actor.
#pragma once

#include "platform/core/application_termination.h"
#include "platform/core/signal.h"
#include "reader/reader_viewport_bridge.h"
#include "reader/reading_position_recorder.h"
#include "reader/reading_position_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tomelet {

struct ReaderPositionSession {
    ReaderPositionSession(std::string bookId, ReadingPositionStoring& store,
                          std::shared_ptr<RemoteReadingPositionSource> remote, MainActor& actor);

    std::shared_ptr<ReadingPositionRecorder> recorder;
    std::shared_ptr<ReaderViewportBridge> viewport;
    std::shared_ptr<RemoteReadingPositionSource> remote;
    // When this computer last saved the position, on its own clock: the
    // stored one at open, then each save of a new page.
    std::optional<SystemTime> localUpdatedAt;
    // The date, on the server's clock, of the other device's position last
    // taken or dismissed here.
    std::optional<SystemTime> remoteSeenAt;
    // The page last handed to the other devices (the stored page at first).
    std::optional<std::int64_t> lastReportedPage;
    // When the other devices' positions were last looked up.
    std::optional<SystemTime> lastRemoteCheck;
    // The first remote result may move the reader without asking: only for a
    // book opened with nothing stored here and no requested page.
    bool movesToRemoteAutomatically = false;
    bool isScrubbingPageSlider = false;
    // Where the current search's first jump leaves from, until it is recorded.
    std::optional<ReaderLocation> searchJumpOrigin;
    bool searchJumpRecorded = false;
    // Ends with the session.
    Connection terminationObserver;

    // Runs `handler` when the application is about to quit.
    void observeTermination(std::function<void()> handler);
};

} // namespace tomelet
