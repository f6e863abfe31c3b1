#include "reader/reader_menu_model.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

ReaderMenuItem item(const std::string& title, std::optional<std::string> action = std::nullopt) {
    ReaderMenuItem i;
    i.title = title;
    i.action = std::move(action);
    return i;
}

std::string shape(const std::vector<ReaderMenuItem>& items) {
    std::string s;
    for (auto& i : items) s += i.separator ? std::string("|") : i.title;
    return s;
}

TEST(ReaderMenuModel, PrunesDefaultActionsAndTidiesSeparators) {
    auto sep = ReaderMenuItem::makeSeparator;
    struct Case {
        std::vector<ReaderMenuItem> platform;
        std::string expected;
    } cases[] = {
        // Leading, trailing and doubled separators go; an item without action stays.
        {{sep(), item("C", "copy:"), sep(), sep(), item("L"), sep()}, "C|L|R"},
        // Everything pruned: the reader items with no separator before them.
        {{sep(), item("Z", "zoomIn:"), sep(), item("N", "goToNextPage:"), sep()}, "R"},
        // Separators around removed items collapse to one.
        {{item("C", "copy:"), sep(), item("A", "_setAutoSize:"), item("S", "_setSinglePage:"), sep(), item("D", "lookUp:")},
         "C|D|R"},
        {{}, "R"},
    };
    for (auto& c : cases) {
        auto menu = readerContextMenu(c.platform, {item("R", kReaderMenuRunAction)});
        EXPECT_EQ(shape(menu), c.expected);
    }
    // Without reader items nothing is added.
    EXPECT_EQ(shape(readerContextMenu({item("C", "copy:"), sep()}, {})), "C");
    EXPECT_EQ(readerRemovedMenuActions().size(), 10u);
}

TEST(ReaderMenuModel, SeparatorRulesOnTheirOwn) {
    auto sep = ReaderMenuItem::makeSeparator;
    std::vector<ReaderMenuItem> items{sep(), sep(), item("A"), sep(), sep(), sep(), item("B"), sep()};
    removeRedundantSeparators(items);
    EXPECT_EQ(shape(items), "A|B");
}

} // namespace
} // namespace tomelet
