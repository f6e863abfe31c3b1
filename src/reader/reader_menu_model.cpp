/*
 * Builds the context menu by filtering the view's default items by action name, tidying the
 * separators this leaves, and appending the reader's items. The filter has to come first, because
 * removing a whole group leaves its separators side by side or at an end.
 */
#include "reader/reader_menu_model.h"

namespace tomelet {

const std::set<std::string>& readerRemovedMenuActions() {
    static const std::set<std::string> names{
        "_setAutoSize:",   "zoomIn:",           "zoomOut:",           "_setActualSize:",          "_setSinglePage:",
        "_setSinglePageScrolling:", "_setDoublePage:", "_setDoublePageScrolling:", "goToNextPage:", "goToPreviousPage:"};
    return names;
}

void removeRedundantSeparators(std::vector<ReaderMenuItem>& items) {
    std::vector<ReaderMenuItem> kept;
    bool previousWasSeparator = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        bool separator = items[i].separator;
        // The first item, or one after a separator (kept or just removed).
        bool drop = separator && (i == 0 || previousWasSeparator);
        // Set for dropped separators too, so a run of three shrinks to one. With S for a
        // separator, S A S S B S keeps A S B S here, and the step after the loop removes the last
        // S.
        previousWasSeparator = separator;
        if (!drop) kept.push_back(std::move(items[i]));
    }
    // One removal is enough, since no two separators stand together in the kept list.
    if (!kept.empty() && kept.back().separator) kept.pop_back();
    items = std::move(kept);
}

std::vector<ReaderMenuItem> readerContextMenu(std::vector<ReaderMenuItem> platformItems,
                                              std::vector<ReaderMenuItem> readerItems) {
    const auto& removed = readerRemovedMenuActions();
    std::erase_if(platformItems, [&](const ReaderMenuItem& item) {
        // Items without an action, such as submenu titles and separators, pass the filter.
        return item.action && removed.contains(*item.action);
    });
    removeRedundantSeparators(platformItems);
    if (!readerItems.empty()) {
        if (!platformItems.empty() && !platformItems.back().separator) {
            platformItems.push_back(ReaderMenuItem::makeSeparator());
        }
        // The reader's items are added as given; their own separators aren't tidied.
        for (auto& item : readerItems) platformItems.push_back(std::move(item));
    }
    return platformItems;
}

} // namespace tomelet
