// The in-book search: the book's local index first, the stored pages' OCR
// lines when the index finds nothing and may lack some of them, hits walked page by page, and the
// square items that mark them on the pages.
#include "reader/native_reader_store.h"

#include "annotations/reader_page_description.h"
#include "model/ocr_text_search.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "reader/reader_system_colors.h"
#include "reader/search_hit_page_text.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace tomelet {

namespace {

// The lines of each stored page by page number; of two stored pages with one
// number the first one's lines count.
using LinesByPage = std::map<std::int64_t, std::vector<OCRLine>>;

std::string searchMatchKey(const std::vector<OCRDocumentSearchCharacterReference>& characters) {
    std::string key;
    for (const auto& c : characters) {
        if (!key.empty()) key += '|';
        key += std::to_string(c.pageNumber) + ':' + std::to_string(c.lineIndex) + ':' +
               std::to_string(c.characterIndex);
    }
    return key;
}

// The roles that textFallbackHits searches one at a time for matches over a page break. Keeping
// them apart lets the body text at the foot of one page meet the body text of the next, with no
// footer or header between them.
std::vector<OCRRegionRole> passTwoRoles(SearchScope scope) {
    switch (scope) {
    case SearchScope::all:
        return {OCRRegionRole::body, OCRRegionRole::header, OCRRegionRole::footer, OCRRegionRole::margin,
                OCRRegionRole::unknown};
    case SearchScope::body: return {OCRRegionRole::body};
    case SearchScope::excludingHeadersFooters:
        return {OCRRegionRole::body, OCRRegionRole::margin, OCRRegionRole::unknown};
    case SearchScope::header: return {OCRRegionRole::header};
    case SearchScope::footer: return {OCRRegionRole::footer};
    }
    // Reached only by a value outside the enumeration; the second pass then has no role to search
    // and adds nothing.
    return {};
}

// Turns matched characters into a hit with one fragment per page, pages and lines in the order the
// match first touches them. Each lineIndex counts into linesByPage, so the caller must pass the
// same line lists the matcher searched, not the page's full lines. Gives nullopt when no page
// yields a box to draw.
std::optional<NativeSearchHit> makeSearchHit(const std::vector<OCRDocumentSearchCharacterReference>& characters,
                                             const LinesByPage& linesByPage) {
    std::vector<std::int64_t> pageOrder;
    for (const auto& c : characters) {
        if (std::find(pageOrder.begin(), pageOrder.end(), c.pageNumber) == pageOrder.end())
            pageOrder.push_back(c.pageNumber);
    }
    NativeSearchHit hit;
    for (const auto page : pageOrder) {
        const auto found = linesByPage.find(page);
        if (found == linesByPage.end()) continue;
        const auto& lines = found->second;
        std::vector<std::int64_t> lineOrder;
        for (const auto& c : characters) {
            if (c.pageNumber == page && std::find(lineOrder.begin(), lineOrder.end(), c.lineIndex) == lineOrder.end())
                lineOrder.push_back(c.lineIndex);
        }
        NativeSearchPageFragment fragment;
        fragment.pageNumber = page;
        // The text begins with the line of the page's first matched character.
        for (const auto& c : characters) {
            if (c.pageNumber != page) continue;
            // An offset within that one line. It also holds in lineText because the lines are
            // joined in match order, with this line first.
            fragment.matchStart = c.characterIndex;
            break;
        }
        std::vector<std::string> texts;
        for (const auto lineIndex : lineOrder) {
            // An index outside the page's lines is skipped before the cast to an unsigned type,
            // which would turn -1 into a huge subscript.
            if (lineIndex < 0 || lineIndex >= static_cast<std::int64_t>(lines.size())) continue;
            const auto& line = lines[static_cast<std::size_t>(lineIndex)];
            std::vector<std::int64_t> characterIndices;
            for (const auto& c : characters) {
                if (c.pageNumber == page && c.lineIndex == lineIndex) characterIndices.push_back(c.characterIndex);
            }
            auto rects = highlightRects(line, characterIndices);
            // When the matched characters give no boxes, the whole line is marked instead,
            // provided it has a real extent. A line with neither adds its text but no box.
            if (rects.empty() && line.width > 0 && line.height > 0)
                rects.push_back(NormalizedRect{line.x, line.y, line.width, line.height});
            fragment.rects.insert(fragment.rects.end(), rects.begin(), rects.end());
            texts.push_back(line.text);
        }
        // A page with nothing to draw gets no fragment, so stepping through the hit does not stop
        // at a page without a mark.
        if (fragment.rects.empty()) continue;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i) fragment.lineText += '\n';
            fragment.lineText += texts[i];
        }
        hit.fragments.push_back(std::move(fragment));
    }
    if (hit.fragments.empty()) return std::nullopt;
    hit.id = makeUUID();
    hit.score = 1.0;
    return hit;
}

