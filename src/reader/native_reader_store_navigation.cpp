// The reader store's page navigation: the one page setter and what depends
// on it, the page view's reports, requests for an open window, the return
// history, the slider's preview, the go-to-page input and the printed label.
#include "reader/native_reader_store.h"

#include "platform/core/text.h"

#include <algorithm>

namespace tomelet {

// The inner max keeps the upper bound at 1 or more, which std::clamp needs; with a page count of 0
// the result is 1.
std::int64_t NativeReaderStore::clampPage(std::int64_t page) const {
    return std::clamp<std::int64_t>(page, 1, std::max<std::int64_t>(1, logicalPageCount_));
}

std::int64_t NativeReaderStore::displayIndex(std::int64_t page) const {
    return readerDisplayPageIndex(page, logicalPageCount_, displayMode.get());
}

// Runs the refresh even if the page stays the same, unlike a report from the page view. The
// current page is set first because the refresh steps read it, not an argument. It records no
// explicit jump; callers that want a way back call recordJump beforehand.
void NativeReaderStore::goToPage(std::int64_t page) {
    actor_.assertIsCurrent();
    const auto target = clampPage(page);
    currentPage.set(target);
    targetPageIndex.set(displayIndex(target));
    refreshAfterPageChange();
}

// Shared by the page setter and the view's reports. The position update in here also ends a slider
// preview and may turn a waiting search origin into a history entry.
void NativeReaderStore::refreshAfterPageChange() {
    updateStructureOverlay();
    updateReadingDwell();
    updateReadingPosition();
    updateRulerAfterPageChange();
}

void NativeReaderStore::pdfViewDidChangePage(std::int64_t pageIndex) {
    actor_.assertIsCurrent();
    // During a slider preview the view shows a page the reader has not committed to, so its
    // reports must not become the current page.
    if (readingPosition.get().preview) return;
    const auto page = readerLogicalPage(pageIndex, logicalPageCount_, displayMode.get());
    // A move started by goToPage comes back as a report of the page already set; stopping here
    // keeps it from refreshing everything again.
    if (page == currentPage.get()) return;
    currentPage.set(page);
    targetPageIndex.set(displayIndex(page));
    refreshAfterPageChange();
}

// Changes the layout without changing the logical page, so the reading position is not updated or
// scheduled for saving. The target index is computed after the mode is set, because the same page
// can have another index in the new layout.
void NativeReaderStore::applyDisplayMode(ReaderDisplayMode mode) {
    actor_.assertIsCurrent();
    if (mode == displayMode.get()) return;
    displayMode.set(mode);
    updateBackCoverAdjustmentPage();
    targetPageIndex.set(displayIndex(currentPage.get()));
    annotationRevision.set(annotationRevision.get() + 1);
    updateReadingDwell();
    updateRulerAfterPageChange();
}

// Works on a copy and publishes it only when the history took the jump, so a refused jump changes
// nothing observers see.
void NativeReaderStore::recordJump(const ReaderLocation& from, std::int64_t target, ReaderJumpReason reason) {
    auto position = readingPosition.get();
    if (position.returnHistory.recordJump(from, target, reason)) readingPosition.set(std::move(position));
}

// The link names a page by its index in the shown layout, which is converted to a logical page and
// clamped. The jump is recorded before moving, while currentLocation still gives the place being
// left.
void NativeReaderStore::followDocumentLink(std::int64_t pageIndex) {
    actor_.assertIsCurrent();
    const auto target = clampPage(readerLogicalPage(pageIndex, logicalPageCount_, displayMode.get()));
    recordJump(currentLocation(), target, ReaderJumpReason::deepLink);
    goToPage(target);
}

void NativeReaderStore::applyNavigationRequest(const ReaderWindowRequest& request) {
    actor_.assertIsCurrent();
    if (!request.pageNumber) return;
    const auto target = clampPage(*request.pageNumber);
    recordJump(currentLocation(), target, ReaderJumpReason::deepLink);
    const bool searches = request.query && !text::isBlank(*request.query);
    // The jump was recorded just above. Setting this flag stops the search from keeping an origin
    // of its own and recording a second entry for the same move.
    if (searches) positionSession_->searchJumpRecorded = true;
    requestedPage_ = target;
    query.set(request.query.value_or(""));
    searchScope.set(request.searchScope);
    if (searches) searchBarVisible.set(true);
    currentPage.set(target);
    targetPageIndex.set(displayIndex(target));
    // Query, scope and page are already set at this point, so they are in place when the document
    // arrives.
    if (!document.get()) return;  // the load in progress goes there and searches
    if (searches) {
        search(target);
    } else {
        resetSearchIfQueryEmpty();
        goToPage(target);
    }
}

// The page the slider and label should speak of: the previewed one during a scrub, otherwise the
// committed one.
std::int64_t NativeReaderStore::indicatedPage() const {
    const auto& preview = readingPosition.get().preview;
    return preview ? preview->pageNumber : currentPage.get();
}

ReaderLocation NativeReaderStore::currentLocation() const {
    ReaderLocation location{currentPage.get(), std::nullopt};
    // The view may still be on another page, for example just after currentPage was set. Its
    // scroll place is taken only if the page numbers agree; otherwise the location names the page
    // alone.
    if (auto shown = positionSession_->viewport->currentLocation(); shown && shown->pageNumber == location.pageNumber)
        location.viewport = shown->viewport;
    return location;
}

void NativeReaderStore::goBack() {
    stepHistory([](ReaderReturnHistory& history, const ReaderLocation& from) { return history.goBack(from); });
}

void NativeReaderStore::goForward() {
    stepHistory([](ReaderReturnHistory& history, const ReaderLocation& from) { return history.goForward(from); });
}

void NativeReaderStore::goBackToHistoryEntry(std::int64_t index) {
    stepHistory([index](ReaderReturnHistory& history, const ReaderLocation& from) {
        return history.goBackToEntry(index, from);
    });
}

// Common path of back, forward and picking an entry. The step changes a copy of the history, so
// when it returns nothing the copy is dropped and the published history stays as it was.
void NativeReaderStore::stepHistory(
    const std::function<std::optional<ReaderReturnEntry>(ReaderReturnHistory&, const ReaderLocation&)>& step) {
    actor_.assertIsCurrent();
    if (readingPosition.get().preview) {
        auto position = readingPosition.get();
        position.preview.reset();
        readingPosition.set(std::move(position));
        restoreCurrentPageView();
    }
    // Read after the preview is dropped, so the place handed to the history is the committed page
    // and not the previewed one.
    const auto from = currentLocation();
    auto position = readingPosition.get();
    auto entry = step(position.returnHistory, from);
    if (!entry) return;
    readingPosition.set(std::move(position));
    // Cleared before goToPage, whose position update would otherwise record a waiting search
    // origin on top of this step. Resetting the flag lets the next search record its own way back.
    positionSession_->searchJumpOrigin.reset();
    positionSession_->searchJumpRecorded = false;
    goToPage(entry->location.pageNumber);
    // Comes after goToPage, which names just the page; the entry may also hold the place within
    // it.
    positionSession_->viewport->restore(entry->location);
}

// Takes the view back from a preview to the committed page. The viewport is there if the scrub
// kept it when its first preview began.
void NativeReaderStore::restoreCurrentPageView() {
    targetPageIndex.set(displayIndex(currentPage.get()));
    const auto& current = readingPosition.get().current;
    if (current.viewport) positionSession_->viewport->restore(current);
}

// Outside a drag the slider moves straight to the page, with no history entry. During a drag it
// changes only the preview and the view's target: from page 10 dragged to 14, currentPage stays 10
// and the preview is 14 until endPageSliderScrub commits it.
void NativeReaderStore::scrubPageSlider(std::int64_t page) {
    actor_.assertIsCurrent();
    const auto target = clampPage(page);
    if (!positionSession_->isScrubbingPageSlider) {
        if (target != currentPage.get()) goToPage(target);
        return;
    }
    // Compared with the previewed page, so dragging from 14 back to 10 is a change and sets a
    // preview of 10.
    if (target == indicatedPage()) return;
    auto position = readingPosition.get();
    // Before the first preview: keep the spot the reader leaves, to return to it.
    if (!position.preview) position.current.viewport = currentLocation().viewport;
    position.preview = ReaderLocation{target, std::nullopt};
    readingPosition.set(std::move(position));
    targetPageIndex.set(displayIndex(target));
}

void NativeReaderStore::endPageSliderScrub() {
    actor_.assertIsCurrent();
    // Cleared before the early return, because a drag that never left its page has no preview but
    // still ends.
    positionSession_->isScrubbingPageSlider = false;
    auto position = readingPosition.get();
    if (!position.preview) return;
    const auto preview = *std::exchange(position.preview, std::nullopt);
    // Released where it began: no jump is recorded and the view returns to the kept place. The
    // preview was already taken out of the state being published.
    if (preview.pageNumber == position.current.pageNumber) {
        readingPosition.set(std::move(position));
        restoreCurrentPageView();
        return;
    }
    // The origin is position.current, which still holds the page and the viewport kept at the
    // first preview; the live view is already on the previewed page.
    position.returnHistory.recordJump(position.current, preview.pageNumber, ReaderJumpReason::slider);
    position.current = preview;
    // The furthest page only moves forward: with 50 reached, a release on 30 leaves it at 50.
    if (!position.furthestRead || position.furthestRead->pageNumber < preview.pageNumber)
        position.furthestRead = preview;
    readingPosition.set(std::move(position));
    goToPage(preview.pageNumber);
}

// Returns the error, or nothing on success. A bad input returns before the preview, history or
// page is touched.
std::optional<ReaderGoToPageError> NativeReaderStore::goToPageInput(std::string_view input, ReaderPageNumberKind kind) {
    actor_.assertIsCurrent();
    auto resolved = pageLabels.get().resolveGoToPage(input, kind, logicalPageCount_, currentPage.get());
    if (auto* error = std::get_if<ReaderGoToPageError>(&resolved)) return *error;
    if (readingPosition.get().preview) {
        auto position = readingPosition.get();
        position.preview.reset();
        readingPosition.set(std::move(position));
        restoreCurrentPageView();
    }
    const auto target = clampPage(std::get<std::int64_t>(resolved));
    // Recorded after the preview is gone, so going back leads to the committed page.
    recordJump(currentLocation(), target, ReaderJumpReason::goToPage);
    goToPage(target);
    return std::nullopt;
}

// Empty when the labels match the page numbers or no shown page has a label. Follows the slider's
// preview through indicatedPage.
std::optional<std::string> NativeReaderStore::printedPageLabelText() const {
    const auto& labels = pageLabels.get();
    if (labels.matchesPageNumbers()) return std::nullopt;
    std::vector<std::string> shown;
    for (auto page : readerSpreadPages(indicatedPage(), logicalPageCount_, displayMode.get()))
        if (auto label = labels.label(page)) shown.push_back(*label);
    if (shown.empty()) return std::nullopt;
    // Two shown labels such as "12" and "13" become "12–13". If just one page has a label, or both
    // have the same one, that label stands alone.
    if (shown.size() == 2 && shown[0] != shown[1]) return shown[0] + "\u2013" + shown[1];
    return shown.front();
}

} // namespace tomelet
