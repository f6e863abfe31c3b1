// The in-book search of an open book over its stored pages' OCR lines (no
// processed document, so no index) and over the index of a processed one.
#include "agent/readmodel/document_read_index.h"
#include "embeddings/docling_search_index_file.h"
#include "figures/detect/book_figure_detector.h"
#include "ocr_line_builder.h"
#include "page_view_fixtures.h"
#include "offline/searchable_pdf.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "reader/reader_page_list.h"
#include "reader/reader_page_list_file.h"
#include "reader/shared_docling_resources.h"
#include "reader_store_fixture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <future>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace tomelet {
namespace {

using testing::ocrLine;

class ReaderInBookSearchTest : public testing::ReaderStoreTest {
protected:
    // A book of blank pages whose stored pages carry these OCR lines.
    Book bookWithLines(int pageCount, std::map<std::int64_t, std::vector<OCRLine>> lines) {
        const auto path = folder() / ("lines-" + std::to_string(++booksMade) + ".pdf");
        std::ofstream(path, std::ios::binary) << testing::tinyPdf(std::vector<testing::TinyPdfPage>(
            static_cast<std::size_t>(pageCount), testing::TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""}));
        testing::StoredBookSpec spec;
        spec.sourcePDF = path;
        spec.pageLines = std::move(lines);
        spec.process = false;
        return api.fetchBook(books.store(spec).id);
    }

    std::shared_ptr<NativeReaderStore> openWithQuery(const Book& book, std::optional<std::int64_t> page,
                                                     std::string text, SearchScope scope = SearchScope::all) {
        auto store = NativeReaderStore::create(book, page, std::move(text), scope, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, services());
        open(*store);
        return store;
    }

    static std::vector<std::int64_t> firstPages(const NativeReaderStore& store) {
        std::vector<std::int64_t> pages;
        for (const auto& hit : store.hits.get()) pages.push_back(hit.firstPage());
        return pages;
    }

    static std::size_t searchItemsOn(const NativeReaderStore& store, int pageIndex) {
        const auto page = store.document.get()->page(pageIndex);
        std::size_t count = 0;
        for (const auto& placed : store.searchHighlightAnnotations()) {
            const auto& list = page->annotations();
            count += static_cast<std::size_t>(std::count(list.begin(), list.end(), placed.second));
        }
        return count;
    }
};

TEST_F(ReaderInBookSearchTest, SemanticWithoutIndexFallsBackToOCRHitsByPageAllDrawn) {
    auto store = openStore(bookWithLines(6, {{5, {ocrLine("桜の花が咲く", 0.1, 0.5, 0.8, 0.05)}},
                                             {2, {ocrLine("夜桜を見る", 0.1, 0.5, 0.8, 0.05)}},
                                             {3, {ocrLine("梅の花", 0.1, 0.5, 0.8, 0.05)}}}));
    store->query.set("桜");
    store->searchMode.set(ReaderSearchMode::semantic);
    store->search();

    EXPECT_EQ(firstPages(*store), (std::vector<std::int64_t>{2, 5}));
    EXPECT_EQ(store->searchResultSource.get(), ReaderSearchResultSource::textBecauseSemanticUnavailable);
    EXPECT_EQ(store->currentHitIndex.get(), 0);
    EXPECT_EQ(store->currentPage.get(), 2);
    EXPECT_EQ(store->inspectorPanel.get(), ReaderInspectorPanel::searchResults);
    for (const auto& hit : store->hits.get()) EXPECT_EQ(hit.score, 1.0);
    // Every hit drawn: the current one solid, the other dashed.
    ASSERT_EQ(store->searchHighlightAnnotations().size(), 2u);
    const auto& current = *store->searchHighlightAnnotations()[0].second;
    const auto& other = *store->searchHighlightAnnotations()[1].second;
    EXPECT_EQ(current.borderWidth, 2.5);
    EXPECT_TRUE(current.dashPattern.empty());
    EXPECT_TRUE(current.interiorColor);
    EXPECT_EQ(other.borderWidth, 1.0);
    EXPECT_EQ(other.dashPattern, (std::vector<double>{3, 2}));
    EXPECT_EQ(searchItemsOn(*store, 1), 1u);
    EXPECT_EQ(searchItemsOn(*store, 4), 1u);

    // The current hit's box sits on its line, grown by 2.5 points: x 0.1 of 200.
    const auto& hit = store->hits.get()[0];
    ASSERT_EQ(hit.fragments.size(), 1u);
    EXPECT_EQ(hit.fragments[0].lineText, "夜桜を見る");
    EXPECT_GE(current.bounds.x + 2.5, 0.1 * 200 - 1e-9);
    EXPECT_LE(current.bounds.maxX() - 2.5, 0.9 * 200 + 1e-9);

    // A blank query clears everything it drew.
    const auto revision = store->annotationRevision.get();
    store->query.set("  ");
    store->resetSearchIfQueryEmpty();
    EXPECT_TRUE(store->hits.get().empty());
    EXPECT_EQ(searchItemsOn(*store, 1) + searchItemsOn(*store, 4), 0u);
    EXPECT_GT(store->annotationRevision.get(), revision);
    EXPECT_FALSE(store->lastSearchRequest());
}

TEST_F(ReaderInBookSearchTest, ReturnStepsThroughHitsUntilTextModeOrScopeChanges) {
    auto store = openStore(bookWithLines(4, {{1, {ocrLine("猫と犬", 0.1, 0.5, 0.8, 0.05)}},
                                             {3, {ocrLine("猫の額", 0.1, 0.5, 0.8, 0.05)}}}));
    store->query.set("猫");
    store->submitSearch();
    ASSERT_EQ(store->hits.get().size(), 2u);
    const auto firstId = store->hits.get()[0].id;
    EXPECT_EQ(store->currentPage.get(), 1);

    store->submitSearch();  // same request: the next hit
    EXPECT_EQ(store->currentHitIndex.get(), 1);
    EXPECT_EQ(store->currentPage.get(), 3);
    EXPECT_EQ(store->hits.get()[0].id, firstId);
    store->submitSearch();  // wraps
    EXPECT_EQ(store->currentHitIndex.get(), 0);
    store->previousHit();  // and back round
    EXPECT_EQ(store->currentHitIndex.get(), 1);

    store->searchScope.set(SearchScope::body);
    store->submitSearch();  // a new search
    EXPECT_EQ(store->currentHitIndex.get(), 0);
    EXPECT_NE(store->hits.get()[0].id, firstId);
    EXPECT_EQ(store->lastSearchRequest()->scope, SearchScope::body);

    // Out-of-range selections change nothing.
    store->selectHit(5);
    EXPECT_EQ(store->currentHitIndex.get(), 0);
    store->selectHit(1);
    EXPECT_EQ(store->currentPage.get(), 3);
    ASSERT_TRUE(store->currentHit());
    EXPECT_EQ(store->currentHit()->firstPage(), 3);
}

