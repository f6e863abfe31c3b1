// What the reading commands read of a book, taken out of its DoclingDocument
// once: the title, the section list, the semantic chunks, the body texts,
// the tables and the figures, as the projections of docling_reading.h,
// section_projection.h, figure_projection.h and docling_projection.h give
// them; and the search keys of the texts a search scores, which cost more
// to fold than everything else a search does. Every projection that takes a
// BookProjection answers exactly what it answers for the document itself.
#pragma once

#include "agent/readmodel/agent_figure.h"
#include "agent/readmodel/agent_search_hit.h"
#include "agent/readmodel/agent_section.h"
#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/page_selection.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct TomeletAgentBook;
class MappedFileBytes;

namespace TomeletDoclingProjection {

// The search keys (searchKey) of the texts a search scores, folded under
// one locale's case rules: one for each semantic chunk (or, when the book
// has none, each body text), and one for each figure's searchable text.
struct SearchKeys {
    bool turkicCaseRules = false;
    std::vector<std::string> texts;
    std::vector<std::string> figures;
    friend bool operator==(const SearchKeys&, const SearchKeys&) = default;
};

struct BookProjection {
    std::optional<std::string> title;         // documentTitle
    std::vector<TomeletAgentSection> sections;  // sections
    std::vector<SemanticChunk> chunks;        // semanticChunks
    std::vector<TextItem> bodyTexts;          // bodyTexts
    std::vector<TableProjection> tables;      // tables
    std::vector<TomeletAgentFigure> figures;  // figures
    std::optional<SearchKeys> keys;           // none: folded when searched
    friend bool operator==(const BookProjection&, const BookProjection&) = default;

    // The texts a search scores: the chunks' when there are any, else the
    // body texts'.
    bool searchesChunks() const { return !chunks.empty(); }
};

// The projection of a parsed document (the whole tree or a reading view of
// it), without search keys.
BookProjection projectBook(const nlohmann::json& document);
// The search keys of the projection's texts under the process's case rules.
SearchKeys searchKeys(const BookProjection& projection);

// A projection is kept in parts, each in a file of its own, so a command
// reads only what it prints: the title and sections; the figures; the
// chunks and tables; the body texts; the search keys.
enum class ProjectionPart : unsigned { sections = 1, figures = 2, chunks = 4, texts = 8, keys = 16 };
inline constexpr unsigned kEveryProjectionPart = 31;
inline constexpr unsigned operator|(ProjectionPart a, ProjectionPart b) {
    return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
inline constexpr unsigned operator|(unsigned a, ProjectionPart b) { return a | static_cast<unsigned>(b); }

// One part of the projection as compact JSON (the keys part is null when
// the projection has none), and back into `projection`. Decoding takes only
// what encoding writes: anything else (bytes cut short or changed, keys that
// don't match in number the texts and figures decoded before them) is false.
std::string encodeProjectionPart(const BookProjection& projection, ProjectionPart part);
bool decodeProjectionPart(std::string_view bytes, ProjectionPart part, BookProjection& projection);
// Every part, in one text, and back.
std::string encodeProjection(const BookProjection& projection);
std::optional<BookProjection> decodeProjection(std::string_view bytes);

// The book's projection, at least the parts asked for (the keys come with
// the chunks, figures and, for a book without chunks, the body texts they
// fold), with only the body texts (and their keys) on `bodyTextPages`: from
// the index files beside its cached document when they describe this very
// document, else made from the document (through its read index) with its
// search keys and every part written there. Throws what reading the
// document throws (a book whose data isn't a DoclingDocument fails as it
// does for every command).
BookProjection readProjection(const TomeletAgentBook& book, unsigned parts = kEveryProjectionPart,
                              const PageSelection& bodyTextPages = std::nullopt);
inline BookProjection readProjection(const TomeletAgentBook& book, ProjectionPart part) {
    return readProjection(book, static_cast<unsigned>(part));
}
// The title, the sections and the chunks, with the chunks' search keys
// when there are chunks (what the section matches read): each part read
// once, as readProjection reads them.
BookProjection readSectionSearchProjection(const TomeletAgentBook& book);
// Every part made from the document, the index files not consulted (and
// written again).
BookProjection readProjectionAfresh(const TomeletAgentBook& book, const PageSelection& bodyTextPages = std::nullopt);

// The parts the page Markdown of some pages reads, besides the title and
// sections: the chunks and tables, the body texts and the figures.
inline constexpr unsigned kPageMarkdownParts = ProjectionPart::chunks | ProjectionPart::texts | ProjectionPart::figures;

// The parts the page Markdown reads cut by page, kept beside the
// projection (when it is made, or by the first Markdown of some pages that
// finds them missing or not this document's), so the Markdown of a few
// pages reads those pages' pieces alone, however long the book.
inline constexpr const char* kPagePiecesFileName = "read-projection-pages.index";

// The title and section list of `sectioned` with the parts the page
// Markdown of `selection` reads, its body texts only on those pages: from
// the pieces of the selected pages when they are this document's and
// whole, else from the parts (and the pieces kept again).
BookProjection pageMarkdownProjection(const TomeletAgentBook& book, const BookProjection& sectioned,
                                      const PageSelection& selection);

// The search of the book (TomeletDoclingProjection::search of its
// projection) straight from the index files of its parts, no text copied
// but those of the hits; none when they don't describe this very document
// or their keys were folded under other case rules (the caller then reads
// the projection, which makes them again).
std::optional<std::vector<TomeletAgentSearchHit>> searchIndexedBook(const TomeletAgentBook& book,
                                                                    std::string_view query,
                                                                    const PageSelection& pages,
                                                                    std::string_view kind, std::int64_t limit);

// The section matches of the book (sectionMatches of its projection, for
// its `sections`) straight from the index files of its chunks and their
// keys, no text copied but the excerpts; none when they don't describe this
// very document or its keys were folded under other case rules.
std::optional<std::vector<TomeletAgentSectionMatch>> sectionMatchesOfIndexedBook(
    const TomeletAgentBook& book, const std::vector<TomeletAgentSection>& sections, std::string_view query);

// The index file of a part, beside the document.
std::string projectionIndexFileName(ProjectionPart part);

// The projection of the folder's document file `<digest>.json` (digest in
// lower case), read as `file` and parsed as `document`, with its search
// keys, written to the folder's index file for the commands to come, and
// the page Markdown of the whole book `bookId` kept beside it
// (kept_markdown.h). Never fails: what can't be written is made by the
// first command instead.
void writeProjectionIndex(const std::filesystem::path& folder, std::string_view digest, const MappedFileBytes& file,
                          std::string_view bookId, const nlohmann::json& document);

} // namespace TomeletDoclingProjection
} // namespace tomelet