// Takes the index's hit by value so that text and boxes can be moved out of it. The id is made
// here, so building the same result twice gives two different ids.
NativeSearchHit fromIndexHit(DoclingLocalSearchHit indexHit) {
    NativeSearchHit hit;
    hit.id = makeUUID();
    hit.score = indexHit.score;
    hit.fragments.reserve(indexHit.fragments.size());
    for (auto& f : indexHit.fragments)
        hit.fragments.push_back({f.pageNumber, std::move(f.text), std::move(f.rects), f.matchStart});
    return hit;
}

// Boxes single-page text hits on their page's own text, each page's text
// read and searched once for every hit placed on it.
struct PageTextPlacement {
    std::string query;
    // Finds the PDF page for a logical page number; it may return null, and the hits of that page
    // then keep the boxes they came with.
    std::function<std::shared_ptr<ReaderPDFPage>(std::int64_t)> pageFor;
    // An entry without a value means that the page could not be had; it is remembered as well, so
    // later hits on that page do not ask again. The texts are built for this query, which is why
    // every result list gets a placement of its own.
    std::map<std::int64_t, std::optional<SearchHitPageText>> pages;

    void place(NativeSearchHit& hit) {
        if (hit.fragments.size() != 1) return;  // a match over a page break keeps its boxes
        auto& fragment = hit.fragments.front();
        auto known = pages.find(fragment.pageNumber);
        if (known == pages.end()) {
            std::optional<SearchHitPageText> text;
            if (const auto page = pageFor(fragment.pageNumber)) {
                const auto media = page->mediaBox();
                text.emplace(query, page->textLines(), ReaderPageRect{media.x, media.y, media.width, media.height});
            }
            known = pages.emplace(fragment.pageNumber, std::move(text)).first;
        }
        if (!known->second) return;
        // The boxes are replaced only when the match is found again in the page's text; otherwise
        // the earlier ones stay. Page numbers are never touched, so the page spans taken before
        // the hit was built still hold.
        if (auto placed = known->second->place(fragment.rects)) fragment.rects = std::move(*placed);
    }
};

// "12" before "12–13": what NativeSearchHit::sortsBefore compares after the
// first page, from the first and last pages alone.
bool rangeSortsBefore(std::int64_t first, std::int64_t lastA, std::int64_t lastB) {
    if (lastA == lastB) return false;
    const auto text = [first](std::int64_t last) {
        return first == last ? std::to_string(first) : std::to_string(first) + "\u2013" + std::to_string(last);
    };
    return text(lastA) < text(lastB);
}

ReaderRGBA rgba(const ReaderSystemColor& color, double alpha) { return {color.red, color.green, color.blue, alpha}; }

std::shared_ptr<const ReaderPageAnnotation> makeSearchHighlightAnnotation(bool dashed, const ReaderPageRect& rect) {
    auto annotation = std::make_shared<ReaderPageAnnotation>();
    annotation->kind = ReaderPageAnnotation::Kind::square;
    // The mark is widened on all four sides so that its border clears the glyphs. A box of 100 by
    // 10 becomes 103 by 13 when dashed and 105 by 15 when solid.
    const double grow = dashed ? 1.5 : 2.5;
    annotation->bounds = {rect.x - grow, rect.y - grow, rect.width + 2 * grow, rect.height + 2 * grow};
    if (dashed) {
        annotation->borderWidth = 1.0;
        annotation->dashPattern = {3, 2};
        annotation->color = rgba(kReaderAccent, 0.7);
    } else {
        annotation->borderWidth = 2.5;
        annotation->interiorColor = rgba(kReaderAccent, 0.14);
        annotation->color = rgba(kReaderAccent, 1.0);
    }
    return annotation;
}

} // namespace