TEST_F(ReaderInBookSearchTest, APhraseOverAPageBreakIsOneHitWalkedPageByPage) {
    auto store = openStore(bookWithLines(
        6, {{2, {ocrLine("冒頭の文", 0.1, 0.7, 0.8, 0.05), ocrLine("吾輩は猫", 0.1, 0.2, 0.8, 0.05)}},
            {3, {ocrLine("である。名前は", 0.1, 0.8, 0.8, 0.05)}},
            {5, {ocrLine("あれも猫である", 0.1, 0.5, 0.8, 0.05)}}}));
    store->query.set("猫である");
    store->search();
    ASSERT_EQ(store->hits.get().size(), 2u);
    const auto& spanning = store->hits.get()[0];
    ASSERT_EQ(spanning.fragments.size(), 2u);
    EXPECT_EQ(spanning.fragments[0].pageNumber, 2);
    EXPECT_EQ(spanning.fragments[0].lineText, "吾輩は猫");  // only the touched line
    EXPECT_EQ(spanning.fragments[1].pageNumber, 3);
    EXPECT_EQ(spanning.pageRangeText(), "2\u20133");
    EXPECT_EQ(spanning.previewText(), "p.2 吾輩は猫 / p.3 である。名前は");
    // Both halves are drawn on their own pages.
    EXPECT_EQ(searchItemsOn(*store, 1), 1u);
    EXPECT_EQ(searchItemsOn(*store, 2), 1u);

    EXPECT_EQ(store->currentPage.get(), 2);
    store->nextHit();  // the second page of the same hit
    EXPECT_EQ(store->currentPage.get(), 3);
    EXPECT_EQ(store->currentHitIndex.get(), 0);
    store->nextHit();  // then the next hit
    EXPECT_EQ(store->currentPage.get(), 5);
    EXPECT_EQ(store->currentHitIndex.get(), 1);
    store->previousHit();  // back to the first page of the spanning hit
    EXPECT_EQ(store->currentHitIndex.get(), 0);
    EXPECT_EQ(store->currentPage.get(), 2);
}

TEST_F(ReaderInBookSearchTest, ScopesSkipTheRoleLessRunningHeader) {
    // A line without role at the top of the page is a header by position.
    auto store = openStore(bookWithLines(
        3, {{2, {ocrLine("春の章", 0.3, 0.93, 0.4, 0.04), ocrLine("春の野に出る", 0.1, 0.5, 0.8, 0.05)}}}));
    store->query.set("春");
    struct Case {
        SearchScope scope;
        std::vector<std::string> lines;
    } cases[] = {
        {SearchScope::all, {"春の章", "春の野に出る"}},
        {SearchScope::excludingHeadersFooters, {"春の野に出る"}},
        {SearchScope::body, {"春の野に出る"}},
        {SearchScope::header, {"春の章"}},
        {SearchScope::footer, {}},
    };
    for (const auto& c : cases) {
        store->searchScope.set(c.scope);
        store->search();
        std::vector<std::string> lines;
        for (const auto& hit : store->hits.get()) lines.push_back(hit.fragments.at(0).lineText);
        std::sort(lines.begin(), lines.end());
        auto expected = c.lines;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << static_cast<int>(c.scope);
    }
}

TEST_F(ReaderInBookSearchTest, OpeningAtAHitKeepsThePageAndLeavesThePanelClosed) {
    const auto book = bookWithLines(45, {{10, {ocrLine("鍵の話", 0.1, 0.5, 0.8, 0.05)}},
                                         {40, {ocrLine("鍵を探す", 0.1, 0.5, 0.8, 0.05)}},
                                         {41, {ocrLine("鍵が見つかる", 0.1, 0.5, 0.8, 0.05)}}});
    auto store = openWithQuery(book, 40, "鍵");
    EXPECT_EQ(firstPages(*store), (std::vector<std::int64_t>{10, 40, 41}));
    EXPECT_EQ(store->currentHitIndex.get(), 1);
    EXPECT_EQ(store->currentPage.get(), 40);
    EXPECT_EQ(store->inspectorPanel.get(), std::nullopt);

    // A page without a hit keeps the page and takes the first hit.
    auto elsewhere = openWithQuery(book, 20, "鍵");
    EXPECT_EQ(elsewhere->currentHitIndex.get(), 0);
    EXPECT_EQ(elsewhere->currentPage.get(), 10);
}

TEST_F(ReaderInBookSearchTest, OnlyTheFirstJumpOfASearchEntersTheReturnHistory) {
    auto store = openStore(bookWithLines(8, {{4, {ocrLine("月が出た", 0.1, 0.5, 0.8, 0.05)}},
                                             {6, {ocrLine("月を見る", 0.1, 0.5, 0.8, 0.05)}}}));
    const auto searchEntries = [&] {
        const auto& back = store->readingPosition.get().returnHistory.back;
        return std::count_if(back.begin(), back.end(),
                             [](const ReaderReturnEntry& e) { return e.reason == ReaderJumpReason::search; });
    };
    EXPECT_FALSE(store->latestReturnEntry());
    store->query.set("月");
    store->search();
    EXPECT_EQ(store->currentPage.get(), 4);
    EXPECT_EQ(searchEntries(), 1);
    ASSERT_TRUE(store->latestReturnEntry());
    EXPECT_EQ(store->latestReturnEntry()->location.pageNumber, 1);
    store->nextHit();
    store->nextHit();
    store->selectHit(1);
    EXPECT_EQ(searchEntries(), 1);

    store->query.set("");
    store->resetSearchIfQueryEmpty();
    store->query.set("月");
    store->search();
    EXPECT_EQ(searchEntries(), 2);
}

TEST_F(ReaderInBookSearchTest, AHitWithoutCharacterBoxesIsDrawnWithinItsLine) {
    auto store = openStore(bookWithLines(2, {{1, {ocrLine("雨", 0.25, 0.5, 0.5, 0.1)}}}));
    store->query.set("雨");
    store->search();
    ASSERT_EQ(store->hits.get().size(), 1u);
    const auto& rects = store->hits.get()[0].fragments.at(0).rects;
    ASSERT_FALSE(rects.empty());
    for (const auto& r : rects) {
        EXPECT_GE(r.x, 0.25 - 1e-9);
        EXPECT_LE(r.x + r.width, 0.75 + 1e-9);
        EXPECT_GE(r.y, 0.5 - 1e-9);
        EXPECT_LE(r.y + r.height, 0.6 + 1e-9);
    }
}

