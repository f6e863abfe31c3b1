#include "analysis/bibliographic_records.h"
#include "analysis/book_structure_assembler.h"
#include "analysis/book_export_prompt.h"
#include "analysis/book_structure_draft.h"
#include "fuzz_target.h"
#include "model/json_codec.h"
#include "platform/core/text.h"

#include <string>
#include <vector>

// The model's answers as the book analyzers decode them: the chapter and
// section draft, the bibliographic answer with its checks, and an export
// chunk's content. Each decoded answer written back decodes as itself.
namespace {

using namespace tomelet;
using namespace tomelet::analysis;

// Headings on pages 3, 3 and 9 of a 40-page book whose printed numbers run
// two behind, and a table of contents on page 2.
const BookStructureEvidence& evidence() {
    static const BookStructureEvidence e = [] {
        BookStructureEvidence e;
        e.title = "本";
        e.pageCount = 40;
        e.headings = {{"h1", 3, 0, "section_header", 1, "第1章 はじめに", "page_layout", true},
                      {"h2", 3, 1, "section_header", 2, "1.1 背景", "page_layout", false},
                      {"h3", 9, 0, "title", std::nullopt, "第2章", "docling", true}};
        e.tableOfContents = {{2, "目次\n第1章 はじめに 1\n第2章 7"}};
        e.printedPageNumbers = {{3, "1"}, {9, "7"}};
        e.printedPageOffset = 2;
        return e;
    }();
    return e;
}

// The draft, then the chapters assembled from it against the evidence.
void structureDraft(std::string_view answer) {
    fuzz::acceptTypedErrors([&] {
        const auto draft = BookStructureDraft::parse(answer);
        if (BookStructureDraft::parse(draft.toJSON().dump()) != draft) __builtin_trap();
        BookStructureAssembler::assemble(draft, evidence(), {"ollama:model", "model", std::nullopt});
    });
}

// As the bibliographic analyzer reads an answer: fences removed, UTF-8 only,
// then decoded and checked against the book's page count.
void bibliographic(std::string_view answer) {
    const auto cleaned = withoutCodeFences(answer);
    if (!text::isValidUTF8(cleaned)) return;
    fuzz::acceptTypedErrors([&] {
        const auto decoded = json::decode<InferredBookMetadata>(std::string_view(cleaned));
        if (json::decode<InferredBookMetadata>(std::string_view(decoded.toJSON().dump())) != decoded) __builtin_trap();
        for (const std::int64_t pageCount : {1, 12, 400}) {
            fuzz::acceptTypedErrors([&] {
                const auto checked = decoded.validated(pageCount);
                for (const auto& evidence : checked.evidence) {
                    if (evidence.pageNumber && (*evidence.pageNumber < 1 || *evidence.pageNumber > pageCount))
                        __builtin_trap();
                }
                if (checked.validated(pageCount) != checked) __builtin_trap();
            });
        }
    });
}

void exportChunk(std::string_view answer) {
    static const std::vector<std::int64_t> pages{3, 4};
    for (const auto format : {BookExportFormat::markdown, BookExportFormat::html}) {
        fuzz::acceptTypedErrors([&] {
            const auto content = book_export::acceptedContent(answer, format, pages);
            if (!book_export::hasAllPageMarkers(content, format, pages)) __builtin_trap();
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = fuzz::bytes(data, size);
    structureDraft(answer);
    bibliographic(answer);
    exportChunk(answer);
    return 0;
}
