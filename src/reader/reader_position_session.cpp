/*
 * Builds the saver and viewport link of one open book on the same actor and ties a handler to
 * application termination.
 */
#include "reader/reader_position_session.h"

#include <utility>

namespace tomelet {

ReaderPositionSession::ReaderPositionSession(std::string bookId, ReadingPositionStoring& store,
                                             std::shared_ptr<RemoteReadingPositionSource> remoteSource,
                                             MainActor& actor)
    : recorder(ReadingPositionRecorder::make(std::move(bookId), store, actor)),
      viewport(ReaderViewportBridge::make(actor)),
      remote(std::move(remoteSource)) {}

void ReaderPositionSession::observeTermination(std::function<void()> handler) {
    // There is one slot for the connection, so a second call assigns over the first.
    terminationObserver = applicationWillTerminate().connect([handler = std::move(handler)] { handler(); });
}

} // namespace tomelet
