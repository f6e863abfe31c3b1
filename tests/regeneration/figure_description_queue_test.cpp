// The figure description queue on a manual main actor, saving to the
// development backend through the real document processor, with a figure
// analyzer that answers from a script.
#include "library/figure_description_queue.h"

#include "embeddings/docling_document_cache.h"
#include "diagnostics/user_facing_message.h"
#include "model/tomelet_error.h"
#include "offline/figure_image_cache.h"
#include "offline/reader_content_cache.h"
#include "offline/searchable_pdf_cache.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"

#include "stored_book_fixture.h"

#include <mutex>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Queue = FigureDescriptionQueue;
using Kind = Queue::State::Kind;

// The visible texts are derived from the id, so "a" gives the title 図a. Figures in one test can
// thus be told apart by their id alone.
FigureAnalysisCandidate candidate(const std::string& id, std::int64_t page = 4) {
    FigureAnalysisCandidate c;
    c.figure.id = id;
    c.figure.pageNumber = page;
    c.figure.kind = "図";
    c.figure.number = id;
    c.figure.title = "図" + id;
    c.figure.caption = "説明" + id;
    c.figure.crop = {0.1, 0.2, 0.5, 0.4};
    return c;
}

// Describes every candidate (and `extraFigures` more), each with an image
// in a folder of its own.
class QueueScriptedFigures final : public FigureDescriptionAnalyzing {
public:
    // Makes the analysis return more figures than it was asked for, which a refinement of a single
    // figure must reject.
    int extraFigures = 0;
    // Guards the folder list, because two jobs can be in analyze on different threads at once.
    std::mutex mutex;
    std::vector<fs::path> folders;

    FigureDescriptionAnalysis analyze(const std::string&, const std::vector<FigureAnalysisCandidate>& candidates, bool,
                                      std::stop_token) override {
        FigureDescriptionAnalysis analysis;
        // The random part keeps jobs that run at once out of each other's folders. The folder is
        // not removed here: it goes to the caller with the result, and the tests check that it is
        // gone afterwards.
        analysis.temporaryDirectory = files::temporaryDirectory() / ("scripted-figures-" + makeUUID());
        files::createDirectories(analysis.temporaryDirectory);
        {
            // The lock covers only the shared list; everything else in this method is local to the
            // call.
            std::lock_guard lock(mutex);
            folders.push_back(analysis.temporaryDirectory);
        }
        auto all = candidates;
        for (int n = 0; n < extraFigures; ++n) all.push_back(candidate("extra" + std::to_string(n)));
        for (const auto& c : all) {
            auto upsert = BookFigureUpsert::fromFigure(c.figure, "detected");
            upsert.description = "説明";
            analysis.figures.push_back(upsert);
            const fs::path image = analysis.temporaryDirectory / (c.figure.id + ".webp");
            // A few bytes laid out like the start of a WebP file, with RIFF at the front and WEBP
            // at offset 8. There is no picture data in it.
            files::writeFileAtomically(image, "RIFF....WEBP " + c.figure.id);
            analysis.images.push_back(FigureImageArtifact{c.figure.id, image, 20, 10});
        }
        return analysis;
    }
};

