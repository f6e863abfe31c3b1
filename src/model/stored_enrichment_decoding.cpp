/*
 * Turns the JSON text of an enrichment into typed records. Both entry points parse the text,
 * require an object at the top and read the structure through the same helper; one then also reads
 * the OCR pages. Shapes are checked before the record decoder runs, so a wrong shape and
 * unreadable content raise different errors.
 */
#include "model/stored_enrichment_decoding.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"

namespace tomelet {

namespace {

// The returned reference points into the document, which must outlive it.
const json::Json& member(const json::Json& document, const char* key) {
    auto found = document.find(key);
    if (found == document.end()) throw TomeletError::invalidDoclingDocument();
    return *found;
}

json::Json parsedDocument(std::string_view enrichment) {
    auto document = json::parse(enrichment);
    if (!document.is_object()) throw TomeletError::invalidDoclingDocument();
    return document;
}

BookStructureDocument structureOf(const json::Json& document) {
    const auto& structure = member(document, "structure");
    if (!structure.is_object()) throw TomeletError::invalidDoclingDocument();
    return json::Reader(structure, "structure").read<BookStructureDocument>();
}

} // namespace

std::pair<BookStructureDocument, std::vector<AppleOCRPage>> decodeStoredStructureAndOCRPages(
    std::string_view enrichment) {
    const auto document = parsedDocument(enrichment);
    auto structure = structureOf(document);
    const auto& pages = member(document, "apple_ocr_pages");
    // An empty array is refused like a missing one, so callers always receive at least one page.
    if (!pages.is_array() || pages.empty()) throw TomeletError::invalidDoclingDocument();
    auto ocrPages = json::Reader(pages, "apple_ocr_pages").read<std::vector<AppleOCRPage>>();
    return {std::move(structure), std::move(ocrPages)};
}

BookStructureDocument decodeStoredBookStructure(std::string_view enrichment) {
    return structureOf(parsedDocument(enrichment));
}

} // namespace tomelet