// Searches the stored lines in two passes: first each page alone, with all roles the scope admits
// mixed together, then all pages together, one role at a time, for matches that run over a page
// break. The result is unsorted, with the one-page hits first; search() sorts it.
std::vector<NativeSearchHit> NativeReaderStore::textFallbackHits(const ReaderSearchRequest& request) const {
    LinesByPage linesByPage;
    std::vector<std::int64_t> pageOrder;
    // Every page whole: a hit is drawn from its characters' boxes.
    for (std::size_t i = 0; pageList_ && i < pageList_->size(); ++i) {
        const auto& outline = pageList_->outlines()[i];
        if (linesByPage.count(outline.pageNumber)) continue;
        linesByPage.emplace(outline.pageNumber, pageList_->page(i)->ocr.lines);
        pageOrder.push_back(outline.pageNumber);
    }
    std::vector<NativeSearchHit> found;
    std::unordered_set<std::string> keys;

    for (const auto pageNumber : pageOrder) {
        std::vector<OCRLine> admitted;
        for (const auto& line : linesByPage[pageNumber]) {
            if (admits(request.scope, line.effectiveRole())) admitted.push_back(line);
        }
        if (admitted.empty()) continue;
        const LinesByPage onePage{{pageNumber, admitted}};
        for (const auto& match : OCRPageTextMatch::find(request.query, admitted)) {
            std::vector<OCRDocumentSearchCharacterReference> characters;
            characters.reserve(match.characters.size());
            for (const auto& c : match.characters) characters.push_back({pageNumber, c.lineIndex, c.characterIndex});
            // The key goes in before the hit is built, so a repeat of a match that gave no hit is
            // not tried again either.
            if (!keys.insert(searchMatchKey(characters)).second) continue;
            if (auto hit = makeSearchHit(characters, onePage)) found.push_back(std::move(*hit));
        }
    }

    for (const auto role : passTwoRoles(request.scope)) {
        LinesByPage roleLines;
        std::vector<OCRSearchPage> searchPages;
        for (const auto pageNumber : pageOrder) {
            std::vector<OCRLine> lines;
            for (const auto& line : linesByPage[pageNumber]) {
                if (line.effectiveRole() == role) lines.push_back(line);
            }
            // The matcher gets a copy before the lines are moved into roleLines. Both lists thus
            // hold the same lines in the same order, and a match's lineIndex means the same line
            // in either.
            searchPages.push_back({pageNumber, lines});
            roleLines.emplace(pageNumber, std::move(lines));
        }
        for (const auto& match : OCRDocumentTextMatch::find(request.query, searchPages)) {
            std::set<std::int64_t> matchPages;
            for (const auto& c : match.characters) matchPages.insert(c.pageNumber);
            // Matches within one page belong to the first pass, which has already found them; here
            // only those touching at least two pages count.
            if (matchPages.size() < 2) continue;
            if (!keys.insert(searchMatchKey(match.characters)).second) continue;
            if (auto hit = makeSearchHit(match.characters, roleLines)) found.push_back(std::move(*hit));
        }
    }
    return found;
}

// Remembers where the reader stood before a search moves the page. An origin already waiting, or a
// jump already recorded, is left alone, so stepping through hits does not replace the starting
// place with the page of an earlier hit. It must run before goToPage; the callers drop the origin
// once the move is done.
void NativeReaderStore::keepSearchJumpOrigin() {
    auto& session = *positionSession_;
    if (!session.searchJumpRecorded && !session.searchJumpOrigin) session.searchJumpOrigin = currentLocation();
}

