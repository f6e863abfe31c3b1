// A passage the reader selected, with its book and page, and the texts made
// from it: where it comes from, the copyable quotation and the question the
// user hands to an outside AI assistant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct ReaderCitation {
    std::string bookId;
    std::string bookTitle;
    std::vector<std::string> authors;
    std::int64_t pageNumber = 1;
    std::optional<std::string> printedPageLabel;
    std::string quote;
    std::optional<std::string> prefix;  // text just before the passage on the page
    std::optional<std::string> suffix;  // text just after it

    // bookId#page#quote
    std::string id() const;

    // "『title』（authors）12ページ", or without the parenthesis when there are no authors.
    std::string sourceLine() const;
    // The quote in 「」, a "――" line with the source, and the page link.
    std::string quotationText() const;
    // The user's question (or a default instruction when it is blank), the
    // source, the quote as "> " lines, the context when the passage is
    // unambiguous on its page, a hint to read the pages around it, and the
    // page link.
    std::string askAIQuestion(std::string_view question) const;

    struct Surroundings {
        std::string prefix;
        std::string suffix;
        friend bool operator==(const Surroundings&, const Surroundings&) = default;
    };
    // Up to `length` user-perceived characters before and after the quote's
    // only occurrence in the page text (canonically equivalent spellings
    // match). None when the quote is empty, not found, or found twice.
    static std::optional<Surroundings> surroundingText(std::string_view quote, std::string_view pageText,
                                                       std::size_t length);

    friend bool operator==(const ReaderCitation&, const ReaderCitation&) = default;
};

// The line asking an assistant connected to Tomelet's MCP server to read the
// pages first..last of the book before answering.
std::string readPagesHint(std::string_view bookId, std::int64_t firstPage, std::int64_t lastPage);

} // namespace tomelet
