// The library-wide body-text results under the shelf: the heading, then by
// the search's phase a hint, a progress line, the failure, or the finished
// result with its explanation and one card per book holding up to three
// page matches. Every text is plain; the query's first occurrence in a
// snippet is emphasised. A click on a match hands its book and match to
// the section's `open` action.
#pragma once

#include "library/library_text_search_results.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tomelet {

class WrappedLabel;

// Where to emphasise `highlight` in `snippet`: its first occurrence with case
// and width ignored, in UTF-16 units; none without one.
std::optional<std::pair<int, int>> snippetEmphasis(const std::string& snippet,
                                                   const std::optional<std::string>& highlight);

class LibraryTextResultsSection final : public QWidget {
public:
    using Open = std::function<void(const Book&, const LibraryTextMatch&)>;

    explicit LibraryTextResultsSection(Open open, QWidget* parent = nullptr);
    void set(const LibraryTextSearchPhase& phase, const std::string& query);

private:
    Open open_;
    QVBoxLayout* column_;
};

} // namespace tomelet