class FigureDescriptionQueueTest : public testing::StoredBookTest {
protected:
    void SetUp() override {
        StoredBookTest::SetUp();
        // The repository is built over the fixture's own caches, so a test can look into the same
        // stores that the queue's work changes.
        repository = std::make_unique<TomeletContentRepository>(
            *api, TomeletContentRepository::Stores{*cache, documents, figureImages, searchable, readerContent});
        // The queue gets plain pointers to the main actor, the repository and the notification
        // center, so these must outlive it.
        queue = std::make_unique<Queue>(
            Queue::Dependencies{&mainActor, repository.get(), &notifications, nullptr, analyzer, docling});
        // The payload is the book id as a std::string; std::any_cast throws if it holds another
        // type.
        subscription = notifications.subscribe(Queue::kDidChangeNotification, [this](const std::any& payload) {
            posted.push_back(std::any_cast<std::string>(payload));
        });
    }
    void TearDown() override {
        // The queue goes first, while the repository and whatever the base class takes down are
        // still there for it to use.
        queue.reset();
        StoredBookTest::TearDown();
    }
    // The main actor is manual, so work queued on it moves on only while this loop runs it. The
    // short sleep leaves time to the worker threads, and the deadline turns a stuck job into a
    // failed test and not an endless one.
    void finishQueue() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (queue->isRunning() && std::chrono::steady_clock::now() < deadline) {
            mainActor.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Runs what may still be waiting on the main actor when the loop ends, such as late
        // notifications.
        mainActor.runUntilIdle();
        // This ends only the helper. The calling test goes on with its own checks after the
        // failure is recorded.
        ASSERT_FALSE(queue->isRunning());
    }
    std::vector<std::string> storedFigureIds() {
        std::vector<std::string> ids;
        const auto enrichment = storedEnrichment();
        for (const auto& f : enrichment.at("figures")) ids.push_back(f.at("id"));
        return ids;
    }
    int cachedImages() const {
        int n = 0;
        // Iterating over a folder that does not exist would throw, so a cache that was never
        // written counts as zero images.
        if (!fs::exists(figureImages.rootURL())) return 0;
        for (const auto& entry : fs::recursive_directory_iterator(figureImages.rootURL())) n += entry.is_regular_file();
        return n;
    }
    // Reads the list without the lock, so it may be called only after the jobs have ended.
    void expectAnalysisFoldersGone() {
        for (const auto& f : analyzer->folders) EXPECT_FALSE(fs::exists(f)) << f;
    }

    // The member initializers below already call this, before SetUp runs, so the base class must
    // have set its folder by the end of its constructor.
    fs::path stores() const { return folder / "stores"; }
    DoclingDocumentCache documents{stores() / "DoclingDocument"};
    FigureImageCache figureImages{stores() / "FigureImages"};
    SearchablePDFCache searchable{stores() / "SearchablePDF"};
    ReaderContentCache readerContent{stores() / "ReaderContent"};
    std::unique_ptr<TomeletContentRepository> repository;
    // Declared before the queue and the subscription, so it is destroyed after both of them.
    NotificationCenter notifications{&mainActor};
    std::shared_ptr<QueueScriptedFigures> analyzer = std::make_shared<QueueScriptedFigures>();
    std::unique_ptr<Queue> queue;
    Connection subscription;
    std::vector<std::string> posted;
};

TEST(FigureDescriptionQueueItem, StatusTextsFollowStateAndCount) {
    struct Case {
        Queue::State state;
        std::int64_t count;
        std::string text;
    };
    // While processing, one figure has a wording of its own, 調整中, and several use 処理中. The queued
    // text ignores the count, and a failed item shows its own message even with a count of 3.
    for (const auto& c : {Case{Queue::State::queued(), 1, "図表の切り抜き・解説を待機中"},
                          Case{Queue::State::queued(), 12, "図表の切り抜き・解説を待機中"},
                          Case{Queue::State::processing(), 1, "図表1件を調整中"},
                          Case{Queue::State::processing(), 12, "図表12件を処理中"},
                          Case{Queue::State::completed(), 1, "図表1件の処理が完了"},
                          Case{Queue::State::completed(), 12, "図表12件の処理が完了"},
                          Case{Queue::State::failed("だめでした"), 3, "だめでした"}}) {
        EXPECT_EQ((Queue::Item{"b", "t", c.count, false, c.state}.statusText()), c.text);
    }
}

