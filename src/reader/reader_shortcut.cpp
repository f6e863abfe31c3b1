/*
 * Holds the reader's table of keyboard shortcuts and turns its entries into key glyphs, spoken key
 * names and the rows of the shortcut list. The table is built once, and both lookup by id and the
 * list sections read that same copy. An entry has either a named key or a character; the glyph and
 * the spoken name try the named key first and use the character when it is Key::none. The list
 * adds a few rows for keys that have no entry in the table.
 */
#include "reader/reader_shortcut.h"

#include "model/platform_texts.h"
#include "platform/core/localization.h"

#include <cctype>
#include <stdexcept>

namespace tomelet {

namespace {

using Group = ReaderShortcut::Group;
using Key = ReaderNamedKey;
constexpr std::uint8_t ctrl = ReaderShortcut::control;
constexpr std::uint8_t alt = ReaderShortcut::alt;
constexpr std::uint8_t shift = ReaderShortcut::shift;

// The title is localised here, while the table is being made, so it isn't looked up again later;
// group titles and spoken names are looked up on each call. The character is left at 0.
ReaderShortcut named(const char* id, const char* title, Key key, std::uint8_t modifiers, Group group) {
    return ReaderShortcut{id, localized(title), key, 0, modifiers, group};
}

// Key::none is what sends keyGlyph and spokenKeyName on to the character. Letters are given in
// lower case and raised by keyGlyph.
ReaderShortcut character(const char* id, const char* title, char key, std::uint8_t modifiers, Group group) {
    return ReaderShortcut{id, localized(title), Key::none, key, modifiers, group};
}

// Row order is the order shown within a group. Ids must be unique, since withId returns the first
// match. One key may serve several rows if the modifiers differ: 'l' goes to a page with ctrl and
// toggles the ruler with ctrl | alt.
std::vector<ReaderShortcut> makeTable() {
    return {
        named("next-page", "次のページ", Key::pageDown, 0, Group::pages),
        named("previous-page", "前のページ", Key::pageUp, 0, Group::pages),
        named("first-page", "先頭ページへ移動", Key::upArrow, ctrl, Group::pages),
        named("last-page", "最終ページへ移動", Key::downArrow, ctrl, Group::pages),
        character("go-to-page", "ページへ移動…", 'l', ctrl, Group::pages),
        character("back", "戻る", '[', ctrl, Group::navigation),
        character("forward", "進む", ']', ctrl, Group::navigation),
        character("search", "本の中を検索", 'f', ctrl, Group::navigation),
        character("bookmark", "ブックマークを付ける・外す", 'd', ctrl, Group::navigation),
        character("contents", "目次", 't', ctrl | alt, Group::panels),
        character("notebook", "ノートブック", 'b', ctrl | alt, Group::panels),
        character("display-settings", "表示設定", 'a', ctrl | alt, Group::panels),
        character("page-grid", "ページの一覧", '2', ctrl | alt, Group::panels),
        character("toggle-speech", "読み上げる・一時停止", 's', ctrl | alt, Group::speech),
        character("stop-speech", "読み上げを止める", '.', ctrl | alt, Group::speech),
        named("next-sentence", "次の文へ", Key::rightArrow, ctrl | shift, Group::speech),
        named("previous-sentence", "前の文へ", Key::leftArrow, ctrl | shift, Group::speech),
        character("toggle-ruler", "リーディングルーラー", 'l', ctrl | alt, Group::ruler),
        named("ruler-next-line", "ルーラーを次の行へ", Key::downArrow, ctrl | shift, Group::ruler),
        named("ruler-previous-line", "ルーラーを前の行へ", Key::upArrow, ctrl | shift, Group::ruler),
        character("zoom-in", "拡大", '+', ctrl, Group::view),
        character("zoom-out", "縮小", '-', ctrl, Group::view),
        character("fit-page", "ページを画面に合わせる", '0', ctrl, Group::view),
        named("full-screen", "フルスクリーンを切り替える", Key::f11, 0, Group::view),
        character("reading-mode", "読書モードにする", 'r', ctrl | shift, Group::view),
        character("shortcut-list", "キーボードショートカット", '/', ctrl, Group::help),
    };
}

} // namespace

const std::vector<ReaderShortcut>& ReaderShortcut::all() {
    // A function-local static: made once, thread-safely, on first use.
    static const std::vector<ReaderShortcut> table = makeTable();
    // The table is never changed or rebuilt, so references to its entries, such as those withId
    // returns, hold until the program exits.
    return table;
}

const ReaderShortcut& ReaderShortcut::withId(const std::string& id) {
    for (const auto& shortcut : all()) {
        if (shortcut.id == id) return shortcut;
    }
    // An unknown id throws rather than returning an empty entry, so callers must pass an id
    // spelled exactly as in makeTable.
    throw std::out_of_range("no reader shortcut " + id);
}

std::string ReaderShortcut::keyGlyph() const {
    // A new named key needs a case here and in spokenKeyName; without one it would fall through to
    // the character, which named() sets to 0.
    switch (named) {
    case Key::upArrow: return "↑";
    case Key::downArrow: return "↓";
    case Key::leftArrow: return "←";
    case Key::rightArrow: return "→";
    case Key::pageUp: return "Page Up";
    case Key::pageDown: return "Page Down";
    case Key::escape: return "esc";
    case Key::f11: return "F11";
    case Key::none: break;
    }
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first. 'l' becomes "L", while digits and punctuation come back unchanged.
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(character))));
}

