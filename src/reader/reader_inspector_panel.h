// What the reader window's right-hand inspector shows, and how the current
// search hits were found (the search summary shows its short label).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

enum class ReaderInspectorPanel { searchResults, notebook, displaySettings, pageGrid };

// The case's name, its stored and wire form.
std::string_view rawValue(ReaderInspectorPanel panel);
// The case named by `raw`; none for a text that names no case.
std::optional<ReaderInspectorPanel> readerInspectorPanelFromRawValue(std::string_view raw);

enum class ReaderSearchResultSource { text, semantic, textBecauseSemanticUnavailable };

// The short localised label ("文字", "意味", "文字の一致").
std::string label(ReaderSearchResultSource source);

} // namespace tomelet
