// The one rule by which every command's `--book` names a book: a book
// identifier, or any piece of a title.
#pragma once

#include "agent/readmodel/agent_library.h"
#include "model/book.h"

#include <string>
#include <string_view>
#include <vector>

namespace tomelet::TomeletAgentCLI {

// What a selector is matched against: a book's identifier and its titles
// (the backend's and, for a cached book, its document's).
struct SelectableBook {
    std::string id;
    std::vector<std::string> titles;
};

// The position of the one book whose identifier equals the selector ignoring
// case (no locale rules) or which has a title containing it ignoring case in
// the user's locale; the selector is used untrimmed, and an identifier match
// doesn't beat a title match. None throws TomeletAgentError::bookNotFound,
// several ambiguousBook ("title [id]" in list order, the first title of
// each).
std::size_t selectBook(std::string_view selector, const std::vector<SelectableBook>& books);

// The book of the backend's list a selector names. The cached books are
// asked first: when they name exactly one book of the list, it is that one.
// Otherwise the list decides, each book matched by its own title and by the
// title of its cached document.
Book resolveBook(std::string_view selector, const std::vector<Book>& books,
                 const std::vector<TomeletAgentBook>& cached);

} // namespace tomelet::TomeletAgentCLI