// The text book with the lines the import recognised on pages 2 and 5: the
// headings' space missed, the character boxes loose. A hit is boxed on the
// glyphs the page draws.
TEST_F(ReaderInBookSearchTest, AHitIsBoxedOnThePagesOwnGlyphsWhateverItsRecognisedLineSaysOfSpaces) {
    std::map<std::int64_t, std::vector<OCRLine>> recognized;
    for (auto& page : testing::recognizedTextBookPages()) recognized[page.pageNumber] = page.ocr.lines;
    testing::StoredBookSpec spec;
    spec.sourcePDF = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "fixtures/text-book-ja.pdf";
    spec.pageLines = recognized;
    spec.process = false;
    auto store = openStore(api.fetchBook(books.store(spec).id));
    ASSERT_TRUE(store->document.get());
    store->query.set("田んぼ");
    store->searchMode.set(ReaderSearchMode::exact);
    store->search();

    // Where the PDF itself draws 田, ん and ぼ on each line.
    auto drawn = ReaderPDFDocument::open(spec.sourcePDF);
    auto glyphs = [&](int pageIndex, const std::string& lineStart) {
        std::optional<ReaderPageRect> box;
        for (const auto& line : drawn->page(pageIndex)->textLines()) {
            if (line.text.rfind(lineStart, 0) != 0) continue;
            const auto at = line.text.find("田んぼ");
            if (at == std::string::npos) continue;
            // Every character here is three bytes: the scalars before the match.
            std::size_t first = 0;
            for (std::size_t i = 0; i < at; ++i) first += (static_cast<unsigned char>(line.text[i]) & 0xC0) != 0x80;
            const auto& a = line.characterBoxes[first];
            const auto& c = line.characterBoxes[first + 2];
            box = ReaderPageRect{a.x, a.y, c.maxX() - a.x, std::max(a.maxY(), c.maxY()) - std::min(a.y, c.y)};
        }
        return box;
    };
    struct Case {
        const char* name;
        std::int64_t page;
        const char* line;
    } cases[] = {
        {"the contents line", 2, "第2章 水と田んぼ"},
        {"the heading", 5, "第2章 水と田んぼ"},
        {"a body line", 5, "川から引いた"},
    };
    for (const auto& c : cases) {
        const auto expected = glyphs(int(c.page) - 1, c.line);
        ASSERT_TRUE(expected) << c.name;
        const auto page = store->document.get()->page(int(c.page) - 1);
        const auto media = page->mediaBox();
        bool found = false;
        for (const auto& hit : store->hits.get()) {
            for (const auto& fragment : hit.fragments) {
                if (fragment.pageNumber != c.page || fragment.rects.size() != 1) continue;
                const auto& r = fragment.rects.front();
                const ReaderPageRect box{r.x * media.width, r.y * media.height, r.width * media.width,
                                         r.height * media.height};
                if (std::abs(box.y - expected->y) > 3) continue;  // another line's hit
                found = true;
                EXPECT_NEAR(box.x, expected->x, 0.5) << c.name;
                EXPECT_NEAR(box.maxX(), expected->maxX(), 0.5) << c.name;
                EXPECT_NEAR(box.y, expected->y, 0.5) << c.name;
                EXPECT_NEAR(box.maxY(), expected->maxY(), 0.5) << c.name;
            }
        }
        EXPECT_TRUE(found) << c.name;
    }
}

TEST_F(ReaderInBookSearchTest, BlankQueryOrNoDocumentSearchesNothing) {
    auto store = openStore(bookWithLines(2, {{1, {ocrLine("雪", 0.1, 0.5, 0.8, 0.05)}}}));
    store->query.set("雪");
    store->search();
    ASSERT_EQ(store->hits.get().size(), 1u);
    store->query.set(" \n");
    store->search();
    EXPECT_TRUE(store->hits.get().empty());
    EXPECT_FALSE(store->lastSearchRequest());
    EXPECT_TRUE(store->searchResultGroups().empty());

    // Broken bytes and a query far longer than any line find nothing, quietly.
    for (const std::string& hostile : {std::string("\xff\xfe\x80"), std::string(20000, 'a')}) {
        store->query.set(hostile);
        store->search();
        EXPECT_TRUE(store->hits.get().empty());
        EXPECT_TRUE(store->lastSearchRequest());
    }
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// A processed book: its stored DoclingDocument gives the local index.
class ReaderIndexSearchTest : public testing::ReaderStoreTest {
protected:
    Book processedBook() {
        testing::StoredBookSpec spec;
        spec.sourcePDF = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "docling/multi_page.pdf";
        spec.documentFile = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "reader/multi-page-chunks.json";
        return api.fetchBook(books.store(spec).id);
    }

    // Opens the book as a new process would (what the process kept let go,
    // what is stored on disk kept) and waits for what the open writes aside.
    std::shared_ptr<NativeReaderStore> openAfterARestart(const Book& book) {
        SharedDoclingResources::forgetLast();
        ReaderPageList::forgetLast();
        auto store = openStore(book);
        settle();
        return store;
    }
};

TEST_F(ReaderIndexSearchTest, SemanticHitsComeBestFirstAndOnlyTheCurrentOneIsDrawn) {
    auto store = openStore(processedBook());
    ASSERT_TRUE(store->doclingSearchIndex());
    store->query.set("the history of word processing software");
    store->searchMode.set(ReaderSearchMode::semantic);
    store->search();
    const auto& hits = store->hits.get();
    ASSERT_FALSE(hits.empty());
    EXPECT_LE(hits.size(), 30u);
    EXPECT_EQ(store->searchResultSource.get(), ReaderSearchResultSource::semantic);
    for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].score, hits[i].score);
    for (const auto& [index, item] : store->searchHighlightAnnotations()) EXPECT_EQ(index, 0);

    ASSERT_GE(hits.size(), 2u);
    store->selectHit(1);
    store->updateSearchHighlights();
    ASSERT_FALSE(store->searchHighlightAnnotations().empty());
    for (const auto& [index, item] : store->searchHighlightAnnotations()) EXPECT_EQ(index, 1);
    // One untitled group in rank order.
    const auto groups = store->searchResultGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].rows.size(), hits.size());
}

TEST_F(ReaderIndexSearchTest, StoresOfOneBookShareOneBuildUntilItsDocumentChanges) {
    const auto book = processedBook();
    auto first = openStore(book);
    ASSERT_TRUE(first->doclingSearchIndex());
    auto second = openStore(book);
    EXPECT_EQ(second->doclingSearchIndex(), first->doclingSearchIndex());

    // Another digest: another document, built anew.
    auto s = services();
    auto* repository = &*content;
    s.loadDocument = [repository](const std::string& bookId, std::stop_token stop) {
        auto document = repository->stores().documentCache.loadDocument(bookId, repository->api(), stop);
        document.manifest.documentSha256 = "changed-" + document.manifest.documentSha256;
        return document;
    };
    auto changed = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                             ReaderFitMode::fitPage, s);
    open(*changed);
    ASSERT_TRUE(changed->doclingSearchIndex());
    EXPECT_NE(changed->doclingSearchIndex(), first->doclingSearchIndex());
    EXPECT_EQ(changed->doclingSearchIndex()->items().size(), first->doclingSearchIndex()->items().size());
}

TEST_F(ReaderIndexSearchTest, AQueryGivenAtOpenRunsAgainFromTheIndexOnceItArrives) {
    const auto book = processedBook();
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto s = services();
    auto* repository = &*content;
    s.loadDocument = [gate, repository](const std::string& bookId, std::stop_token stop) {
        gate.wait();  // the resources arrive after the PDF is shown
        return repository->stores().documentCache.loadDocument(bookId, repository->api(), stop);
    };
    auto store = NativeReaderStore::create(book, 1, std::string("word processor"), SearchScope::all,
                                           ReaderDisplayMode::single, ReaderFitMode::fitPage, s);
    int searches = 0;
    auto counting = store->hits.changed.connect([&] { ++searches; });
    store->load();
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->document.get() != nullptr; }));
    EXPECT_EQ(searches, 1);
    EXPECT_FALSE(store->doclingSearchIndex());
    const auto early = store->hits.get();

    release.set_value();
    ASSERT_TRUE(testing::runUntil(actor, [&] { return !store->isLoadingResources(); }));
    ASSERT_TRUE(store->doclingSearchIndex());
    EXPECT_EQ(searches, 2);
    ASSERT_FALSE(store->hits.get().empty());
    const auto fromIndex = store->doclingSearchIndex()->search("word processor", SearchScope::all);
    EXPECT_EQ(store->hits.get().size(), fromIndex.size());
    if (!early.empty()) {
        EXPECT_NE(store->hits.get()[0].id, early[0].id);
    }
}