// An empty list and a book already queued change nothing; a whole-book job
// runs, saves exactly its figures and completes; queued again it replaces
// its row in place and posts the notification each time.
TEST_F(FigureDescriptionQueueTest, WholeBookJobsRunInOrderAndKeepTheirRows) {
    queue->enqueueBook(book.id, book.title, {});
    EXPECT_TRUE(queue->items->empty());
    EXPECT_EQ(queue->state(book.id), std::nullopt);

    queue->enqueueBook(book.id, book.title, {candidate("a"), candidate("b")});
    queue->enqueueBook("other", "他の本", {candidate("x")});
    // The book still has a waiting row, so this call is dropped whole. The row keeps its two
    // candidates, and "c" must not turn up among the stored figures.
    queue->enqueueBook(book.id, book.title, {candidate("c")});
    ASSERT_EQ(queue->items->size(), 2u);
    EXPECT_EQ(queue->items->at(0).candidateCount, 2);
    EXPECT_EQ(queue->unfinishedItemCount(), 2);
    finishQueue();

    EXPECT_EQ(queue->state(book.id), Queue::State::completed());
    // The failure stays with this one row; the job for the real book completes all the same.
    EXPECT_EQ(queue->state("other")->kind, Kind::failed) << "no such book on the backend";
    EXPECT_EQ(storedFigureIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue->unfinishedItemCount(), 0);
    expectAnalysisFoldersGone();
    EXPECT_NE(std::find(posted.begin(), posted.end(), book.id), posted.end());

    // Drops what the first round posted, so the check further down sees only the notifications for
    // the second enqueue.
    posted.clear();
    // A finished row does not block its book. The new job takes over the row at index 0, and its
    // count goes from 2 to 1.
    queue->enqueueBook(book.id, book.title, {candidate("c")});
    mainActor.runUntilIdle();
    ASSERT_EQ(queue->items->size(), 2u);
    EXPECT_EQ(queue->items->at(0).bookId, book.id);
    EXPECT_EQ(queue->items->at(0).candidateCount, 1);
    EXPECT_FALSE(posted.empty());
    finishQueue();
    // A whole-book job replaces the stored figures and does not add to them, so "a" and "b" are
    // gone.
    EXPECT_EQ(storedFigureIds(), (std::vector<std::string>{"c"}));

    // One row is completed and the other failed. Both count as finished, so the list and the
    // states end up empty.
    queue->clearFinished();
    EXPECT_TRUE(queue->items->empty());
    EXPECT_TRUE(queue->states->empty());
}

// A refinement whose analysis brings two figures fails before any upload.
TEST_F(FigureDescriptionQueueTest, ARefinementWithTwoFiguresFailsBeforeUploading) {
    // One candidate and one extra figure make two results where a refinement needs exactly one.
    analyzer->extraFigures = 1;
    EXPECT_TRUE(queue->enqueueFigureRefinement(book.id, book.title, candidate("a")));
    // Returns false because the first request for this book is still waiting; nothing has run in
    // between.
    EXPECT_FALSE(queue->enqueueFigureRefinement(book.id, book.title, candidate("a")));
    finishQueue();
    const auto state = queue->state(book.id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, Kind::failed);
    EXPECT_EQ(state->failureText, userFacingMessage(TomeletError::invalidFigureDescriptions(), ""));
    for (const auto& request : bookRequests()) EXPECT_NE(request, "figure-images");
    expectAnalysisFoldersGone();
}

// A refinement refused because the document changed fails, drops the
// book's figure images and fetches the current document.
TEST_F(FigureDescriptionQueueTest, ARefinementOnAChangedDocumentFailsAndRefreshesTheDocument) {
    // The backend answers every figure PUT for this book with a 409, which the job must report as
    // a document conflict.
    backend().addFault({{"method", "PUT"}, {"pathPrefix", "/books/" + book.id + "/figures/"}, {"status", 409},
                        {"body", R"({"error":"document changed"})"}});
    // Puts one image into the cache beforehand, as there would otherwise be nothing to see
    // disappear.
    figureImages.imageData(book.id, "old", std::string(64, 'a'), [&] {
        files::writeFileAtomically(folder / "old.webp", "RIFF old");
        return folder / "old.webp";
    });
    // Without this check, the zero expected at the end could simply mean that the image was never
    // cached.
    ASSERT_GT(cachedImages(), 0);
    EXPECT_TRUE(queue->enqueueFigureRefinement(book.id, book.title, candidate("a")));
    finishQueue();
    EXPECT_EQ(queue->state(book.id)->kind, Kind::failed);
    EXPECT_EQ(queue->state(book.id)->failureText, userFacingMessage(TomeletError::documentConflict(), ""));
    EXPECT_TRUE(documents.storedDocument(book.id).has_value());
    EXPECT_EQ(cachedImages(), 0);
    expectAnalysisFoldersGone();
}

