/*
 * Matches the section headers of a page layout with the book's sections by normalised title and
 * copies the matched level. The sections and OCR pages are indexed by page number first, so each
 * layout record looks up its own page in both. A record absent from either index keeps its levels.
 */
#include "analysis/section_levels.h"

#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <map>

namespace tomelet::analysis {

std::string sectionMatchingKey(std::string_view text) {
    std::string key;
    for (char32_t c : text::toUTF32(text::lowercased(text::nfkc(text)))) {
        if (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) text::appendUTF8(key, c);
    }
    return key;
}

DoclingPageLayoutRun applyingSectionLevels(const DoclingPageLayoutRun& run, const BookStructureDocument& structure,
                                           const std::vector<AppleOCRPage>& pages) {
    // Both maps hold pointers into the arguments, so neither map may outlive this call.
    std::map<std::int64_t, std::vector<const BookSection*>> sectionsByPage;
    for (const auto& section : structure.sections) sectionsByPage[section.startPage].push_back(&section);
    std::map<std::int64_t, const AppleOCRPage*> pagesByNumber;
    for (const auto& page : pages) pagesByNumber.emplace(page.pageNumber, &page);

    DoclingPageLayoutRun result = run;
    for (auto& record : result.layouts) {
        auto sections = sectionsByPage.find(record.page);
        auto page = pagesByNumber.find(record.page);
        if (sections == sectionsByPage.end() || page == pagesByNumber.end()) continue;
        for (auto& block : record.blocks) {
            if (block.label != "section_header") continue;
            const auto key = sectionMatchingKey(record.blockText(block, *page->second));
            // An empty key, as from a header of "***", would be found in every title and take the
            // page's first section's level.
            if (key.empty()) continue;
            for (const auto* section : sections->second) {
                if (sectionMatchingKey(section->title).find(key) == std::string::npos) continue;
                block.level = section->level;
                break;
            }
        }
    }
    return result;
}

} // namespace tomelet::analysis