TEST_F(ReaderIndexSearchTest, TwoWindowsOpeningABookAtOnceShareOneBuildOfItsPagesAndResources) {
    const auto book = processedBook();
    openStore(book);  // the page list stored, the index kept on disk
    SharedDoclingResources::forgetLast();
    ReaderPageList::forgetLast();
    std::filesystem::remove(documents->bookDirectory(book.id) / DoclingSearchIndexFile::kFileName);

    // Both loads wait at the document until both windows asked for it.
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> asked = 0;
    auto s = services();
    auto* repository = &*content;
    s.loadDocument = [&asked, gate, repository](const std::string& bookId, std::stop_token stop) {
        ++asked;
        gate.wait();
        return repository->stores().documentCache.loadDocument(bookId, repository->api(), stop);
    };
    auto make = [&] {
        return NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                         ReaderFitMode::fitPage, s);
    };
    auto first = make(), second = make();
    first->load();
    second->load();
    ASSERT_TRUE(testing::runUntil(actor, [&] { return asked == 2; }));
    release.set_value();
    ASSERT_TRUE(testing::runUntil(actor, [&] { return !first->isLoadingResources() && !second->isLoadingResources(); }));
    ASSERT_TRUE(first->doclingSearchIndex());
    EXPECT_EQ(second->doclingSearchIndex(), first->doclingSearchIndex());
    EXPECT_EQ(&second->pages(), &first->pages());
}

// The stored document is read (and parsed, and indexed) beside the page
// list, not after it: the load asks for it before the main actor has taken a
// single step of the open, and the index it builds reaches the search.
TEST_F(ReaderIndexSearchTest, TheStoredDocumentIsAskedForBesideThePageListNotAfterIt) {
    const auto book = processedBook();
    openStore(book);
    SharedDoclingResources::forgetLast();
    ReaderPageList::forgetLast();
    std::filesystem::remove(documents->bookDirectory(book.id) / DoclingSearchIndexFile::kFileName);

    std::promise<void> asked;
    auto askedFuture = asked.get_future();
    std::atomic<bool> once = false;
    auto s = services();
    auto* repository = &*content;
    s.loadDocument = [&asked, &once, repository](const std::string& bookId, std::stop_token stop) {
        if (!once.exchange(true)) asked.set_value();
        return repository->stores().documentCache.loadDocument(bookId, repository->api(), stop);
    };
    auto store = NativeReaderStore::create(book, 1, std::string("word processor"), SearchScope::all,
                                           ReaderDisplayMode::single, ReaderFitMode::fitPage, s);
    store->load();
    EXPECT_EQ(askedFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->document.get() && !store->isLoadingResources(); }));
    ASSERT_TRUE(store->doclingSearchIndex());
    EXPECT_FALSE(store->pages().empty());
    EXPECT_EQ(store->hits.get().size(), store->doclingSearchIndex()->search("word processor", SearchScope::all).size());
}

TEST_F(ReaderIndexSearchTest, StoresOfOneBookShareOneReadOfItsPageList) {
    const auto book = processedBook();
    auto first = openStore(book);
    auto second = openStore(book);
    ASSERT_FALSE(first->pages().empty());
    EXPECT_EQ(&second->pages(), &first->pages());
}

// After a restart the page list comes from what the reader kept of it, as
// long as the stored page list is the file it was kept from.
TEST_F(ReaderIndexSearchTest, ABookOpenedAfterARestartReadsTheKeptPageListWhileTheStoredOneStays) {
    const auto book = processedBook();
    const auto folder = documents->bookDirectory(book.id);
    const auto storedFile = readerContent->pagesFile(book.id);
    auto reopen = [&] { return openAfterARestart(book); };
    // Fetched from the service and stored, nothing kept; then read from the
    // stored list and kept.
    reopen();
    EXPECT_FALSE(std::filesystem::exists(folder / ReaderPageListFile::kFileName));
    // Every line given character boxes of its own, so a page read without
    // them, or with another page's, shows.
    {
        auto withBoxes = readerContent->loadPages(book.id, book.updatedAt);
        ASSERT_TRUE(withBoxes);
        double at = 0;
        for (auto& page : *withBoxes)
            for (auto& line : page.ocr.lines)
                for (const char* c : {"a", "字"}) line.characters.push_back({c, at += 0.001, 0.5, 0.01, 0.02});
        readerContent->savePages(*withBoxes, book.id, book.updatedAt);
    }
    const auto stored = reopen()->pageList()->wholePages();
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(stored, readerContent->loadPages(book.id, book.updatedAt));
    ASSERT_TRUE(std::filesystem::exists(folder / ReaderPageListFile::kFileName));

    // A kept list told apart from the stored one by one page's text.
    auto marked = stored;
    marked.front().text = "kept";
    const auto identity = currentFileIdentity(storedFile);
    ASSERT_TRUE(identity);
    ReaderPageListFile::write(folder, book.updatedAt, *identity, "version", marked, {});
    EXPECT_EQ(reopen()->pages().front().text, "kept");

    // The stored list saved again: the kept one is not read, and is made anew.
    ReaderPageListFile::write(folder, book.updatedAt, *identity, "version", marked, {});
    readerContent->savePages(stored, book.id, book.updatedAt);
    EXPECT_EQ(reopen()->pageList()->wholePages(), stored);
    const auto kept = ReaderPageListFile::read(folder, book.updatedAt, *currentFileIdentity(storedFile));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->wholePages(), stored);
    EXPECT_EQ(kept->captionFigures, BookFigureDetector::captionMatchesInPages(stored));

    // The page shown comes whole from the kept list, its characters' boxes
    // read when it is asked for: the stored page as it is.
    ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [](const ReaderPage& page) {
        return std::any_of(page.ocr.lines.begin(), page.ocr.lines.end(),
                           [](const OCRLine& line) { return !line.characters.empty(); });
    }));
    const auto nowStored = currentFileIdentity(storedFile);
    ASSERT_TRUE(nowStored);
    auto store = reopen();
    EXPECT_EQ(store->pages().size(), stored.size());
    EXPECT_EQ(store->readerPage(), stored.front());
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(*store->pageList()->page(i), stored[i]) << i;
    // Its version, worked out when first asked for, is kept with the list.
    EXPECT_EQ(store->pageList()->searchablePDFVersion(), searchablePDFVersion(stored));
    settle();
    const auto withVersion = ReaderPageListFile::read(folder, book.updatedAt, *nowStored);
    ASSERT_TRUE(withVersion);
    EXPECT_EQ(withVersion->searchablePDFVersion, searchablePDFVersion(stored));
    store.reset();

    // A kept list that doesn't read, or of another stored list: the stored
    // one is read and kept anew.
    const auto keptFile = folder / ReaderPageListFile::kFileName;
    auto good = files::readFile(keptFile);
    auto flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    auto otherFile = *nowStored;
    otherFile.inode += 1;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"damaged", flipped},
        {"of another stored list", ReaderPageListFile::encode(book.updatedAt, otherFile, "version", marked, {})},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        files::writeFileAtomically(keptFile, bytes);
        EXPECT_EQ(reopen()->pageList()->wholePages(), stored);
        const auto again = ReaderPageListFile::read(folder, book.updatedAt, *nowStored);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->wholePages(), stored);
    }

    // The stored list written in place, its size kept and its modification
    // time set back (as a copy made in place with its times kept leaves it):
    // the page shown is the stored one, not what was kept of the old one.
    ASSERT_TRUE(ReaderPageListFile::read(folder, book.updatedAt, *nowStored));
    const auto storedBytes = files::readFile(storedFile);
    // The first letter a page's or a line's text begins with.
    std::size_t letterAt = std::string::npos;
    for (auto at = storedBytes.find("\"text\":\""); at != std::string::npos && letterAt == std::string::npos;
         at = storedBytes.find("\"text\":\"", at + 1)) {
        if (std::islower(static_cast<unsigned char>(storedBytes[at + 8]))) letterAt = at + 8;
    }
    ASSERT_NE(letterAt, std::string::npos);
    struct stat before {};
    ASSERT_EQ(::stat(storedFile.c_str(), &before), 0);
    {
        std::fstream inPlace(storedFile, std::ios::in | std::ios::out | std::ios::binary);
        inPlace.seekp(static_cast<std::streamoff>(letterAt));
        inPlace.put(static_cast<char>(storedBytes[letterAt] - 'a' + 'A'));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, storedFile.c_str(), times, 0), 0);
    const auto rewritten = readerContent->loadPages(book.id, book.updatedAt);
    ASSERT_TRUE(rewritten);
    ASSERT_NE(*rewritten, stored);
    EXPECT_EQ(reopen()->pageList()->wholePages(), *rewritten);
}