void NativeReaderStore::search(std::optional<std::int64_t> preferredPage) {
    actor_.assertIsCurrent();
    keepSearchJumpOrigin();
    clearSearchHighlights();
    auto request = ReaderSearchRequest::make(query.get(), searchMode.get(), searchScope.get());
    // A query that makes no request, or a store without a document, empties the results but leaves
    // currentHitIndex as it was. Readers of the index therefore check it against the list's size,
    // as currentHit does.
    if (!request || !document.get()) {
        hits.set({});
        lastSearchRequest_.reset();
        positionSession_->searchJumpOrigin.reset();
        return;
    }
    // submitSearch compares against this to tell a repeated submit from a new search.
    lastSearchRequest_ = request;

    // An exact search builds only the count and order here; each hit is
    // built (and boxed on its page's text) when something reads it.
    NativeSearchHits found;
    bool fromIndex = false;
    if (doclingSearchIndex_) {
        if (request->mode == ReaderSearchMode::semantic) {
            std::vector<NativeSearchHit> ranked;
            for (auto& h : doclingSearchIndex_->semanticSearch(request->query, request->scope, 30))
                ranked.push_back(fromIndexHit(std::move(h)));
            // An empty semantic result leaves this false, so the stored lines are searched for the
            // query's text and the source below says why.
            fromIndex = !ranked.empty();
            // A semantic hit marks whole passages, best first.
            NativeSearchHit::sort(ranked, fromIndex);
            found = std::move(ranked);
        } else {
            auto results = doclingSearchIndex_->search(request->query, request->scope);
            fromIndex = !results.empty();
            if (fromIndex) found = lazyIndexHits(std::move(results), request->query);
        }
    }
    // The stored lines are searched only for what the index may lack: an
    // exact query found nowhere in an index holding every stored line is
    // found nowhere there either.
    const bool indexAnswers = request->mode == ReaderSearchMode::exact && doclingIndexCoversStoredLines_;
    if (!fromIndex && !indexAnswers) {
        auto built = std::make_shared<std::vector<NativeSearchHit>>(textFallbackHits(*request));
        NativeSearchHit::sort(*built, false);
        std::vector<NativeSearchHits::PageSpan> spans;
        spans.reserve(built->size());
        // The spans are taken after sorting and before any hit is handed out, so that span i
        // describes hit i and its fragments are still there.
        for (const auto& hit : *built) spans.push_back(NativeSearchHits::pagesOf(hit));
        // The builder moves the hit out of the vector, so each position can be built just once; a
        // second call for it would give an emptied hit.
        found = placedOnPageText(std::move(spans), request->query, [built](std::size_t i) { return std::move((*built)[i]); });
    }

    // The source must be set before updateSearchHighlights runs, which reads it to choose between
    // marking one passage and marking every page with hits. Exact results count as text whether
    // the index or the stored lines gave them.
    if (request->mode == ReaderSearchMode::exact) {
        searchResultSource.set(ReaderSearchResultSource::text);
    } else {
        searchResultSource.set(fromIndex ? ReaderSearchResultSource::semantic
                                         : ReaderSearchResultSource::textBecauseSemanticUnavailable);
    }
    hits.set(std::move(found));

    const auto onPage = [](const NativeSearchHit& hit, std::int64_t page) {
        return std::any_of(hit.fragments.begin(), hit.fragments.end(),
                           [page](const NativeSearchPageFragment& f) { return f.pageNumber == page; });
    };
    // Starts at the first hit in the list unless the preferred page has hits of its own, in which
    // case the first of those is current.
    std::int64_t index = 0;
    if (preferredPage) {
        const auto onPreferred = hits.get().hitsOnPage(*preferredPage);
        if (!onPreferred.empty()) index = static_cast<std::int64_t>(onPreferred.front());
    }
    // Set before the highlights are renewed, because drawing them compares each hit with this
    // index to pick the solid mark.
    currentHitIndex.set(index);
    updateSearchHighlights();
    if (!preferredPage && !hits.get().empty()) revealSearchResults();

    if (const auto hit = currentHit()) {
        // A hit on pages 12 and 13 with 13 preferred opens page 13, although its first page is 12.
        // If the preferred page has no hit, the view goes to the first hit instead; the preferred
        // page itself is opened only when nothing was found.
        goToPage(preferredPage && onPage(*hit, *preferredPage) ? *preferredPage : hit->firstPage());
    } else if (preferredPage) {
        goToPage(*preferredPage);
    }
    positionSession_->searchJumpOrigin.reset();
}

// Submitting an unchanged request steps to the next hit. A changed query, mode or scope searches
// anew, and so does an unchanged one that has no hits.
void NativeReaderStore::submitSearch() {
    const auto request = ReaderSearchRequest::make(query.get(), searchMode.get(), searchScope.get());
    if (request == lastSearchRequest_ && !hits.get().empty()) {
        nextHit();
    } else {
        search();
    }
}

