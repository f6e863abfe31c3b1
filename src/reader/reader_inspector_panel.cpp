/*
 * Maps inspector panels to their stored names and back through one table, so the two directions
 * can't disagree, and gives search sources their localised labels.
 */
#include "reader/reader_inspector_panel.h"

#include "platform/core/localization.h"

#include <array>
#include <utility>

namespace tomelet {

namespace {

// A new panel needs a row here and a larger array size. Without a row its rawValue is empty and
// its name isn't recognised when read back.
constexpr std::array<std::pair<ReaderInspectorPanel, std::string_view>, 4> kPanels{{
    {ReaderInspectorPanel::searchResults, "searchResults"},
    {ReaderInspectorPanel::notebook, "notebook"},
    {ReaderInspectorPanel::displaySettings, "displaySettings"},
    {ReaderInspectorPanel::pageGrid, "pageGrid"},
}};

} // namespace

std::string_view rawValue(ReaderInspectorPanel panel) {
    for (const auto& [value, raw] : kPanels)
        if (value == panel) return raw;
    return {};
}

std::optional<ReaderInspectorPanel> readerInspectorPanelFromRawValue(std::string_view raw) {
    // The comparison is exact and case-sensitive, and an empty text matches no row.
    for (const auto& [value, name] : kPanels)
        if (name == raw) return value;
    return std::nullopt;
}

std::string label(ReaderSearchResultSource source) {
    switch (source) {
    case ReaderSearchResultSource::text: return localized("文字");
    case ReaderSearchResultSource::semantic: return localized("意味");
    case ReaderSearchResultSource::textBecauseSemanticUnavailable: return localized("文字の一致");
    }
    return {};
}

} // namespace tomelet