std::string ReaderShortcut::spokenKeyName() const {
    switch (named) {
    case Key::upArrow: return localized("上矢印");
    case Key::downArrow: return localized("下矢印");
    case Key::leftArrow: return localized("左矢印");
    case Key::rightArrow: return localized("右矢印");
    case Key::pageUp: return "Page Up";
    case Key::pageDown: return "Page Down";
    case Key::escape: return "Escape";
    case Key::f11: return "F11";
    case Key::none: break;
    }
    // Punctuation is given as a word; letters and digits are spoken as keyGlyph shows them, so 'f'
    // gives "F".
    switch (character) {
    case '.': return localized("ピリオド");
    case '/': return localized("スラッシュ");
    case '[': return localized("左角かっこ");
    case ']': return localized("右角かっこ");
    case '+': return localized("プラス");
    case '-': return localized("マイナス");
    default: return keyGlyph();
    }
}

// Modifiers come out as control, alt, shift, whatever order a table row combines them in. Nothing
// is put between the parts, so any separator has to be part of the prefix texts.
std::string ReaderShortcut::displayKeys() const {
    std::string keys;
    if (modifiers & control) keys += platformTexts::shortcutControlPrefix;
    if (modifiers & alt) keys += platformTexts::shortcutAltPrefix;
    if (modifiers & shift) keys += platformTexts::shortcutShiftPrefix;
    return keys + keyGlyph();
}

std::string ReaderShortcut::spokenKeys() const {
    std::string words;
    // The space goes in only before a second or later word, so a shortcut without modifiers, such
    // as next-page, gives just "Page Down".
    auto add = [&](const std::string& word) {
        if (!words.empty()) words += ' ';
        words += word;
    };
    if (modifiers & control) add(platformTexts::shortcutControlWord);
    if (modifiers & alt) add(platformTexts::shortcutAltWord);
    if (modifiers & shift) add(platformTexts::shortcutShiftWord);
    add(spokenKeyName());
    return words;
}

std::string_view rawValue(ReaderShortcut::Group group) {
    switch (group) {
    case Group::pages: return "pages";
    case Group::navigation: return "navigation";
    case Group::panels: return "panels";
    case Group::speech: return "speech";
    case Group::ruler: return "ruler";
    case Group::view: return "view";
    case Group::help: return "help";
    }
    // Reached only by a value outside the cases above; it still yields a known raw value, where
    // title gives an empty string.
    return "pages";
}

std::string title(ReaderShortcut::Group group) {
    switch (group) {
    case Group::pages: return localized("ページ");
    case Group::navigation: return localized("移動と検索");
    case Group::panels: return localized("目次とパネル");
    case Group::speech: return localized("読み上げ");
    case Group::ruler: return localized("リーディングルーラー");
    case Group::view: return localized("表示");
    case Group::help: return localized("ヘルプ");
    }
    return {};
}

// The same order in which the groups first appear in makeTable. A new group has to be added here
// as well as in rawValue and title.
const std::vector<ReaderShortcut::Group>& readerShortcutGroups() {
    static const std::vector<Group> groups{Group::pages,  Group::navigation, Group::panels, Group::speech,
                                           Group::ruler,  Group::view,       Group::help};
    return groups;
}

// These keys are not in all(), so withId doesn't find them. Each row's id is built from its key
// text, as in "paper-esc", so two extra rows must not show the same keys.
std::vector<ReaderShortcutListRow> readerShortcutListExtraRows() {
    auto row = [](const std::string& keys, const std::string& spoken, const std::string& title) {
        // The row's fields run id, title, keys, spoken, which differs from the order of the
        // lambda's parameters.
        return ReaderShortcutListRow{"paper-" + keys, title, keys, spoken};
    };
    return {
        row("←  →", localized("左矢印、右矢印"), localized("ページをめくる")),
        row("esc", "Escape", localized("読書モードを終える")),
    };
}

std::vector<ReaderShortcutListRow> readerShortcutListSection(ReaderShortcut::Group group) {
    std::vector<ReaderShortcutListRow> rows;
    for (const auto& shortcut : ReaderShortcut::all()) {
        if (shortcut.group != group) continue;
        rows.push_back({shortcut.id, shortcut.title, shortcut.displayKeys(), shortcut.spokenKeys()});
    }
    // The extra rows follow the table's own: five page shortcuts, then two extras, make seven
    // rows.
    if (group == Group::pages) {
        // The loop keeps the returned vector alive until it ends, so its rows can be moved out
        // instead of copied.
        for (auto& extra : readerShortcutListExtraRows()) rows.push_back(std::move(extra));
    }
    return rows;
}

// Completes the arrow row among the extra rows, whose title speaks of turning pages without saying
// which arrow goes forward.
std::string readerShortcutListFootnote() {
    return localized("右綴じの本では、←で次のページ、→で前のページへ移ります。");
}

} // namespace tomelet
