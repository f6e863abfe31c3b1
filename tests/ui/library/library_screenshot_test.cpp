// PNGs of the library window for review by eye, light and dark: the grid,
// the list, the empty library, the series sheet and the search results.
// Written only when TOMELET_SCREENSHOT_DIR is set (the ui_library_screenshots
// target); otherwise the views are still built and laid out.
#include "library_test_support.h"
#include "queue_store_fixture.h"

#include "library/figure_description_queue.h"
#include "ui/library/library_shelf_view.h"
#include "ui/library/library_onboarding_view.h"
#include "ui/library/library_toolbar.h"
#include "ui/library/library_view.h"
#include "ui/library/processing_failure_review.h"
#include "ui/library/processing_queue_view.h"
#include "ui/library/series_detail_sheet.h"

#include <QApplication>
#include <QMenu>
#include <QToolButton>
#include <QPalette>
#include <QStyle>

namespace tomelet {
namespace {

using namespace tomelet::testing;
using namespace std::chrono_literals;

// Walks one library view through a fixed sequence of states, first light and then dark, and saves
// an image of each. shoot sets the palette and appearance, builds the store, queue, search model
// and view anew, then writes states straight into them and lets the events run before it saves.
// The states share that one view, so what a step sets has to be undone or overwritten before it
// can show in a later image. Nothing is asserted: a panel, sheet or review that is missing is
// passed over by its null check.
QPalette windowPalette(bool dark) {
    if (!dark) return QApplication::style()->standardPalette();
    QPalette palette;
    const QColor window(30, 27, 25), base(22, 20, 19), text(236, 232, 228), button(48, 44, 41);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 146, 142));
    palette.setColor(QPalette::Highlight, QColor(242, 140, 78));
    palette.setColor(QPalette::HighlightedText, base);
    palette.setColor(QPalette::ToolTipBase, button);
    palette.setColor(QPalette::ToolTipText, text);
    return palette;
}

class LibraryScreenshotTest : public QueueStoreTest {
protected:
    // Returns ten books with the same values on each call, so separate calls in shoot agree on ids
    // and titles. The special cases below are set by index, so moving a title in the list moves
    // its status, cover or series to another book.
    std::vector<Book> sampleShelf() {
        const std::vector<std::pair<std::string, std::string>> titles{
            {"k1", "川のある風景"}, {"k2", "The Art of Computer Programming, Volume 1"}, {"k3", "夜明け前"},
            {"k4", "銀河鉄道の夜"}, {"k5", "吾輩は猫である"}, {"k6", "草枕"}, {"k7", "Pride and Prejudice"},
            {"abc", "こころ"}, {"a", "羅生門"}, {"本", "雪国"}};
        std::vector<Book> out;
        int i = 0;
        for (const auto& [id, title] : titles) {
            // Indexes 0, 3, 6 and 9 get the first author, the other six the second.
            Book b = shelfBook(id, title, {i % 3 == 0 ? "夏目漱石" : "Jane Austen"});
            // The year falls from 3000 to 2991 along the list, so newest first is the order
            // written above.
            b.createdAt = std::to_string(3000 - i) + "-01-01T00:00:00Z";
            b.pageCount = 100 + i * 17;
            out.push_back(b);
            ++i;
        }
        // The test cover loader serves paths that begin with "/covers/ok"; the other nine books
        // are given no cover path.
        out[1].coverUrl = "/covers/ok-k2";
        // Indexes 0 and 6 have a number and a time but no status; index 2 is the reverse, finished
        // without a number.
        out[0].reading = BookReadingRecord{42, "2026-03-01T10:00:00Z", std::nullopt, std::nullopt};
        out[6].reading = BookReadingRecord{8, "2026-02-01T10:00:00Z", std::nullopt, std::nullopt};
        out[2].reading = BookReadingRecord{std::nullopt, std::nullopt, BookReadingRecord::Status::finished,
                                           "2026-01-01T10:00:00Z"};
        out[3].status = "processing";
        out[4].status = "failed";
        // Volume 2 comes before volume 1 on the shelf, so the series sheet shows whether it sorts
        // by volume.
        out[5].seriesId = out[8].seriesId = "s1";
        out[5].seriesTitle = out[8].seriesTitle = "短編集";
        out[5].seriesVolume = 2;
        out[8].seriesVolume = 1;
        return out;
    }

