#include "agent/readmodel/kept_markdown.h"

#include <string>

namespace tomelet::TomeletDoclingProjection {

namespace {

// The Markdown names its book in every source line, so the book is part of
// what the bytes hold.
std::string markdownLayout(std::string_view bookId) { return "page-markdown.2 " + std::string(bookId); }

} // namespace

std::optional<StreamedIndexBytes> keptBookMarkdown(const TomeletAgentBook& book) {
    return readStreamedIndex(book, kKeptMarkdownFileName, markdownLayout(book.id));
}

void keepBookMarkdown(const TomeletAgentBook& book, std::string_view markdown) {
    writeStreamedIndex(book, kKeptMarkdownFileName, markdownLayout(book.id), markdown);
}

void keepBookMarkdown(const std::filesystem::path& folder, std::string_view digest, const MappedFileBytes& file,
                      std::string_view bookId, std::string_view markdown) {
    writeStreamedIndex(folder, digest, file, kKeptMarkdownFileName, markdownLayout(bookId), markdown);
}

} // namespace tomelet::TomeletDoclingProjection
