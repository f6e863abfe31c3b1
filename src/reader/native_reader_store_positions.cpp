// The reader store's reading positions: restored at open, saved a second
// after the last page change (at once when the window goes away or the
// application quits), and exchanged with the user's other devices.
#include "reader/native_reader_store.h"

#include "platform/core/text.h"

#include <chrono>

namespace tomelet {

namespace {

// The least time between two look-ups, measured from the start of the last one.
constexpr auto kRemoteCheckInterval = std::chrono::seconds(20);

} // namespace

void NativeReaderStore::restoreReadingPosition(const std::optional<StoredReadingPosition>& stored,
                                               std::optional<std::int64_t> requested) {
    // The callbacks set below hold the store weakly, so being kept by the session's objects
    // doesn't keep the store alive.
    auto& session = *positionSession_;
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    session.viewport->displayIndexForLogicalPage = [weak](std::int64_t page) {
        auto self = weak.lock();
        // Without a store the mapping falls back to one page per index: page 5 is index 4, and
        // index 4 is page 5 again.
        return static_cast<int>(self ? self->displayIndex(page) : page - 1);
    };
    session.viewport->logicalPageForDisplayIndex = [weak](int index) -> std::int64_t {
        auto self = weak.lock();
        return self ? readerLogicalPage(index, self->logicalPageCount_, self->displayMode.get()) : index + 1;
    };
    // A requested page wins over the stored one, and the stored place becomes a history entry
    // instead. Without a request, the stored viewport is restored if there is one.
    if (requested && stored) {
        // Going back returns to where the reader left the book.
        recordJump(stored->current, currentPage.get(), ReaderJumpReason::deepLink);
    } else if (stored && stored->current.viewport) {
        session.viewport->restore(stored->current);
    }
    // A query already set came with the opening request, so its search must not add an entry of
    // its own.
    if (!text::isBlank(query.get())) session.searchJumpRecorded = true;
    if (stored) {
        // The stored page counts as reported, so a first save on that same page is not published
        // to the other devices.
        session.localUpdatedAt = stored->updatedAt;
        session.lastReportedPage = stored->current.pageNumber;
    }
    // The reader may be moved to another device's page unasked only if the book opened with
    // neither a stored position nor a requested page.
    session.movesToRemoteAutomatically = !stored && !requested;
    session.recorder->didSave = [weak](const StoredReadingPosition& position) {
        if (auto self = weak.lock()) self->readingPositionDidSave(position);
    };
    if (services_.savesPositionOnTermination) {
        session.observeTermination([weak] {
            if (auto self = weak.lock()) self->saveReadingPositionNow();
        });
    }
}

// The recorder gets a function instead of a position, so the place and the date are those of the
// moment it is called. It gives nothing once the store is gone.
ReadingPositionRecorder::Provider NativeReaderStore::positionProvider() {
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    return [weak]() -> std::optional<StoredReadingPosition> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->storedReadingPosition(self->actor_.clock().wallNow());
    };
}

// Turns a page change into the published position: ends a preview, settles a waiting search
// origin, raises the furthest page, drops a reached offer, then schedules a save. The origin is
// cleared only if the history took it; the search methods drop what is left.
void NativeReaderStore::updateReadingPosition() {
    auto& session = *positionSession_;
    auto position = readingPosition.get();
    position.preview.reset();
    if (session.searchJumpOrigin &&
        position.returnHistory.recordJump(*session.searchJumpOrigin, currentPage.get(), ReaderJumpReason::search)) {
        session.searchJumpOrigin.reset();
        session.searchJumpRecorded = true;
    }
    // Holds the page alone. The place within it is read from the view by currentLocation when the
    // position is saved.
    position.current = ReaderLocation{currentPage.get(), std::nullopt};
    if (position.current.pageNumber > 0 &&
        (!position.furthestRead || position.furthestRead->pageNumber < position.current.pageNumber))
        position.furthestRead = position.current;
    // Having reached the offered page by any route, the reader no longer needs the offer.
    if (position.remoteOffer && position.remoteOffer->location.pageNumber == currentPage.get())
        position.remoteOffer.reset();
    readingPosition.set(std::move(position));
    session.recorder->schedule(positionProvider());
    // Until a look-up has really started, each page change tries again; checkRemoteReadingPosition
    // sets the time only once a document and a remote exist. From then on, page changes start no
    // more.
    if (!session.lastRemoteCheck) checkRemoteReadingPosition(actor_.clock().wallNow());
}

// Gives nothing without a document, so a book that hasn't loaded can't overwrite its saved
// position with a placeholder page.
std::optional<StoredReadingPosition> NativeReaderStore::storedReadingPosition(SystemTime date) const {
    if (!document.get()) return std::nullopt;
    const auto& position = readingPosition.get();
    StoredReadingPosition stored;
    // While the slider previews a page, the committed page is what counts.
    stored.current = position.preview ? position.current : currentLocation();
    stored.furthestRead = position.furthestRead;
    stored.updatedAt = date;
    return stored;
}

void NativeReaderStore::saveReadingPositionNow() {
    actor_.assertIsCurrent();
    // Replaces what was scheduled with the present position before the flush, so the flush doesn't
    // depend on an earlier page change.
    positionSession_->recorder->setPending(positionProvider());
    positionSession_->recorder->flush();
}