// What a restart leaves: the stored files, nothing the process kept.
TEST_F(ReaderIndexSearchTest, ABookOpenedAfterARestartReadsItsStoredIndexOrBuildsAndStoresItAnew) {
    const auto book = processedBook();
    const auto indexFile = documents->bookDirectory(book.id) / DoclingSearchIndexFile::kFileName;
    auto reopen = [&] { return openAfterARestart(book); };
    std::shared_ptr<NativeReaderStore> built;
    {
        built = reopen();
        ASSERT_TRUE(built->doclingSearchIndex());
    }
    const auto digest = documents->storedDocument(book.id)->manifest.documentSha256;
    const auto items = built->doclingSearchIndex()->items();
    ASSERT_FALSE(items.empty());
    built.reset();
    ASSERT_TRUE(std::filesystem::exists(indexFile));
    EXPECT_EQ(std::filesystem::status(indexFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto good = files::readFile(indexFile);

    // One item only, so an index read from the file shows as one.
    auto planted = [&](const std::string& forDigest) {
        return DoclingSearchIndexFile::encode(forDigest, DoclingLocalSearchIndex(std::vector{items.front()}));
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    struct Case {
        const char* what;
        std::string stored;
        bool readBack;
    };
    const std::vector<Case> cases = {
        {"the stored index of its document", planted(digest), true},
        {"an index of the document before", planted(std::string(64, '0')), false},
        {"a file cut short", good.substr(0, good.size() / 3), false},
        {"a damaged file", flipped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files::writeFileAtomically(indexFile, c.stored);
        auto store = reopen();
        ASSERT_TRUE(store->doclingSearchIndex());
        EXPECT_FALSE(store->errorMessage.get());
        EXPECT_EQ(store->doclingSearchIndex()->items().size(), c.readBack ? 1u : items.size());
        // An index built anew is stored again over the file that was there.
        const auto after = DoclingSearchIndexFile::read(indexFile.parent_path(), digest);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->items().size(), c.readBack ? 1u : items.size());
    }
}

// The structure, page labels and picture regions an open takes from the
// reading copy kept beside the stored document (read without reading the
// document itself) are those the document's own bytes give, whatever that
// kept copy is: one that doesn't describe the file is made again.
TEST_F(ReaderIndexSearchTest, TheReadingCopyKeptBesideTheDocumentGivesWhatTheWholeDocumentGives) {
    // The chunked document with a structure of its own, so the copy has
    // sections and page labels to give.
    auto root = nlohmann::json::parse(
        files::readFile(std::filesystem::path(TOMELET_TEST_DATA_DIR) / "reader/multi-page-chunks.json"));
    root["body"]["meta"]["tomelet__enrichment"]["structure"] = {
        {"title", "本"},
        {"sections", nlohmann::json::array({{{"id", "c1"}, {"level", 1}, {"title", "第1章"}, {"startPage", 1}, {"endPage", 2}},
                                            {{"id", "c2"}, {"level", 1}, {"title", "第2章"}, {"startPage", 3}, {"endPage", 3}}})}};
    const testing::TemporaryDirectory scratch;
    const auto documentFile = scratch / "document.json";
    files::writeFileAtomically(documentFile, root.dump());
    testing::StoredBookSpec spec;
    spec.sourcePDF = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "docling/multi_page.pdf";
    spec.documentFile = documentFile;
    const auto book = api.fetchBook(books.store(spec).id);
    openAfterARestart(book);
    const auto stored = documents->storedDocument(book.id);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->data.file()->identity());
    const CachedDoclingDocument inMemory{stored->manifest, std::string(stored->data.view())};
    ASSERT_FALSE(inMemory.data.file()->identity());
    const auto whole = NativeReaderStore::makeDoclingResources(inMemory, book.title, book.pageCount, {}, {});
    ASSERT_TRUE(whole.structure);
    ASSERT_FALSE(whole.structure->sections.empty());

    const auto readIndex = documents->bookDirectory(book.id) / DocumentReadIndex::kFileName;
    ASSERT_TRUE(std::filesystem::exists(readIndex));
    const auto kept = files::readFile(readIndex);
    std::string flipped = kept;
    flipped[flipped.size() - 2] = static_cast<char>(flipped[flipped.size() - 2] ^ 0x01);
    struct Case {
        const char* what;
        std::optional<std::string> readIndexBytes;
    };
    const std::vector<Case> cases = {
        {"the copy kept when the document was stored", kept},
        {"no copy kept", std::nullopt},
        {"a copy damaged on disk", flipped},
        {"a copy cut short", kept.substr(0, kept.size() / 2)},
        {"the copy of another file", "{\"version\":1}\n{\"schema_name\":\"DoclingDocument\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.readIndexBytes) files::writeFileAtomically(readIndex, *c.readIndexBytes);
        else files::removeQuietly(readIndex);
        const auto store = openAfterARestart(book);
        ASSERT_TRUE(store->doclingSearchIndex());
        EXPECT_EQ(store->doclingStructure.get(), whole.structure);
        EXPECT_EQ(store->pageLabels.get(), whole.pageLabels);
        EXPECT_EQ(store->pictureRegions.get(), whole.pictureRegions);
        // The open read the copy through the read index, which now holds
        // the copy of this very file again.
        EXPECT_EQ(files::readFile(readIndex), kept);
    }
}

// After a restart the index kept for the document the stored manifest names
// answers the search while the document is still being read; an index kept
// for another document waits for the document.
TEST_F(ReaderIndexSearchTest, AfterARestartTheKeptIndexOfTheStoredDocumentAnswersBeforeTheDocumentIsRead) {
    const auto book = processedBook();
    const auto indexFile = documents->bookDirectory(book.id) / DoclingSearchIndexFile::kFileName;
    openAfterARestart(book);
    ASSERT_TRUE(std::filesystem::exists(indexFile));
    const auto digest = documents->storedDocument(book.id)->manifest.documentSha256;
    const auto items = DoclingSearchIndexFile::read(indexFile.parent_path(), digest)->items();
    const auto planted = [&](const std::string& forDigest) {
        return DoclingSearchIndexFile::encode(forDigest, DoclingLocalSearchIndex(std::vector{items.front()}));
    };
    struct Case {
        const char* what;
        std::string kept;
        bool answersEarly;
    };
    const std::vector<Case> cases = {
        {"kept for the stored document", planted(digest), true},
        {"kept for another document", planted(std::string(64, '0')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files::writeFileAtomically(indexFile, c.kept);
        SharedDoclingResources::forgetLast();
        ReaderPageList::forgetLast();
        std::promise<void> asked, release;
        auto askedFuture = asked.get_future();
        auto released = release.get_future().share();
        auto s = services();
        auto* repository = &*content;
        s.loadDocument = [&asked, released, repository](const std::string& bookId, std::stop_token stop) {
            asked.set_value();
            released.wait();
            return repository->stores().documentCache.loadDocument(bookId, repository->api(), stop);
        };
        s.storedDocumentDigest = [repository](const std::string& bookId) -> std::optional<std::string> {
            return repository->stores().documentCache.currentManifest(bookId)->documentSha256;
        };
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, s);
        store->load();
        ASSERT_EQ(askedFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // What was published before the document was asked for has arrived.
        ASSERT_TRUE(testing::runUntil(actor, [&] { return store->document.get() != nullptr; }));
        actor.runUntilIdle();
        EXPECT_EQ(store->doclingSearchIndex() != nullptr, c.answersEarly);
        if (c.answersEarly) {
            EXPECT_EQ(store->doclingSearchIndex()->items().size(), 1u);
        }
        release.set_value();
        ASSERT_TRUE(testing::runUntil(actor, [&] { return !store->isLoadingResources(); }));
        ASSERT_TRUE(store->doclingSearchIndex());
        // The document's own index in the end: the kept one when it is its.
        EXPECT_EQ(store->doclingSearchIndex()->items().size(), c.answersEarly ? 1u : items.size());
        store.reset();
        settle();
    }
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// A book whose stored pages carry OCR lines and whose processed document
// holds the enrichment's OCR of the same pages: every stored line, or all
// but those a test leaves out.
class ReaderCompleteIndexSearchTest : public testing::ReaderStoreTest {
protected:
    // A line with one box per character across its width, as recognised.
    static OCRLine ocrLine(const std::string& text, double x, double y, double width, double height) {
        auto line = testing::ocrLine(text, x, y, width, height);
        const auto characters = text::graphemes(text);
        const double step = width / static_cast<double>(characters.size());
        for (std::size_t c = 0; c < characters.size(); ++c)
            line.characters.push_back(
                OCRCharacter{std::string(characters[c]), x + step * static_cast<double>(c), y, step, height});
        return line;
    }

    static std::map<std::int64_t, std::vector<OCRLine>> lines() {
        return {{1, {ocrLine("海辺の町の暮らし", 0.1, 0.8, 0.8, 0.05), ocrLine("研究の", 0.1, 0.7, 0.8, 0.05),
                     ocrLine("文章を読む", 0.1, 0.6, 0.8, 0.05)}},
                {2, {ocrLine("ＡＢＣの川", 0.1, 0.8, 0.8, 0.05), ocrLine("abc の 海辺", 0.1, 0.7, 0.8, 0.05)}},
                {3, {ocrLine("の町の研究", 0.1, 0.8, 0.8, 0.05), ocrLine("隠れた一行", 0.1, 0.7, 0.8, 0.05)}}};
    }

    // `headings`: the section heading the document's chunks give a page.
    Book book(bool processed, const std::set<std::string>& leftOut = {},
              const std::map<std::int64_t, std::vector<OCRLine>>& all = lines(),
              const std::map<std::int64_t, std::string>& headings = {}) {
        const auto pdf = folder() / ("complete-" + std::to_string(++booksMade) + ".pdf");
        std::ofstream(pdf, std::ios::binary) << testing::tinyPdf(std::vector<testing::TinyPdfPage>(
            static_cast<std::size_t>(all.rbegin()->first), testing::TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""}));
        testing::StoredBookSpec spec;
        spec.sourcePDF = pdf;
        spec.pageLines = all;
        spec.process = false;
        if (processed) {
            nlohmann::json pages = nlohmann::json::object(), ocrPages = nlohmann::json::array();
            for (const auto& [page, pageLines] : all) {
                pages[std::to_string(page)] = {{"page_no", page}, {"size", {{"width", 200.0}, {"height", 300.0}}}};
                nlohmann::json kept = nlohmann::json::array();
                for (const auto& line : pageLines)
                    if (!leftOut.contains(line.text)) kept.push_back(line.toJSON());
                ocrPages.push_back({{"pageNumber", page}, {"lines", std::move(kept)}});
            }
            nlohmann::json chunks = nlohmann::json::array();
            for (const auto& [page, heading] : headings)
                chunks.push_back({{"heading", heading}, {"pages", {page}}, {"text", heading}});
            const nlohmann::json root{
                {"schema_name", "DoclingDocument"},
                {"version", "1.7.0"},
                {"name", "complete"},
                {"body",
                 {{"self_ref", "#/body"},
                  {"children", nlohmann::json::array()},
                  {"content_layer", "body"},
                  {"label", "unspecified"},
                  {"meta",
                   {{"tomelet__enrichment",
                     {{"apple_ocr_pages", std::move(ocrPages)}, {"semantic_chunks", std::move(chunks)}}}}}}},
                {"texts", nlohmann::json::array()},
                {"pages", std::move(pages)}};
            const auto file = folder() / ("complete-" + std::to_string(booksMade) + ".json");
            std::ofstream(file, std::ios::binary) << root.dump();
            spec.documentFile = file;
        }
        return api.fetchBook(books.store(spec).id);
    }

    // Each hit as its pages and their line texts, in the store's order.
    static std::vector<std::string> hitList(NativeReaderStore& store, const std::string& query) {
        store.query.set(query);
        store.search();
        std::vector<std::string> out;
        for (const auto& hit : store.hits.get()) {
            std::string row;
            for (const auto& f : hit.fragments) row += std::to_string(f.pageNumber) + ":" + f.lineText + ";";
            out.push_back(row);
        }
        return out;
    }
};

TEST_F(ReaderCompleteIndexSearchTest, ACompleteIndexFindsWhatTheStoredLinesGiveAndNothingWhereTheyGiveNothing) {
    auto indexed = openStore(book(true));
    ASSERT_TRUE(indexed->doclingSearchIndex());
    auto plain = openStore(book(false));
    ASSERT_FALSE(plain->doclingSearchIndex());
    struct Case {
        std::string query;
        std::size_t hits;
    };
    const std::vector<Case> cases = {
        {"の", 7},            // frequent: every occurrence, page by page
        {"隠れた一行", 1},    // rare
        {"abc", 2},           // width and case folded: ＡＢＣ and abc
        {"研究の文章", 1},    // across a line break
        {"存在しない語句", 0}, // found nowhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto fromIndex = hitList(*indexed, c.query);
        EXPECT_EQ(fromIndex.size(), c.hits);
        EXPECT_EQ(fromIndex, hitList(*plain, c.query));
    }
}

// A frequent word's hits are built as they are read, yet come in the order
// and count a search building them all gave: by first page, a one-page hit
// before one over a page break that starts on its page, even when the index
// finds the one over the break first (it lays out the body before the
// running header).
TEST_F(ReaderCompleteIndexSearchTest, HitsBuiltAsTheyAreReadKeepTheOrderAndCountOfEveryHitBuilt) {
    std::map<std::int64_t, std::vector<OCRLine>> pages;
    pages[1] = {ocrLine("本の話", 0.1, 0.92, 0.8, 0.05), ocrLine("研究の", 0.1, 0.5, 0.8, 0.05)};
    pages[2] = {ocrLine("話す人の話", 0.1, 0.8, 0.8, 0.05)};
    for (std::int64_t page = 3; page <= 30; ++page)
        pages[page] = {ocrLine("の話との話", 0.1, 0.7, 0.8, 0.05), ocrLine("隠れた一行", 0.1, 0.6, 0.8, 0.05)};
    auto indexed = openStore(book(true, {}, pages));
    ASSERT_TRUE(indexed->doclingSearchIndex());
    auto plain = openStore(book(false, {}, pages));
    ASSERT_FALSE(plain->doclingSearchIndex());

    indexed->query.set("の話");
    indexed->search();
    const auto& list = indexed->hits.get();
    ASSERT_EQ(list.size(), 3u + 28u * 2u);
    // Only what the search shows is built: the current hit.
    EXPECT_LE(list.builtCount(), 1u);
    // Read from the last to the first, they are what reading them in order gives.
    std::vector<std::string> backwards(list.size());
    for (std::size_t i = list.size(); i-- > 0;) {
        std::string row;
        for (const auto& f : list[i].fragments) row += std::to_string(f.pageNumber) + ":" + f.lineText + ";";
        backwards[i] = row;
    }
    EXPECT_EQ(backwards, hitList(*indexed, "の話"));
    const std::vector<std::string> firstThree(backwards.begin(), backwards.begin() + 3);
    EXPECT_EQ(firstThree, (std::vector<std::string>{"1:本の話;", "1:研究の;2:話す人の話;", "2:話す人の話;"}));

    // (Hits of one page in the header and the body tie; the index and the
    // stored lines find them in their own orders, so a word in both is left out.)
    for (const auto& query : {"の話", "話", "隠れた一行", "存在しない語句"}) {
        SCOPED_TRACE(query);
        const auto fromIndex = hitList(*indexed, query);
        EXPECT_EQ(fromIndex, hitList(*plain, query));
        // Every hit as one built eagerly would be, in the order of a stable sort.
        const auto& hits = indexed->hits.get();
        for (std::size_t i = 1; i < hits.size(); ++i)
            EXPECT_FALSE(NativeSearchHit::sortsBefore(hits[i], hits[i - 1], false)) << i;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            const auto pages = hits.pages(i);
            EXPECT_EQ(pages.first, hits[i].fragments.front().pageNumber);
            EXPECT_EQ(pages.last, hits[i].fragments.back().pageNumber);
        }
    }
}

// A hit's row marks the hit itself, though the index gives it its section's
// heading first: on the text book's page 5 the chapter heading holds the word
// again, and every row of the page marked the heading's occurrence.
TEST_F(ReaderCompleteIndexSearchTest, EachRowMarksItsOwnHitThoughItsTextBeginsWithTheHeading) {
    std::map<std::int64_t, std::vector<OCRLine>> pages;
    for (auto& page : testing::recognizedTextBookPages()) pages[page.pageNumber] = page.ocr.lines;
    auto store = openStore(book(true, {}, pages, {{5, "第2章 水と田んぼ"}}));
    ASSERT_TRUE(store->doclingSearchIndex());
    store->query.set("田んぼ");
    store->search();
    // Each row of page 5 as what follows its mark, up to six characters.
    std::vector<std::string> after;
    for (const auto& group : store->searchResultGroups()) {
        for (const auto& row : group.rows) {
            if (row.pageNumber != 5) continue;
            EXPECT_EQ(row.snippet.match, "田んぼ");
            const auto characters = text::graphemes(row.snippet.trailing);
            std::string start;
            for (std::size_t i = 0; i < std::min<std::size_t>(characters.size(), 6); ++i) start += characters[i];
            after.push_back(start);
        }
    }
    EXPECT_EQ(after, (std::vector<std::string>{"", "に入ります。", "は米をつくる"}));
}

// Each page draws its hits when it is read: the shown page at once, the
// others only when they are shown, every hit of a page in hit order with the
// current one solid; a step moves the solid box, a cleared query leaves
// nothing to draw.
TEST_F(ReaderCompleteIndexSearchTest, APageDrawsItsHitsWhenItIsReadAndOnlyThen) {
    std::map<std::int64_t, std::vector<OCRLine>> pages;
    for (std::int64_t page = 1; page <= 12; ++page)
        pages[page] = {ocrLine("の町の研究", 0.1, 0.7, 0.8, 0.05), ocrLine("文章を読む", 0.1, 0.6, 0.8, 0.05)};
    auto store = openStore(book(true, {}, pages));
    ASSERT_TRUE(store->doclingSearchIndex());
    store->query.set("の");
    store->search();
    const auto& list = store->hits.get();
    ASSERT_EQ(list.size(), 24u);
    const auto& document = *store->document.get();

    // Page 9 is not shown: it holds nothing drawn and builds nothing until read.
    const auto far = document.page(8);
    EXPECT_TRUE(far->hasPendingAnnotations());
    EXPECT_LE(list.builtCount(), 2u);
    const auto drawnOn = [&](int pageIndex) {
        const auto& annotations = document.page(pageIndex)->annotations();
        std::vector<std::pair<std::int64_t, double>> drawn;  // hit, border width
        for (const auto& [hit, annotation] : store->searchHighlightAnnotations()) {
            if (std::find(annotations.begin(), annotations.end(), annotation) != annotations.end())
                drawn.emplace_back(hit, annotation->borderWidth);
        }
        return drawn;
    };
    using Drawn = std::vector<std::pair<std::int64_t, double>>;
    EXPECT_EQ(drawnOn(0), (Drawn{{0, 2.5}, {1, 1.0}}));
    EXPECT_EQ(drawnOn(8), (Drawn{{16, 1.0}, {17, 1.0}}));
    EXPECT_FALSE(far->hasPendingAnnotations());
    // Every page read: one box per hit, each hit on its own page.
    EXPECT_EQ(store->searchHighlightAnnotations().size(), 24u);
    EXPECT_EQ(list.builtCount(), 24u);

    store->nextHit();
    store->updateSearchHighlights();  // as the window does when the current hit changes
    EXPECT_EQ(drawnOn(0), (Drawn{{0, 1.0}, {1, 2.5}}));
    EXPECT_EQ(drawnOn(8), (Drawn{{16, 1.0}, {17, 1.0}}));

    store->selectHit(17);
    store->updateSearchHighlights();
    EXPECT_EQ(store->currentPage.get(), 9);
    EXPECT_EQ(drawnOn(8), (Drawn{{16, 1.0}, {17, 2.5}}));

    store->query.set("");
    store->resetSearchIfQueryEmpty();
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(document.page(i)->hasPendingAnnotations()) << i;
        EXPECT_TRUE(drawnOn(i).empty()) << i;
    }
}

// The results list's rows, kept between steps, mark the current hit and are
// made anew when the hits or the page labels change.
TEST_F(ReaderCompleteIndexSearchTest, TheResultRowsFollowTheCurrentHitTheSearchAndThePageLabels) {
    auto store = openStore(book(true));
    const auto rows = [&] {
        std::vector<std::string> out;
        for (const auto& group : store->searchResultGroups()) {
            for (const auto& row : group.rows)
                out.push_back(std::to_string(row.hitIndex) + (row.isCurrent ? "*" : "") + " " + row.pageText() + " " +
                              row.snippet.match);
        }
        return out;
    };
    store->query.set("研究");
    store->search();
    EXPECT_EQ(rows(), (std::vector<std::string>{"0* 1ページ 研究", "1 3ページ 研究"}));
    store->selectHit(1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"0 1ページ 研究", "1* 3ページ 研究"}));
    store->pageLabels.set(ReaderPageLabels{{{3, "iii"}}});
    EXPECT_EQ(rows(), (std::vector<std::string>{"0 1ページ 研究", "1* 3ページ · 印刷iii 研究"}));
    store->query.set("海辺");
    store->search();
    EXPECT_EQ(rows(), (std::vector<std::string>{"0* 1ページ 海辺", "1 2ページ 海辺"}));
    store->query.set("");
    store->resetSearchIfQueryEmpty();
    EXPECT_TRUE(rows().empty());
}

// A search opened at a page makes current the first hit with a part on it,
// a hit over the page break into it included.
TEST_F(ReaderCompleteIndexSearchTest, ASearchAtAPageMakesItsFirstHitCurrentThoughItStartsBefore) {
    std::map<std::int64_t, std::vector<OCRLine>> pages;
    pages[1] = {ocrLine("吾輩は猫", 0.1, 0.5, 0.8, 0.05)};
    pages[2] = {ocrLine("である猫である", 0.1, 0.5, 0.8, 0.05)};
    pages[3] = {ocrLine("猫である", 0.1, 0.5, 0.8, 0.05)};
    auto store = openStore(book(true, {}, pages));
    ASSERT_TRUE(store->doclingSearchIndex());
    store->query.set("猫である");
    for (const auto& [page, current] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {2, 0}, {3, 2}}) {
        SCOPED_TRACE(page);
        store->search(page);
        ASSERT_EQ(store->hits.get().size(), 3u);
        EXPECT_EQ(store->currentHitIndex.get(), current);
        EXPECT_EQ(store->currentPage.get(), page);
    }
}