    // The order of the locals matters: the view holds pointers to the search model, the figure
    // queue and the actor, and locals are destroyed in reverse, so the view goes before what it
    // uses. The palette and appearance are set before the view is built.
    void shoot(bool dark) {
        QApplication::setPalette(windowPalette(dark));
        LibraryAppearanceScope appearance(dark);
        TestCoverLoading covers(actor);
        auto store = makeStore();
        LibraryTextSearchModel::Dependencies searchDeps;
        // Answers with an empty response, so no real search runs; the results image gets its
        // groups from a phase written by hand.
        searchDeps.search = [](const std::string&, std::stop_token) { return LibraryTextSearchResponse{}; };
        searchDeps.documentCache = &documents;
        searchDeps.mainActor = &actor;
        LibraryTextSearchModel textSearch(std::move(searchDeps));
        FigureDescriptionQueue figures(FigureDescriptionQueue::Dependencies{&actor, repository.get(), nullptr,
                                                                            &activityLog, nullptr, nullptr});
        LibraryView::Dependencies deps;
        deps.figureQueue = &figures;
        // A file for each appearance, so the dark run does not start from the layout or other
        // settings the light run saved.
        deps.model.settings = std::make_shared<Settings>(stores / (dark ? "dark.json" : "light.json"));
        deps.model.mainActor = &actor;
        deps.model.textSearch = &textSearch;
        const std::string suffix = dark ? "-dark" : "-light";
        LibraryView view(*store, std::move(deps));
        view.resize(1040, 820);

        // The empty library first, with a sample to offer.
        store->librarySamples = std::vector<LibrarySample>{{"k", "ja", "見本", {}, "available", std::nullopt}};
        view.show();
        // A condition that already holds gives one pass: the actor's waiting work, then Qt's
        // events.
        settle(actor, [] { return true; });
        view.shelf().refreshNow();
        processQtEvents();
        saveScreenshot(view, "library-empty" + suffix);

        // The sample installed and alone on the shelf: the first-run card.
        store->books = std::vector<Book>{sampleShelf()[0]};
        // The sample carries the id of the book just put on the shelf, which is what brings up the
        // card.
        store->librarySamples = std::vector<LibrarySample>{
            {"k", "ja", sampleShelf()[0].title, {}, "installed", sampleShelf()[0].id}};
        settle(actor, [] { return true; });
        view.shelf().refreshNow();
        // Keeps the actor and Qt's events running for 400 ms so the card can finish fading in. A
        // plain sleep would hold up the timers that drive it.
        const auto faded = std::chrono::steady_clock::now() + 400ms;
        settle(actor, [&] { return std::chrono::steady_clock::now() > faded; });
        saveScreenshot(view, "library-onboarding" + suffix);
        store->librarySamples = std::vector<LibrarySample>{};
        // The same wait for the card to leave, since later images show this window again.
        const auto gone = std::chrono::steady_clock::now() + 400ms;
        settle(actor, [&] { return std::chrono::steady_clock::now() > gone; });

        // The toolbar's menus and the queue panel, empty then busy.
        for (auto* menu : {view.toolbar().viewOptionsMenu(), view.toolbar().accountMenu()}) {
            // popup returns at once, where exec would block the test in the menu's own event loop.
            menu->popup(QPoint(0, 0));
            processQtEvents();
            saveScreenshot(*menu, std::string(menu == view.toolbar().accountMenu() ? "library-account-menu"
                                                                                  : "library-view-options") + suffix);
            menu->hide();
        }
        view.model().showingImportQueue = true;
        processQtEvents();
        if (auto* panel = view.toolbar().queueView()) saveScreenshot(*panel, "library-queue-empty" + suffix);
        view.model().showingImportQueue = false;
        // Paused first, so the queued job assigned below is not started while the images are
        // taken.
        store->isImportQueuePaused = true;
        auto running = item(ImportQueueItemState::processing, ProcessingQueueItemKind::importPDF, std::nullopt, "海辺の町.pdf");
        // Agrees with the message: 48 of 120 pages is 0.4.
        running.progress = 0.4;
        running.message = "ページを読み取り中（48 / 120）";
        // A failed import that still names a book is the case that waits for its data to be
        // deleted.
        auto failed = item(ImportQueueItemState::failed, ProcessingQueueItemKind::importPDF, "b-gone", "中止した本.pdf");
        failed.message = "中止したデータを削除できませんでした";
        auto done = item(ImportQueueItemState::completed, ProcessingQueueItemKind::reprocessBook, std::nullopt, "短編集");
        done.message = "完了";
        store->importQueue = {running, item(ImportQueueItemState::queued), failed, done,
                              item(ImportQueueItemState::needsReview)};
        figures.items = {FigureDescriptionQueue::Item{"f1", "図表の本", 4, false, FigureDescriptionQueue::State::processing()},
                         FigureDescriptionQueue::Item{"f2", "古い図鑑", 2, false,
                                                      FigureDescriptionQueue::State::failed("図表を解析できませんでした")}};
        view.model().showingImportQueue = true;
        processQtEvents();
        if (auto* panel = view.toolbar().queueView()) saveScreenshot(*panel, "library-queue-busy" + suffix);
        view.model().showingImportQueue = false;
        processQtEvents();
        // Taken with the panel closed but both queues still full, so the status area has something
        // to report.
        saveScreenshot(view, "library-status-area" + suffix);
        // The queues are emptied before the pause is lifted; the other way round, the queued job
        // could start.
        store->importQueue = std::vector<ImportQueueItem>{};
        figures.items = std::vector<FigureDescriptionQueue::Item>{};
        store->isImportQueuePaused = false;

        // The review of a book whose processing left issues.
        Book reviewed = sampleShelf()[1];
        auto issue = [](const char* id, const char* stage, bool retry, bool exclude) {
            return JSONValue(JSONValue::Object{{"id", id}, {"stage", stage}, {"stageLabel", ""}, {"target", ""},
                                               {"message", ""}, {"canRetry", retry}, {"canExclude", exclude},
                                               {"occurredAt", "2026-01-01T00:00:00Z"}});
        };
        // The first issue can be excluded but not retried, the second retried but not excluded, so
        // the review shows both cases.
        reviewed.metadata["processingIssues"] = JSONValue(
            JSONValue::Array{issue("i1", "figure-description", false, true), issue("i2", "page-layout", true, false)});
        store->processingReviewBook = reviewed;
        processQtEvents();
        if (auto* review = view.failureReview()) {
            // The smallest size the review allows, where its contents have the least room.
            review->resize(review->minimumSize());
            processQtEvents();
            saveScreenshot(*review, "library-failure-review" + suffix);
        }
        store->processingReviewBook = std::nullopt;
        store->books = std::vector<Book>{};
        processQtEvents();

        auto shelf = sampleShelf();
        store->books = shelf;
        store->refreshReadingSummaries();
        // Two of the ten books count as available locally, so the offline list below has both
        // kinds to tell apart.
        store->locallyAvailableBookIDs = std::set<std::string>{"k1", "k3"};
        settle(actor, [&] { return true; });
        view.shelf().refreshNow();
        // Long enough for the cover image to arrive.
        const auto until = std::chrono::steady_clock::now() + 500ms;
        settle(actor, [&] { return std::chrono::steady_clock::now() > until; });
        saveScreenshot(view, "library-grid" + suffix);

        view.model().setLayout(LibraryLayout::list);
        store->isShowingOfflineLibrary = true;
        view.shelf().refreshNow();
        settle(actor, [&] { return true; });
        saveScreenshot(view, "library-list" + suffix);
        // Flag and layout both go back, so the sheet and search images start from the online grid.
        store->isShowingOfflineLibrary = false;
        view.model().setLayout(LibraryLayout::grid);

        view.model().selectedSeries = SeriesSheetSelection{"s1"};
        settle(actor, [&] { return true; });
        if (auto* sheet = view.seriesSheet()) saveScreenshot(*sheet, "library-series-sheet" + suffix);
        view.model().selectedSeries = std::nullopt;

        view.model().searchText = "風景";
        LibraryTextSearchResult result{"風景", LibraryTextSearchSource::hybrid(), {}};
        // Four passages of one book: two name the matched word, and two have none, as when a
        // passage is found by meaning alone.
        result.groups.push_back({shelf[0],
                                 {{"k1", 12, "…窓の外に広がる川のある風景を、彼は長いあいだ見つめていた。", std::string("風景")},
                                  {"k1", 31, "風景画の話になると、祖父はいつも同じ画家の名前を出した。", std::string("風景")},
                                  {"k1", 44, "意味の近さだけで見つかった一節。", std::nullopt},
                                  {"k1", 80, "x", std::nullopt}}});
        result.groups.push_back({shelf[2], {{"k3", 7, "山の風景が続く。", std::string("風景")}}});
        textSearch.phase = LibraryTextSearchPhase::finished(result);
        view.shelf().refreshNow();
        settle(actor, [&] { return true; });
        saveScreenshot(view, "library-search" + suffix);
        view.hide();
        // The palette belongs to the whole application and outlives this function, so the light
        // one is put back for whatever runs next.
        QApplication::setPalette(windowPalette(false));
    }
};

TEST_F(LibraryScreenshotTest, ScreenshotsOfTheLibraryWindow) {
    shoot(false);
    shoot(true);
}

} // namespace
} // namespace tomelet