void NativeReaderStore::readingPositionDidSave(const StoredReadingPosition& position) {
    readingPositionSaved.emit();
    auto& session = *positionSession_;
    // A look-up that lands after the first save no longer moves the reader.
    session.movesToRemoteAutomatically = false;
    // Only a change of page is published. Scrolling within page 12 saves again, but it stops here
    // and also leaves localUpdatedAt as it was.
    if (session.lastReportedPage && *session.lastReportedPage == position.current.pageNumber) return;
    session.lastReportedPage = position.current.pageNumber;
    session.localUpdatedAt = position.updatedAt;
    if (!session.remote) return;
    // Captures copies of the remote, the book's id and the location, so the background work
    // doesn't touch the store.
    services_.runInBackground([remote = session.remote, bookId = book_.id, location = position.current] {
        remote->publish(bookId, location);
    });
}

// MARK: other devices

void NativeReaderStore::checkRemoteReadingPosition(SystemTime now) {
    auto& session = *positionSession_;
    if (!session.remote || !document.get()) return;
    // With a check at second 0, a call at second 15 returns and one at second 20 goes ahead.
    if (session.lastRemoteCheck && now < *session.lastRemoteCheck + kRemoteCheckInterval) return;
    session.lastRemoteCheck = now;
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    // Captured as a plain pointer, so the actor has to outlive the background work. The store
    // itself is held weakly and locked back on the actor.
    MainActor* actor = &actor_;
    services_.runInBackground([weak, actor, remote = session.remote, bookId = book_.id] {
        auto found = remote->latestState(bookId);
        if (!found) return;
        std::optional<std::chrono::system_clock::duration> offset;
        // Server time minus this device's time: a server at 12:00:05 against 12:00:00 here gives
        // plus 5 seconds, which is later added to local dates.
        if (found->serverTime) offset = *found->serverTime - actor->clock().wallNow();
        actor->post([weak, found = std::move(*found), offset] {
            if (auto self = weak.lock()) self->applyRemoteReadingPosition(found, offset);
        });
    });
}

void NativeReaderStore::applyRemoteReadingPosition(const RemoteReadingPositions& found,
                                                   std::optional<std::chrono::system_clock::duration> clockOffset) {
    actor_.assertIsCurrent();
    auto& session = *positionSession_;
    if (!session.remote) return;
    // The other devices' dates are the server's: this device's newest
    // position is dated on the server's clock too, so that a computer whose
    // clock is set differently neither misses a newer position nor is
    // offered an older one. Its last publication as the server stamped it;
    // a save not yet published, shifted by the measured clock offset; the
    // remote position last taken or dismissed.
    std::optional<SystemTime> since = session.remoteSeenAt;
    // Keeps the latest date offered to it. Seen 10:00, published 10:05 and a local save at 10:03
    // with an offset of plus 4 minutes give 10:07, and a remote position has to be newer than
    // that.
    auto atLeast = [&](SystemTime date) {
        if (!since || *since < date) since = date;
    };
    if (found.publishedAt) atLeast(*found.publishedAt);
    // Without a server time the offset is unknown and the local date is used unshifted.
    if (session.localUpdatedAt) atLeast(*session.localUpdatedAt + clockOffset.value_or(std::chrono::system_clock::duration{}));
    auto candidate = RemoteReadingPosition::newest(found.state, session.remote->deviceId(), since, currentPage.get());
    if (!candidate) return;
    const auto& position = readingPosition.get();
    // Moves unasked only while the reader has done nothing yet: no save since opening, nothing to
    // go back to, no preview, and still on page 1. Otherwise the position is offered.
    const bool moves = session.movesToRemoteAutomatically && position.returnHistory.back.empty() &&
                       !position.preview && currentPage.get() == 1;
    // Spent on the first candidate whichever way it goes, so later ones are offered and don't move
    // the reader.
    session.movesToRemoteAutomatically = false;
    if (moves) {
        // Remembering the server's date keeps this same position from being found again at the
        // next look-up.
        session.remoteSeenAt = candidate->updatedAt.date;
        // Another device may name a page this copy of the book doesn't have.
        const ReaderLocation target{clampPage(candidate->location.pageNumber), candidate->location.viewport};
        goToPage(target.pageNumber);
        session.viewport->restore(target);
        return;
    }
    auto offered = readingPosition.get();
    offered.remoteOffer = std::move(candidate);
    readingPosition.set(std::move(offered));
}

// Takes the offer as a jump the reader can undo. A preview is dropped first, so the recorded
// origin is the committed page.
void NativeReaderStore::acceptRemoteReadingPosition() {
    actor_.assertIsCurrent();
    auto position = readingPosition.get();
    if (!position.remoteOffer) return;
    if (position.preview) {
        position.preview.reset();
        readingPosition.set(position);
        restoreCurrentPageView();
    }
    const auto offer = *std::exchange(position.remoteOffer, std::nullopt);
    positionSession_->remoteSeenAt = offer.updatedAt.date;
    const auto target = clampPage(offer.location.pageNumber);
    // The history entry and the removal of the offer are published together, before goToPage
    // copies the state and works on it further.
    position.returnHistory.recordJump(currentLocation(), target, ReaderJumpReason::otherDevice);
    readingPosition.set(std::move(position));
    goToPage(target);
    positionSession_->viewport->restore({target, offer.location.viewport});
}

void NativeReaderStore::dismissRemoteReadingPosition() {
    actor_.assertIsCurrent();
    const auto& current = readingPosition.get();
    if (!current.remoteOffer) return;
    // Later look-ups count from this date, so the dismissed position stays away while a newer one
    // can still be offered.
    positionSession_->remoteSeenAt = current.remoteOffer->updatedAt.date;
    // Rebuilds the state with everything but the offer; an ongoing slider preview goes on.
    readingPosition.set(ReaderPositionState{current.current, current.furthestRead, current.preview,
                                            current.returnHistory, std::nullopt});
}

} // namespace tomelet
