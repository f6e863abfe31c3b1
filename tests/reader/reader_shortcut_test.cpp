/*
 * Checks the reader's keyboard shortcuts from two sides. The first test walks the whole table by
 * index and compares id, title, shown keys, spoken keys and group. The second goes through the
 * groups in order, asks for the list section of each one and counts the rows that come back. Both
 * depend on the same entries, so a shortcut that is added, moved to another place or given to
 * another group has to be changed in the expected table and, where it alters a count, in the
 * second test too.
 */
#include "reader/reader_shortcut.h"

#include <gtest/gtest.h>

#include <set>

namespace tomelet {
namespace {

// The whole table as the user meets it: Linux keys, the symbols help texts
// quote and the words a screen reader speaks.
TEST(ReaderShortcutTest, TableHoldsTheTwentySixEntriesWithTheirLinuxKeys) {
    // The shown and the spoken keys are separate columns because they differ wherever a key is a
    // symbol: "Ctrl+[" on screen is "Control 左角かっこ" in speech.
    struct Row {
        const char* id;
        const char* title;
        const char* shown;
        const char* spoken;
        ReaderShortcut::Group group;
    };
    using G = ReaderShortcut::Group;
    // The order is part of the expectation, since the loop below compares entry i with row i.
    // Swapping two shortcuts within a group fails here even though both are still present.
    const std::vector<Row> expected{
        {"next-page", "次のページ", "Page Down", "Page Down", G::pages},
        {"previous-page", "前のページ", "Page Up", "Page Up", G::pages},
        {"first-page", "先頭ページへ移動", "Ctrl+↑", "Control 上矢印", G::pages},
        {"last-page", "最終ページへ移動", "Ctrl+↓", "Control 下矢印", G::pages},
        {"go-to-page", "ページへ移動…", "Ctrl+L", "Control L", G::pages},
        {"back", "戻る", "Ctrl+[", "Control 左角かっこ", G::navigation},
        {"forward", "進む", "Ctrl+]", "Control 右角かっこ", G::navigation},
        {"search", "本の中を検索", "Ctrl+F", "Control F", G::navigation},
        {"bookmark", "ブックマークを付ける・外す", "Ctrl+D", "Control D", G::navigation},
        {"contents", "目次", "Ctrl+Alt+T", "Control Alt T", G::panels},
        {"notebook", "ノートブック", "Ctrl+Alt+B", "Control Alt B", G::panels},
        {"display-settings", "表示設定", "Ctrl+Alt+A", "Control Alt A", G::panels},
        {"page-grid", "ページの一覧", "Ctrl+Alt+2", "Control Alt 2", G::panels},
        {"toggle-speech", "読み上げる・一時停止", "Ctrl+Alt+S", "Control Alt S", G::speech},
        {"stop-speech", "読み上げを止める", "Ctrl+Alt+.", "Control Alt ピリオド", G::speech},
        {"next-sentence", "次の文へ", "Ctrl+Shift+→", "Control Shift 右矢印", G::speech},
        {"previous-sentence", "前の文へ", "Ctrl+Shift+←", "Control Shift 左矢印", G::speech},
        {"toggle-ruler", "リーディングルーラー", "Ctrl+Alt+L", "Control Alt L", G::ruler},
        {"ruler-next-line", "ルーラーを次の行へ", "Ctrl+Shift+↓", "Control Shift 下矢印", G::ruler},
        {"ruler-previous-line", "ルーラーを前の行へ", "Ctrl+Shift+↑", "Control Shift 上矢印", G::ruler},
        {"zoom-in", "拡大", "Ctrl++", "Control プラス", G::view},
        {"zoom-out", "縮小", "Ctrl+-", "Control マイナス", G::view},
        {"fit-page", "ページを画面に合わせる", "Ctrl+0", "Control 0", G::view},
        {"full-screen", "フルスクリーンを切り替える", "F11", "F11", G::view},
        {"reading-mode", "読書モードにする", "Ctrl+Shift+R", "Control Shift R", G::view},
        {"shortcut-list", "キーボードショートカット", "Ctrl+/", "Control スラッシュ", G::help},
    };
    const auto& all = ReaderShortcut::all();
    // Has to stop the test rather than just record a failure: the loop runs to all.size() and
    // indexes expected with it, so a longer table would read past the end of the rows.
    ASSERT_EQ(all.size(), expected.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Adds the id to the failures of this round, which otherwise would name only the loop
        // index expression.
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(all[i].id, expected[i].id);
        EXPECT_EQ(all[i].title, expected[i].title);
        EXPECT_EQ(all[i].displayKeys(), expected[i].shown);
        EXPECT_EQ(all[i].spokenKeys(), expected[i].spoken);
        EXPECT_EQ(all[i].group, expected[i].group);
        ids.insert(all[i].id);
    }
    // A set drops duplicates, so two entries sharing an id would leave it smaller than the table.
    EXPECT_EQ(ids.size(), all.size()) << "ids are unique";
    // Letters are stored in lower case; the same object is handed out each time.
    EXPECT_EQ(ReaderShortcut::withId("go-to-page").character, 'l');
    EXPECT_EQ(&ReaderShortcut::all(), &all);
    EXPECT_THROW(ReaderShortcut::withId("no-such-shortcut"), std::out_of_range);
}

TEST(ReaderShortcutTest, ListSectionsFollowTheGroupsAndOnlyPagesHasTheExtraRows) {
    std::vector<std::string> titles;
    std::size_t rows = 0;
    for (auto group : readerShortcutGroups()) {
        titles.push_back(title(group));
        const auto section = readerShortcutListSection(group);
        EXPECT_FALSE(section.empty()) << rawValue(group);
        rows += section.size();
        if (group != ReaderShortcut::Group::pages) {
            // With 0 as the start position, rfind can match only at the front, so npos means that
            // the id does not begin with "paper-".
            for (const auto& row : section) EXPECT_EQ(row.id.rfind("paper-", 0), std::string::npos) << row.id;
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"ページ", "移動と検索", "目次とパネル", "読み上げ", "リーディングルーラー",
                                                "表示", "ヘルプ"}));
    // The 26 shortcuts of the table plus the two rows that only the pages section adds. A new
    // shortcut raises the first number.
    EXPECT_EQ(rows, 26u + 2u);

    const auto pages = readerShortcutListSection(ReaderShortcut::Group::pages);
    // Five shortcuts and the two extra rows. It asserts because the lines below index up to 6.
    ASSERT_EQ(pages.size(), 7u);
    EXPECT_EQ(pages[4].id, "go-to-page");
    // The extra rows come after the shortcuts. Their ids are "paper-" followed by the keys as
    // shown, including the two spaces between the arrows.
    EXPECT_EQ(pages[5], (ReaderShortcutListRow{"paper-←  →", "ページをめくる", "←  →", "左矢印、右矢印"}));
    EXPECT_EQ(pages[6], (ReaderShortcutListRow{"paper-esc", "読書モードを終える", "esc", "Escape"}));
    EXPECT_EQ(readerShortcutListFootnote(), "右綴じの本では、←で次のページ、→で前のページへ移ります。");

    const auto help = readerShortcutListSection(ReaderShortcut::Group::help);
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0], (ReaderShortcutListRow{"shortcut-list", "キーボードショートカット", "Ctrl+/", "Control スラッシュ"}));
}

} // namespace
} // namespace tomelet
