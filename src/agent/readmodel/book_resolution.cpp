/*
 * Turns the text a user gives for a book into one entry of the backend's list, or an error.
 * resolveBook first asks the library of cached books and takes its answer when the list has that
 * id. Otherwise it gathers titles per book and hands them to selectBook, which collects the
 * matching positions and throws unless there is exactly one.
 */
#include "agent/readmodel/book_resolution.h"

#include "model/tomelet_agent_error.h"
#include "platform/core/collation.h"
#include "platform/core/text.h"

#include <map>

namespace tomelet::TomeletAgentCLI {

namespace {

// Identifiers compare case folded, the same for every locale.
std::string identifierKey(std::string_view text) {
    std::string ascii(text);
    for (char& c : ascii) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text::caseFolded(ascii);
}

} // namespace

std::size_t selectBook(std::string_view selector, const std::vector<SelectableBook>& books) {
    const std::string key = identifierKey(selector);
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < books.size(); ++i) {
        if (identifierKey(books[i].id) == key) {
            matches.push_back(i);
            // Skipping the titles keeps a book from being counted twice: matching by both id and
            // title would otherwise look ambiguous.
            continue;
        }
        for (const auto& title : books[i].titles) {
            if (text::localizedCaseInsensitiveContains(title, selector)) {
                matches.push_back(i);
                break;
            }
        }
    }
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) throw TomeletAgentError::bookNotFound(std::string(selector));
    std::vector<std::string> descriptions;
    for (auto i : matches) {
        const auto& book = books[i];
        descriptions.push_back((book.titles.empty() ? std::string() : book.titles.front()) + " [" + book.id + "]");
    }
    throw TomeletAgentError::ambiguousBook(std::string(selector), std::move(descriptions));
}

Book resolveBook(std::string_view selector, const std::vector<Book>& books,
                 const std::vector<TomeletAgentBook>& cached) {
    try {
        // A cached answer whose id is missing from the list also falls through to the search
        // below.
        const auto local = TomeletAgentLibrary::book(selector, cached);
        for (const auto& book : books) {
            if (book.id == local.id) return book;
        }
    } catch (const TomeletAgentError&) {
        // Not cached, or not told apart among the cached books.
    }
    std::map<std::string, std::vector<const TomeletAgentBook*>> cachedById;
    for (const auto& book : cached) cachedById[book.id].push_back(&book);
    std::vector<SelectableBook> selectable;
    selectable.reserve(books.size());
    for (const auto& book : books) {
        // The backend's title goes first, so it is the one an ambiguity error shows.
        SelectableBook entry{book.id, {book.title}};
        if (auto found = cachedById.find(book.id); found != cachedById.end()) {
            for (const auto* copy : found->second) entry.titles.push_back(copy->title);
        }
        selectable.push_back(std::move(entry));
    }
    // One entry was added per book in the same order, so the position fits both lists. Errors
    // thrown here reach the caller.
    return books[selectBook(selector, selectable)];
}

} // namespace tomelet::TomeletAgentCLI