void NativeReaderStore::resetSearchIfQueryEmpty() {
    if (!text::isBlank(query.get())) return;
    clearSearchHighlights();
    hits.set({});
    currentHitIndex.set(0);
    lastSearchRequest_.reset();
    positionSession_->searchJumpOrigin.reset();
    // With the recorded jump forgotten, the next search may keep a new place to return to.
    positionSession_->searchJumpRecorded = false;
}

// Goes through the pages of the current hit before moving on to the next one. With hit 0 on pages
// 12 and 13 and hit 1 on page 20, two calls from page 12 show 13 and then 20; the index changes
// only on the second.
void NativeReaderStore::nextHit() {
    const auto& list = hits.get();
    if (list.empty()) return;
    keepSearchJumpOrigin();
    bool turned = false;
    if (const auto hit = currentHit()) {
        const auto& fragments = hit->fragments;
        const auto it = std::find_if(fragments.begin(), fragments.end(), [this](const NativeSearchPageFragment& f) {
            return f.pageNumber == currentPage.get();
        });
        // If the reader has paged away from the current hit, no fragment matches the current page,
        // and the step goes straight to the next hit.
        if (it != fragments.end() && std::next(it) != fragments.end()) {
            goToPage(std::next(it)->pageNumber);
            turned = true;
        }
    }
    if (!turned) {
        const auto count = static_cast<std::int64_t>(list.size());
        // Wraps from the last hit to the first: of three hits, index 2 leads to 0. The empty list
        // was turned away above, so count is never zero here.
        const auto index = ((currentHitIndex.get() + 1) % count + count) % count;
        currentHitIndex.set(index);
        goToPage(list[static_cast<std::size_t>(index)].firstPage());
    }
    positionSession_->searchJumpOrigin.reset();
}

void NativeReaderStore::previousHit() {
    const auto& list = hits.get();
    if (list.empty()) return;
    keepSearchJumpOrigin();
    bool turned = false;
    if (const auto hit = currentHit()) {
        const auto& fragments = hit->fragments;
        const auto it = std::find_if(fragments.begin(), fragments.end(), [this](const NativeSearchPageFragment& f) {
            return f.pageNumber == currentPage.get();
        });
        // Steps back within the hit only from a later page of it; from its first page, or from a
        // page outside it, the previous hit is taken.
        if (it != fragments.end() && it != fragments.begin()) {
            goToPage(std::prev(it)->pageNumber);
            turned = true;
        }
    }
    if (!turned) {
        const auto count = static_cast<std::int64_t>(list.size());
        // The remainder keeps the sign of the dividend in C++, so count is added back: from index
        // 0 of 3 hits, -1 % 3 is -1, and adding 3 gives 2, the last hit.
        const auto index = ((currentHitIndex.get() - 1) % count + count) % count;
        currentHitIndex.set(index);
        // A previous hit that runs over a page break is entered at its first page, not at its
        // last.
        goToPage(list[static_cast<std::size_t>(index)].firstPage());
    }
    positionSession_->searchJumpOrigin.reset();
}

void NativeReaderStore::selectHit(std::int64_t index) {
    const auto& list = hits.get();
    if (index < 0 || index >= static_cast<std::int64_t>(list.size())) return;
    keepSearchJumpOrigin();
    currentHitIndex.set(index);
    goToPage(list[static_cast<std::size_t>(index)].firstPage());
    positionSession_->searchJumpOrigin.reset();
}

std::optional<NativeSearchHit> NativeReaderStore::currentHit() const {
    const auto& list = hits.get();
    const auto index = currentHitIndex.get();
    // The index can outlive the list it was set for, so it is checked here; callers treat nullopt
    // as no current hit.
    if (index < 0 || index >= static_cast<std::int64_t>(list.size())) return std::nullopt;
    return list[static_cast<std::size_t>(index)];
}

