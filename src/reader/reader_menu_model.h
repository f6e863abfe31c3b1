// The page view's context menu as plain items: the view's own default items
// lose their layout, zoom and page-turn entries, separators are tidied, and
// the reader's items follow after one separator.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tomelet {

struct ReaderMenuItem {
    std::string title;
    // The action the item performs, by name; nothing for an item without one
    // (a disabled item, a separator, a submenu title).
    std::optional<std::string> action;
    bool separator = false;
    bool checked = false;
    std::optional<std::string> subtitle;
    std::function<void()> handler;

    bool enabled() const { return separator || action.has_value(); }
    static ReaderMenuItem makeSeparator() {
        ReaderMenuItem item;
        item.separator = true;
        return item;
    }
};

// The action name of the reader's own items.
inline constexpr const char* kReaderMenuRunAction = "run:";

// Names of the default actions the reader's items replace.
const std::set<std::string>& readerRemovedMenuActions();

// Drops a separator that comes first or follows another separator, then one left last.
void removeRedundantSeparators(std::vector<ReaderMenuItem>& items);

// The menu shown: `platformItems` pruned and tidied, then `readerItems` after
// a separator (none when the menu is empty or already ends with one).
std::vector<ReaderMenuItem> readerContextMenu(std::vector<ReaderMenuItem> platformItems,
                                              std::vector<ReaderMenuItem> readerItems);

} // namespace tomelet
