#include "json_records.h"
#include "model/processing_results.h"

// The processing issues a book carries, as the backend or a cached book list
// hands them back: the records strictly, and the book's free metadata, from
// which the issues are read leniently (never failing, skipping what is not a
// whole issue). Whatever is read writes back as itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<ProcessingIssue, DoclingPageLayoutSummary>(data, size);
    Book book;
    book.id = "book";
    try {
        book.metadata["processingIssues"] = json::decode<JSONValue>(json::parse(fuzz::bytes(data, size)));
    } catch (const tomelet::Error&) {
        return 0;
    }
    for (const auto& issue : processingIssues(book)) {
        if (json::decode<ProcessingIssue>(issue.toJSON()) != issue) __builtin_trap();
    }
    return 0;
}
