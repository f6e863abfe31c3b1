/*
 * Builds the endpoint text and looks up the sample's book by its id.
 */
#include "library/library_onboarding.h"

namespace tomelet {

std::string remoteMCPEndpoint(std::string_view baseURL) {
    while (!baseURL.empty() && baseURL.front() == '/') baseURL.remove_prefix(1);
    while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
    // Trimming first leaves a single slash before "mcp": "/a/b//" becomes "a/b/mcp".
    return std::string(baseURL) + "/mcp";
}

std::optional<Book> onboardingSampleBook(const LibrarySample& sample, const std::vector<Book>& books) {
    if (!sample.bookId) return std::nullopt;
    for (const auto& book : books) {
        if (book.id == *sample.bookId) return book;
    }
    return std::nullopt;
}

} // namespace tomelet
