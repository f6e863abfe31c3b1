#include "agent/readmodel/book_resolution.h"

#include "model/tomelet_agent_error.h"
#include "platform/core/collation.h"
#include "platform/core/text.h"

namespace tomelet::TomeletAgentCLI {

namespace {

// Identifiers compare the way the cached-book lookup compares them: case
// folded, the same for every locale.
std::string identifierKey(std::string_view text) {
    std::string ascii(text);
    for (char& c : ascii) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text::caseFolded(ascii);
}

} // namespace

Book resolveBook(std::string_view selector, const std::vector<Book>& books) {
    const std::string key = identifierKey(selector);
    std::vector<const Book*> candidates;
    for (const auto& book : books) {
        if (identifierKey(book.id) == key || text::localizedCaseInsensitiveContains(book.title, selector))
            candidates.push_back(&book);
    }
    if (candidates.size() == 1) return *candidates.front();
    if (candidates.empty()) throw TomeletAgentError::bookNotFound(std::string(selector));
    std::vector<std::string> descriptions;
    for (const auto* book : candidates) descriptions.push_back(book->title + " [" + book->id + "]");
    throw TomeletAgentError::ambiguousBook(std::string(selector), std::move(descriptions));
}

} // namespace tomelet::TomeletAgentCLI