// The figures are saved even when the stage can't be marked resolved; the
// job still fails.
TEST_F(FigureDescriptionQueueTest, AFailedStageResolutionFailsWithTheFiguresStored) {
    // Only the resolve request fails. The uploads before it go through, which is why the figure is
    // found in the stored document afterwards.
    backend().addFault({{"method", "POST"}, {"path", "/books/" + book.id + "/processing/resolve"}, {"status", 500},
                        {"body", "no"}});
    queue->enqueueBook(book.id, book.title, {candidate("a")});
    finishQueue();
    EXPECT_EQ(queue->state(book.id)->kind, Kind::failed);
    EXPECT_EQ(storedFigureIds(), std::vector<std::string>{"a"});
    expectAnalysisFoldersGone();
}

// The command line's job leaves the queue alone; two of them that both read
// the manifest before either saves end with the second refused.
TEST_F(FigureDescriptionQueueTest, JobsRunAtOnceLeaveTheQueueAloneAndDoNotOverwriteEachOther) {
    // The work is done when this call returns, without running the main actor. The result gives
    // two candidates and two figures.
    const auto result = queue->processNow(book.id, book.title, {candidate("a"), candidate("b")});
    EXPECT_EQ(result, (Queue::ProcessingResult{book.id, "completed", 2, 2}));
    EXPECT_TRUE(queue->items->empty());
    EXPECT_TRUE(queue->states->empty());
    // A posted notification would be delivered here, so the empty list below is a real result and
    // not just an early look.
    mainActor.runUntilIdle();
    EXPECT_TRUE(posted.empty());

    // Both jobs are stopped at the request that starts their upload, when each has already read
    // the same manifest.
    const auto hold = backend().hold(
        {{"method", "POST"}, {"path", "/books/" + book.id + "/documents/docling/uploads"}, {"count", 2}});
    // One slot for each job, so the threads never write to the same element. An empty slot means
    // that the job saved without an error.
    std::vector<std::optional<TomeletError::Case>> failures(2);
    {
        // The jthreads join when this block ends, so the slots are read only after both jobs are
        // over.
        std::vector<std::jthread> jobs;
        for (int n = 0; n < 2; ++n) {
            // The index is captured by value, because the loop variable moves on while the thread
            // runs.
            jobs.push_back(spawnThread([&, n] {
                try {
                    queue->processNow(book.id, book.title, {candidate("job" + std::to_string(n))});
                } catch (const TomeletError& error) {
                    failures[n] = error.errorCase();
                }
            }));
        }
        // Releasing earlier could let one job finish before the other reads the manifest. Both
        // would then save and there would be no conflict to test.
        ASSERT_TRUE(backend().waitUntilHeld(hold, 2));
        backend().release(hold);
    }
    const int refused = std::count(failures.begin(), failures.end(), TomeletError::Case::documentConflict);
    const int saved = std::count(failures.begin(), failures.end(), std::nullopt);
    // Together with the next check this leaves no room for another outcome: a job that failed for
    // a different reason would be in neither count.
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(saved, 1);
    const auto ids = storedFigureIds();
    ASSERT_EQ(ids.size(), 1u);
    // Which of the two saves first is up to timing, so either id is accepted, but never both.
    EXPECT_TRUE(ids[0] == "job0" || ids[0] == "job1");
    expectAnalysisFoldersGone();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace tomelet
