/*
 * Small rules that turn a notebook item or the sync state into what is shown or opened, each
 * computed from its arguments alone.
 */
#include "annotations/reader_notebook_rules.h"

#include <algorithm>

namespace tomelet {

std::optional<ReaderCitation> notebookItemCitation(const ReaderNotebookItem& item, const std::string& bookId,
                                                   const std::string& bookTitle,
                                                   const std::vector<std::string>& authors,
                                                   const std::map<std::int64_t, std::string>& printedPageLabels) {
    if (!item.quote) return std::nullopt;
    ReaderCitation citation;
    citation.bookId = bookId;
    citation.bookTitle = bookTitle;
    citation.authors = authors;
    citation.pageNumber = item.pageNumber;
    if (auto it = printedPageLabels.find(item.pageNumber); it != printedPageLabels.end())
        citation.printedPageLabel = it->second;
    // The prefix and suffix stay unset, so askAIQuestion leaves out the section with the
    // surrounding text for such a citation.
    citation.quote = *item.quote;
    return citation;
}

std::string notebookSyncSymbol(const ReaderAnnotationsModel::SyncState& state, std::int64_t pendingCount) {
    using Case = ReaderAnnotationsModel::SyncState::Case;
    // The order sets the priority: a failure hides a running sync, and the pending count matters
    // only when neither applies.
    if (state.state == Case::failed) return "icloud.slash";
    if (state.state == Case::syncing) return "arrow.triangle.2.circlepath";
    return pendingCount > 0 ? "icloud.and.arrow.up" : "checkmark.icloud";
}

std::int64_t notebookOpenTarget(std::int64_t pageNumber, std::int64_t logicalPageCount) {
    // Page 0 of 200 opens 1, page 250 opens 200, and a count of 0 still gives page 1.
    return std::min(std::max<std::int64_t>(pageNumber, 1), std::max<std::int64_t>(logicalPageCount, 1));
}

} // namespace tomelet