TEST_F(ReaderCompleteIndexSearchTest, AnIndexLackingAStoredLineStillFindsItInTheStoredLines) {
    auto store = openStore(book(true, {"隠れた一行"}));
    ASSERT_TRUE(store->doclingSearchIndex());
    EXPECT_EQ(hitList(*store, "隠れた一行"), (std::vector<std::string>{"3:隠れた一行;"}));
    EXPECT_EQ(store->currentPage.get(), 3);
}

TEST_F(ReaderCompleteIndexSearchTest, AnIndexCoversTheStoredLinesOnlyWithEveryLineOnItsPage) {
    std::vector<DoclingSearchItem> items;
    for (const auto& [text, page] : std::vector<std::pair<std::string, std::int64_t>>{
             {"海辺の町の暮らし", 1}, {"研究の", 1}, {"研究の", 2}}) {
        DoclingSearchItem item;
        item.ordinal = static_cast<std::int64_t>(items.size());
        item.text = text;
        item.pageNumber = page;
        item.rect = {0.1, 0.5, 0.8, 0.05};
        items.push_back(std::move(item));
    }
    const DoclingLocalSearchIndex index(std::move(items));
    struct Case {
        std::map<std::int64_t, std::vector<OCRLine>> stored;
        bool covered;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{{1, {ocrLine("海辺の町の暮らし", 0, 0, 1, 1), ocrLine("研究の", 0, 0, 1, 1)}}}, true},
        {{{1, {ocrLine("研究の", 0, 0, 1, 1), ocrLine(" ", 0, 0, 1, 1)}}, {2, {}}}, true},  // blank lines need nothing
        {{{1, {ocrLine("研究の", 0, 0, 1, 1), ocrLine("研究の", 0, 0, 1, 1)}}}, false},     // one item, two lines
        {{{3, {ocrLine("研究の", 0, 0, 1, 1)}}}, false},                                    // on another page
        {{{1, {ocrLine("研究", 0, 0, 1, 1)}}}, false},                                      // another text
        // In another order than the items': told apart as well.
        {{{1, {ocrLine("研究の", 0, 0, 1, 1), ocrLine("海辺の町の暮らし", 0, 0, 1, 1)}}, {2, {ocrLine("研究の", 0, 0, 1, 1)}}},
         true},
        {{{1, {ocrLine("研究の", 0, 0, 1, 1), ocrLine("海辺の町の暮らし", 0, 0, 1, 1), ocrLine("研究の", 0, 0, 1, 1)}}},
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NativeReaderStore::indexCoversLines(index, cases[i].stored), cases[i].covered);
        // The same lines as stored pages, and a later page of one number that counts for nothing.
        std::vector<ReaderPage> pages;
        for (const auto& [number, lines] : cases[i].stored) {
            pages.emplace_back().pageNumber = number;
            pages.back().ocr.lines = lines;
        }
        pages.emplace_back().pageNumber = 1;
        pages.back().ocr.lines = {ocrLine("どこにもない行", 0, 0, 1, 1)};
        EXPECT_EQ(NativeReaderStore::indexCoversLines(index, pages), cases[i].covered && cases[i].stored.contains(1));
    }
}

} // namespace
} // namespace tomelet
