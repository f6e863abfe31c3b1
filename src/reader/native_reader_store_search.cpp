#include "reader/native_reader_store.h"

#include "platform/core/text.h"

namespace tomelet {

void NativeReaderStore::search(std::optional<std::int64_t>) {}
void NativeReaderStore::submitSearch() {}

void NativeReaderStore::resetSearchIfQueryEmpty() {
    if (!text::isBlank(query.get())) return;
    positionSession_->searchJumpOrigin.reset();
    positionSession_->searchJumpRecorded = false;
}

void NativeReaderStore::nextHit() {}
void NativeReaderStore::previousHit() {}
void NativeReaderStore::selectHit(std::int64_t) {}
std::optional<NativeSearchHit> NativeReaderStore::currentHit() const { return std::nullopt; }
void NativeReaderStore::updateSearchHighlights() {}
void NativeReaderStore::clearSearchHighlights() {}
void NativeReaderStore::revealSearchResults() {}
std::vector<ReaderSearchResultGroup> NativeReaderStore::searchResultGroups() const { return {}; }
std::string NativeReaderStore::pageLabel(std::int64_t page) const { return std::to_string(page); }
std::optional<ReaderReturnEntry> NativeReaderStore::latestReturnEntry() const { return std::nullopt; }

} // namespace tomelet
