/*
 * Ranks a book's pages and page images by how likely they are to carry publication details, and
 * picks the pages to use. The keyword score of a page's text is the base of it all. Page priority
 * adds bonuses for position, and image priority adds the image's own priority on top. Candidate
 * selection uses only the edge test and the keyword score, not the bonuses. The functions keep no
 * state between calls.
 */
#include "model/structure_page_inputs.h"

#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace tomelet {

namespace {
constexpr std::int64_t kEdgePages = 12;
constexpr std::size_t kMaximumCandidates = 48;

// In a 100-page book these are pages 1 to 12 and 89 to 100; with 24 pages or fewer, every page is
// an edge page.
bool isEdgePage(std::int64_t pageNumber, std::int64_t pageCount) {
    return pageNumber <= kEdgePages || pageNumber > pageCount - kEdgePages;
}
} // namespace

StructureOCRPage StructureOCRPage::fromJSON(const json::Reader& r) {
    StructureOCRPage v;
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.text = r.required<std::string>("text");
    return v;
}

json::Json StructureOCRPage::toJSON() const {
    return json::ObjectWriter().set("pageNumber", pageNumber).set("text", text).result();
}

std::int64_t bibliographicEvidenceScore(std::string_view text) {
    // Words are searched in lowercased text, so new entries must be lowercase to match.
    static constexpr std::array<std::pair<std::string_view, int>, 12> words{{
        {"奥付", 1400},
        {"isbn", 1300},
        {"発行所", 1100},
        {"発行者", 1000},
        {"発行日", 1000},
        {"初版", 900},
        {"著者", 800},
        {"編者", 800},
        {"出版社", 800},
        {"copyright", 700},
        {"定価", 500},
        {"cコード", 500},
    }};
    auto lower = text::lowercased(text);
    std::int64_t score = 0;
    for (const auto& [word, weight] : words) {
        // Presence counts, not frequency: a text with 発行所 once and ISBN twice scores 1100 + 1300 =
        // 2400.
        if (lower.find(word) != std::string::npos) score += weight;
    }
    return score;
}

std::int64_t bibliographicPagePriority(std::int64_t pageNumber, std::string_view text, std::int64_t pageCount) {
    auto priority = bibliographicEvidenceScore(text);
    if (pageNumber == 1) priority += 2000;
    // The lower bound of 1 keeps page 1 from getting both bonuses in a short book: with 10 pages,
    // page 1 gets 2000 and pages 2 to 10 get 500.
    if (pageNumber > std::max<std::int64_t>(1, pageCount - kEdgePages)) priority += 500;
    return priority;
}

// Applies the same two tests as bibliographicCandidatePages, so change them together. Passing is
// not enough to be picked, since a scoring page can still miss the limit of 48.
bool mayBeBibliographicCandidate(std::int64_t pageNumber, std::string_view text, std::int64_t pageCount) {
    return isEdgePage(pageNumber, pageCount) || bibliographicEvidenceScore(text) > 0;
}

std::int64_t bibliographicImagePriority(const StructurePageImage& image, const std::vector<StructureOCRPage>& pages,
                                        std::int64_t pageCount) {
    auto page = std::find_if(pages.begin(), pages.end(),
                             [&](const StructureOCRPage& p) { return p.pageNumber == image.pageNumber; });
    // An image whose page has no OCR entry still ranks, by its own priority and the position
    // bonuses alone.
    const std::string_view text = page == pages.end() ? std::string_view() : std::string_view(page->text);
    return image.priority + bibliographicPagePriority(image.pageNumber, text, pageCount);
}

bool StructureOCRPage::scoreOrder(const StructureOCRPage& a, const StructureOCRPage& b) {
    auto sa = bibliographicEvidenceScore(a.text), sb = bibliographicEvidenceScore(b.text);
    if (sa != sb) return sa > sb;
    return a.pageNumber < b.pageNumber;
}

bool StructureOCRPage::priorityOrder(const StructureOCRPage& a, const StructureOCRPage& b, std::int64_t pageCount) {
    auto pa = bibliographicPagePriority(a.pageNumber, a.text, pageCount);
    auto pb = bibliographicPagePriority(b.pageNumber, b.text, pageCount);
    if (pa != pb) return pa > pb;
    return a.pageNumber < b.pageNumber;
}

// Keep the pages and the page count unchanged during a sort, because both priorities are worked
// out anew at each comparison.
bool StructurePageImage::priorityOrder(const StructurePageImage& a, const StructurePageImage& b,
                                       const std::vector<StructureOCRPage>& pages, std::int64_t pageCount) {
    auto pa = bibliographicImagePriority(a, pages, pageCount);
    auto pb = bibliographicImagePriority(b, pages, pageCount);
    if (pa != pb) return pa > pb;
    return a.pageNumber < b.pageNumber;
}

std::vector<StructureOCRPage> StructureOCRPage::bibliographicCandidatePages(const std::vector<StructureOCRPage>& pages,
                                                                            std::int64_t pageCount) {
    // Keyed by page number, so the result comes out in page order and the first of several entries
    // for one page is kept.
    std::map<std::int64_t, StructureOCRPage> held;
    for (const auto& page : pages) {
        if (isEdgePage(page.pageNumber, pageCount)) held.emplace(page.pageNumber, page);
    }
    // Score once per page rather than at every comparison.
    std::vector<std::pair<std::int64_t, const StructureOCRPage*>> scored;
    for (const auto& page : pages) {
        if (auto score = bibliographicEvidenceScore(page.text); score > 0) scored.emplace_back(score, &page);
    }
    // The same order as scoreOrder, applied to the stored scores; a change to one belongs in the
    // other.
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->pageNumber < b.second->pageNumber;
    });
    for (const auto& [score, page] : scored) {
        // Edge pages already in the map use up places: 24 of them leave room for 24 scoring pages.
        if (held.size() >= kMaximumCandidates) break;
        // Does nothing for a scoring edge page that is already held, so it takes no second place.
        held.emplace(page->pageNumber, *page);
    }
    std::vector<StructureOCRPage> out;
    out.reserve(held.size());
    for (auto& [number, page] : held) out.push_back(std::move(page));
    return out;
}

} // namespace tomelet