NativeSearchHits NativeReaderStore::lazyIndexHits(DoclingLocalSearchResults results, const std::string& query) {
    const std::size_t count = results.size();
    std::vector<NativeSearchHits::PageSpan> spans;
    spans.reserve(count);
    for (std::size_t i = 0; i < count; ++i) spans.push_back({results.firstPageNumber(i), results.lastPageNumber(i)});
    // The index orders its hits by first page; a stable sort by the store's
    // order (first page, then page range text) moves only hits over a page
    // break that the index found before a one-page hit of their first page.
    const auto before = [&spans](std::size_t a, std::size_t b) {
        if (spans[a].first != spans[b].first) return spans[a].first < spans[b].first;
        return rangeSortsBefore(spans[a].first, spans[a].last, spans[b].last);
    };
    std::vector<std::uint32_t> order;  // list position → index hit; empty when they agree
    for (std::size_t i = 1; i < count; ++i) {
        // Comparing neighbours is enough to tell whether the list is already in order, which
        // spares the sort. Spans 12–13 and 12 in that sequence are out of order, since "12" sorts
        // before "12–13"; the order then becomes {1, 0}.
        if (!before(i, i - 1)) continue;
        order.resize(count);
        for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(k);
        std::stable_sort(order.begin(), order.end(), before);
        std::vector<NativeSearchHits::PageSpan> ordered;
        ordered.reserve(count);
        for (const auto k : order) ordered.push_back(spans[k]);
        spans = std::move(ordered);
        break;
    }
    // The results refer to the index, which the builder keeps alive.
    auto shared = std::make_shared<DoclingLocalSearchResults>(std::move(results));
    // Spans and order are in the same sequence, so list position 0 in that example has the span of
    // page 12 and builds index hit 1. The builder holds its own reference to the index, so the
    // list stays usable if the store takes another one.
    return placedOnPageText(std::move(spans), query,
                            [shared, index = doclingSearchIndex_, order = std::move(order)](std::size_t i) {
                                return fromIndexHit(shared->hit(order.empty() ? i : order[i]));
                            });
}

NativeSearchHits NativeReaderStore::placedOnPageText(std::vector<NativeSearchHits::PageSpan> spans,
                                                     const std::string& query, NativeSearchHits::Builder build) {
    auto placement = std::make_shared<PageTextPlacement>();
    placement->query = query;
    // The store holds the hit list, the list its builder, and the builder this function; a strong
    // pointer here would close the circle and keep the store alive. Once the store is gone, hits
    // simply keep their boxes.
    placement->pageFor = [weak = weak_from_this()](std::int64_t page) -> std::shared_ptr<ReaderPDFPage> {
        const auto store = weak.lock();
        return store ? store->pdfPageForLogicalPage(page) : nullptr;
    };
    return NativeSearchHits(std::move(spans), [build = std::move(build), placement](std::size_t i) {
        auto hit = build(i);
        placement->place(hit);
        return hit;
    });
}

void NativeReaderStore::updateSearchHighlights() {
    // The previous highlights off their pages in one pass: a frequent word
    // has tens of thousands, and a hit step redraws them all.
    std::unordered_set<const ReaderPageAnnotation*> previous;
    previous.reserve(searchHighlightAnnotations_.size());
    for (const auto& placed : searchHighlightAnnotations_) previous.insert(placed.second.get());
    searchHighlightAnnotations_.clear();
    std::erase_if(searchAnnotations_, [&](const PlacedAnnotation& placed) {
        if (!previous.contains(placed.second.get())) return false;
        placed.first->removeAnnotation(placed.second);
        return true;
    });
    // Must come before new drawing is attached: a page still holding the old callback would be
    // passed over below.
    dropPendingSearchHighlights();

    // Each page with hits draws them when it is read (shown, or its
    // thumbnail drawn): a frequent word's hits all over the book are not
    // built for pages nobody looks at.
    const auto& list = hits.get();
    if (document.get()) {
        std::vector<std::int64_t> pages;
        if (searchResultSource.get() == ReaderSearchResultSource::semantic) {
            // Only the current passage is marked.
            const auto index = currentHitIndex.get();
            if (index >= 0 && index < static_cast<std::int64_t>(list.size())) {
                for (const auto& f : list[static_cast<std::size_t>(index)].fragments) pages.push_back(f.pageNumber);
            }
        } else {
            const auto withHits = list.pagesWithHits();
            pages.assign(withHits.begin(), withHits.end());
        }
        std::weak_ptr<NativeReaderStore> weak = weak_from_this();
        for (const auto logicalPage : pages) {
            const auto page = pdfPageForLogicalPage(logicalPage);
            if (!page || page->hasPendingAnnotations()) continue;
            // The callback holds the store weakly, so a page that outlives the store draws
            // nothing. It carries the logical page number because hits are looked up by that
            // number, not by the PDF page.
            page->setPendingAnnotations([weak, logicalPage](ReaderPDFPage& shown) {
                if (const auto store = weak.lock()) store->placeSearchHighlights(logicalPage, shown);
            });
            searchPendingPages_.push_back(page);
        }
    }
    annotationRevision.set(annotationRevision.get() + 1);
}

