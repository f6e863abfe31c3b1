/*
 * Turns a search's source into the sentence shown to the reader, and a match into its identifier.
 */
#include "library/library_text_search_results.h"

#include "platform/core/localization.h"

#include <functional>

namespace tomelet {

std::string LibraryTextSearchSource::explanation() const {
    switch (kind) {
    case Kind::lexical: return localized("本棚全体の本文から、言葉の一致だけで探しました。") + reason;
    case Kind::offline:
        return localizedCount("通信できないため、この端末に保存した%lld冊の本文から、言葉の一致だけで探しました。",
                              "offline search", searchedBooks);
    case Kind::hybrid:
        return localized("本棚全体の本文から、言葉の一致と意味の近さで探しました。意味が近いだけの結果には、検索語が出てこないことがあります。");
    }
    return {};
}

std::string LibraryTextMatch::id() const {
    // std::hash needn't give the same value in another run of the program, so this id isn't fit
    // for storing.
    return bookId + "#" + std::to_string(pageNumber) + "#" + std::to_string(std::hash<std::string>{}(snippet));
}

} // namespace tomelet
