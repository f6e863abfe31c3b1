// The reader's keyboard shortcuts, defined once: the menu commands bind them,
// help texts quote them (`displayKeys`), and the shortcut list shows them all
// grouped, with a spoken form of each key combination for screen readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tomelet {

// A key that is not a printable character.
enum class ReaderNamedKey { none, upArrow, downArrow, leftArrow, rightArrow, pageUp, pageDown, escape, f11 };

struct ReaderShortcut {
    enum class Group { pages, navigation, panels, speech, ruler, view, help };
    // The modifiers a shortcut may hold (bits of `modifiers`); Meta belongs to the desktop.
    static constexpr std::uint8_t control = 1;
    static constexpr std::uint8_t alt = 2;
    static constexpr std::uint8_t shift = 4;

    std::string id;
    // Localised when the table is first made, fixed for the process.
    std::string title;
    // The key: a named key, or (with `named` none) one character, letters in lower case.
    ReaderNamedKey named = ReaderNamedKey::none;
    char character = 0;
    std::uint8_t modifiers = 0;
    Group group = Group::pages;

    // The 26 entries in the order the list shows them; made once, on first use.
    static const std::vector<ReaderShortcut>& all();
    // The entry of `id`; throws std::out_of_range for an unknown id (a
    // programming error: the ids are fixed).
    static const ReaderShortcut& withId(const std::string& id);

    // "Ctrl+Alt+T", "Ctrl+↑", "F11": the modifiers as Ctrl+, Alt+, Shift+ in
    // that order, then the key's glyph.
    std::string displayKeys() const;
    // "Control Alt ピリオド": the modifier words, then the key's word.
    std::string spokenKeys() const;
    std::string keyGlyph() const;
    std::string spokenKeyName() const;
};

std::string_view rawValue(ReaderShortcut::Group group);
// The heading of a group, localised at each call.
std::string title(ReaderShortcut::Group group);
// Every group, in the order of the list.
const std::vector<ReaderShortcut::Group>& readerShortcutGroups();

// One row of the shortcut list.
struct ReaderShortcutListRow {
    std::string id;
    std::string title;
    std::string keys;
    std::string spokenKeys;

    friend bool operator==(const ReaderShortcutListRow&, const ReaderShortcutListRow&) = default;
};

// The rows of a group's section: its entries in table order, and for
// `pages` the two rows of the keys no menu carries.
std::vector<ReaderShortcutListRow> readerShortcutListSection(ReaderShortcut::Group group);
// The arrow keys that turn pages and Escape that ends reading mode.
std::vector<ReaderShortcutListRow> readerShortcutListExtraRows();
// The note under the `pages` section about books bound on the right.
std::string readerShortcutListFootnote();

} // namespace tomelet