// Runs when a page's annotations are read and uses the hits and current index of that moment.
// Marks already drawn do not follow a later change of index; updateSearchHighlights has to remove
// them and attach the drawing again.
void NativeReaderStore::placeSearchHighlights(std::int64_t logicalPage, ReaderPDFPage& page) {
    const auto& list = hits.get();
    const auto shared = page.shared_from_this();
    const auto box = page.mediaBox();
    const bool semantic = searchResultSource.get() == ReaderSearchResultSource::semantic;
    for (const auto i : list.hitsOnPage(logicalPage)) {
        const bool current = static_cast<std::int64_t>(i) == currentHitIndex.get();
        if (!current && semantic) continue;
        // Reading list[i] is what builds the hit, so only hits on pages that are looked at are
        // built.
        for (const auto& fragment : list[i].fragments) {
            if (fragment.pageNumber != logicalPage) continue;
            for (const auto& r : fragment.rects) {
                // Scales the fractions of the page to its media box, offset by the box's origin.
                // On a box at 0, 0 of 600 by 800, a rect at 0.1, 0.5 sized 0.2 by 0.02 becomes 60,
                // 400, 120 by 16.
                const ReaderPageRect rect{box.x + r.x * box.width, box.y + r.y * box.height, r.width * box.width,
                                          r.height * box.height};
                auto annotation = makeSearchHighlightAnnotation(!current, rect);
                page.addAnnotation(annotation);
                // The same annotation goes into both lists: this one knows the page to remove it
                // from, the next one the hit it marks. updateSearchHighlights matches them by
                // pointer.
                searchAnnotations_.emplace_back(shared, annotation);
                searchHighlightAnnotations_.emplace_back(static_cast<std::int64_t>(i), annotation);
            }
        }
    }
}

void NativeReaderStore::dropPendingSearchHighlights() {
    // Pages that have drawn their marks stay in this list too, until it is emptied here.
    for (const auto& page : searchPendingPages_) page->setPendingAnnotations(nullptr);
    searchPendingPages_.clear();
}

const std::vector<std::pair<std::int64_t, std::shared_ptr<const ReaderPageAnnotation>>>&
NativeReaderStore::searchHighlightAnnotations() const {
    // Reading a page's annotations draws what it holds pending.
    for (const auto& page : searchPendingPages_) page->annotations();
    return searchHighlightAnnotations_;
}

void NativeReaderStore::clearSearchHighlights() {
    for (const auto& [page, annotation] : searchAnnotations_) page->removeAnnotation(annotation);
    searchAnnotations_.clear();
    dropPendingSearchHighlights();
    annotationRevision.set(annotationRevision.get() + 1);
}

void NativeReaderStore::revealSearchResults() { inspectorPanel.set(ReaderInspectorPanel::searchResults); }

ReaderSearchResultList NativeReaderStore::searchResultList() const {
    // Uses the query that was searched rather than the text now in the field, so typing without
    // submitting does not relabel the results.
    const std::string searched = lastSearchRequest_ ? lastSearchRequest_->query : query.get();
    if (!resultRows_ || resultRows_->query != searched) {
        resultRows_ = ResultRows{searched, ReaderSearchResultList(hits.get(), searchResultSource.get(), searched,
                                                                  doclingStructure.get(), pageLabels.get())};
    }
    return resultRows_->list;
}

std::vector<ReaderSearchResultGroup> NativeReaderStore::searchResultGroups() const {
    // The current index is passed on each call and is not part of the kept rows, so a step to
    // another hit does not rebuild them.
    return searchResultList().groups(currentHitIndex.get());
}

std::string NativeReaderStore::pageLabel(std::int64_t page) const {
    return readerPageDescription(page, pageLabels.get().label(page));
}

std::optional<ReaderReturnEntry> NativeReaderStore::latestReturnEntry() const {
    const auto& back = readingPosition.get().returnHistory.back;
    // Looks only at the newest entry: a search jump lying beneath a jump made for another reason
    // is not offered.
    if (back.empty() || back.back().reason != ReaderJumpReason::search) return std::nullopt;
    return back.back();
}

} // namespace tomelet
