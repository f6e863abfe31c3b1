// The page stage end to end: real PDFs through the page source, page workers
// with a stand-in text recogniser (the real one runs in the slow OCR tests),
// the real WebP encoder and the development backend.
#include "ingestor_fixture.h"
#include "ocr_line_builder.h"
#include "shared_activity_log.h"
#include "tiny_pdf.h"

#include "diagnostics/activity_log.h"
#include "model/platform_texts.h"
#include "diagnostics/pipeline_stage.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

namespace tomelet {
namespace {

using testing::IngestorTest;
using testing::ProgressReport;
using testing::TinyPdfPage;

// A bar of ink on the page (a page showing nothing is not recognised).
constexpr const char* kInk = "0 0 0 rg 100 300 200 40 re f";

// Worker `index` recognises two lines on every page; it throws on a square
// page, and tells the test which page size it saw.
struct RecognitionLog {
    // Guards workerOfCall, to which several page workers may append at the same time. The tests
    // read the list without it, once the run has ended.
    std::mutex mutex;
    // One entry for each recognition, in the order they began, a failing one included: its size
    // tells how many pages were taken and its values by which workers.
    std::vector<std::int64_t> workerOfCall;
    // An optional hook that runs within each recognition, on the thread of the worker; with more
    // than one worker it must cope with being called at once by several.
    std::function<void()> duringRecognition;
};

// The workers hold the log by shared pointer, so it lives as long as any of them. The options
// returned can be changed further before an ingestor is made from them.
PDFIngestorOptions stubbedRecognition(const std::shared_ptr<RecognitionLog>& log) {
    PDFIngestorOptions options;
    options.makePageWorker = [log](std::int64_t index) {
        return std::make_unique<LocalPageAnalysisWorker>(
            [log, index](const pdf::Bitmap& image) {
                {
                    // The lock ends with this block, before the hook is called. A hook that waits
                    // for the other workers would otherwise keep them from getting past this
                    // point.
                    std::lock_guard lock(log->mutex);
                    log->workerOfCall.push_back(index);
                }
                if (log->duringRecognition) log->duringRecognition();
                // Comes after the call was noted, so a refused page still counts as one that was
                // taken.
                if (image.width == image.height) throw TomeletError::renderFailed(0);
                return std::vector<OCRLine>{testing::ocrLine("吾輩は猫である。名前はまだ無い。", 0.1, 0.8, 0.8, 0.04),
                                            testing::ocrLine("どこで生れたかとんと見当がつかぬ。", 0.1, 0.7, 0.8, 0.04)};
            },
            std::nullopt);
    };
    return options;
}

// Each test works on a new book in the development backend and reads back what the stage stored,
// reported and logged for it.
class PageProcessingStageTest : public IngestorTest {
protected:
    // The stage logs to the process's shared log, which is made once, by
    // whichever test logs first: the events are read back from it by book.
    static void SetUpTestSuite() {
        IngestorTest::SetUpTestSuite();
        testing::SharedActivityLogFile::pointSharedLogHere();
    }

    void SetUp() override {
        IngestorTest::SetUp();
        bookId = api->createBook("本", "本.pdf");
        // Creating the book has made requests of its own; with them cleared, the backend's log
        // holds what the stage sends.
        backend().clearLog();
    }

    // Processes the pages and then runs what was left for the actor, so that reports is complete
    // on return. If the stage throws, the actor is not run, and a test that wants the reports has
    // to do it itself.
    LocalPageBatch run(PDFIngestor& ingestor, const std::filesystem::path& pdf, std::stop_token stop = {}) {
        auto batch = ingestor.processPages(pdf, bookId, true, "ページ処理済み", recorder(), stop);
        actor.runUntilIdle();
        return batch;
    }

    // The requests of the page upload: its sessions and its manifest.
    std::size_t pageUploadRequests() const {
        return backend().logFor("POST", "/books/" + bookId + "/pages").size();
    }

    std::vector<TomeletLogEntry> events(const std::string& name) const {
        return testing::SharedActivityLogFile::entries(bookId, name);
    }

    std::string bookId;
};

TEST_F(PageProcessingStageTest, EveryPageIsEncodedAndUploadedOnceWithTheFirstPagesManifest) {
    auto log = std::make_shared<RecognitionLog>();
    // A single worker makes the order of the reports, and the parallel count they name, the same
    // on every run.
    auto ingestor = this->ingestor(1, nullptr, nullptr, stubbedRecognition(log));
    const auto pdf = writePDF("three.pdf", testing::tinyPdf({{"0 0 420 595", {}, 0, kInk},
                                                            {"0 0 420 595", {}, 0, kInk},
                                                            {"0 0 595 420", {}, 0, kInk}}));
    const auto batch = run(ingestor, pdf);

    ASSERT_EQ(batch.pages.size(), 3u);
    EXPECT_TRUE(batch.failures.empty());
    for (std::int64_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(batch.pages[n - 1].pageNumber, n);
        // The object name has six digits; five zeros before the number are right only for pages 1
        // to 9.
        const auto object = backend().object("books/" + bookId + "/pages/00000" + std::to_string(n) + ".webp");
        ASSERT_TRUE(object) << n;
        // A WebP file is a RIFF container, so these four bytes show that an encoded image arrived.
        EXPECT_EQ(object->substr(0, 4), "RIFF") << n;
    }
    // One manifest, naming the first page's engine and embedding.
    std::vector<nlohmann::json> manifests;
    for (const auto& entry : backend().log())
        if (entry["method"] == "POST" && entry["path"] == "/books/" + bookId + "/pages/manifest/uploads")
            manifests.push_back(nlohmann::json::parse(entry["body"].get<std::string>()));
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0]["pageCount"], 3);
    EXPECT_EQ(manifests[0]["ocrEngine"], batch.pages[0].analysis.ocrEngine);
    EXPECT_EQ(manifests[0]["embeddingModel"], batch.pages[0].analysis.embeddingModel);
    // Read back through the API, so this checks what a client would get; index 2 is page 3.
    const auto stored = api->fetchPages(bookId);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].imageObject, "books/" + bookId + "/pages/000003.webp");
    EXPECT_EQ(stored[2].text, batch.pages[2].appleOCRPage.text);
    // A page's text and lines are held once, in its OCR page: the stored
    // page is made from it, and its analysis keeps neither.
    for (const auto& page : batch.pages) {
        EXPECT_EQ(page.appleOCRPage.text, "吾輩は猫である。名前はまだ無い。\nどこで生れたかとんと見当がつかぬ。") << page.pageNumber;
        EXPECT_TRUE(page.analysis.text.empty()) << page.pageNumber;
        EXPECT_TRUE(page.analysis.lines.empty()) << page.pageNumber;
        EXPECT_EQ(page.analysis.chunks.size(), page.appleOCRPage.chunks.size()) << page.pageNumber;
    }
    ASSERT_EQ(stored[2].ocr.lines.size(), 2u);
    EXPECT_EQ(stored[2].ocr.lines[1].text, "どこで生れたかとんと見当がつかぬ。");
    EXPECT_EQ(stored[2].ocr.lines[1].y, batch.pages[2].appleOCRPage.lines[1].y);

    // The count reaches 3 with the last page and stays there while the images are encoded and
    // uploaded; those two steps change only the message.
    const std::vector<ProgressReport> expected{
        {1, 3, "1 / 3 ページ処理済み・現在1並列"},
        {2, 3, "2 / 3 ページ処理済み・現在1並列"},
        {3, 3, "3 / 3 ページ処理済み・現在1並列"},
        {3, 3, "ページ画像をこのコンピュータでWebP化しています"},
        {3, 3, "WebPとOCR manifestをGCSへ直接保存しています"},
    };
    EXPECT_EQ(reports, expected);
    EXPECT_TRUE(pageWorkFolders().empty());
}

TEST_F(PageProcessingStageTest, FailedPagesComeBackSortedWithTheirIssuesAndNothingIsUploaded) {
    auto log = std::make_shared<RecognitionLog>();
    auto options = stubbedRecognition(log);
    // The renderer refuses page 2; page 4 is square, which the recogniser refuses.
    options.pageRenderer = [](const pdf::Document& document, int index) -> std::optional<pdf::Bitmap> {
        // The renderer counts from 0, so index 1 is page 2.
        if (index == 1) return std::nullopt;
        return renderPageImage(document, index);
    };
    // Three workers finish in no fixed order, so the sorted pages and failures below are the
    // stage's doing and not a matter of luck.
    auto ingestor = this->ingestor(3, nullptr, nullptr, options);
    const auto pdf = writePDF("four.pdf", testing::tinyPdf({{"0 0 420 595", {}, 0, kInk},
                                                           {"0 0 420 595", {}, 0, kInk},
                                                           {"0 0 420 595", {}, 0, kInk},
                                                           {"0 0 500 500", {}, 0, kInk}}));
    const auto batch = run(ingestor, pdf);

    ASSERT_EQ(batch.pages.size(), 2u);
    EXPECT_EQ(batch.pages[0].pageNumber, 1);
    EXPECT_EQ(batch.pages[1].pageNumber, 3);
    ASSERT_EQ(batch.failures.size(), 2u);
    const std::vector<std::pair<std::int64_t, std::string>> failed{{2, "2 / 4 ページ"}, {4, "4 / 4 ページ"}};
    for (std::size_t i = 0; i < failed.size(); ++i) {
        const auto& failure = batch.failures[i];
        EXPECT_EQ(failure.pageNumber, failed[i].first);
        EXPECT_EQ(failure.issue.stage, "page-processing");
        EXPECT_EQ(failure.issue.stageLabel, "OCR・ページ保存");
        EXPECT_EQ(failure.issue.target, failed[i].second);
        EXPECT_TRUE(failure.issue.canRetry);
        // Unlike an issue of the page-layout stage, this one cannot be answered by leaving the
        // page out.
        EXPECT_FALSE(failure.issue.canExclude);
        EXPECT_FALSE(failure.issue.message.empty());
    }
    const auto logged = events("page-processing.failed");
    ASSERT_EQ(logged.size(), 2u);
    // The entries are written as the pages fail, in either order, so they are compared as a set.
    std::set<std::string> loggedPages;
    for (const auto& entry : logged) {
        EXPECT_EQ(entry.level, TomeletLogLevel::error);
        EXPECT_EQ(entry.subsystem, "ingest");
        EXPECT_EQ(entry.message, "Processing failed; the original error is kept for diagnosis");
        EXPECT_EQ(entry.bookId, bookId);
        EXPECT_EQ(entry.metadata.at("stage"), "page-processing");
        EXPECT_EQ(entry.metadata.at("target"), entry.metadata.at("page") + " / 4 ページ");
        loggedPages.insert(entry.metadata.at("page"));
    }
    EXPECT_EQ(loggedPages, (std::set<std::string>{"2", "4"}));

    // Every page counted once; the failed ones say so; nothing past the pages.
    ASSERT_EQ(reports.size(), 4u);
    std::set<std::int64_t> counts;
    int marked = 0;
    for (const auto& r : reports) {
        counts.insert(r.completed);
        EXPECT_EQ(r.total, 4);
        if (r.message.find("（失敗あり）") != std::string::npos) ++marked;
    }
    EXPECT_EQ(counts, (std::set<std::int64_t>{1, 2, 3, 4}));
    // Each report tells of its own page, so two failures mark two reports, not every report after
    // the first failure.
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(pageUploadRequests(), 0u);
    EXPECT_TRUE(pageWorkFolders().empty());
}

TEST_F(PageProcessingStageTest, APDFWithoutPagesOrThatCannotBeOpenedStartsNothing) {
    auto log = std::make_shared<RecognitionLog>();
    auto ingestor = this->ingestor(2, nullptr, nullptr, stubbedRecognition(log));
    // A PDF that opens but has no pages is not an error: it gives an empty batch.
    const auto empty = run(ingestor, writePDF("empty.pdf", testing::tinyPdf({})));
    EXPECT_TRUE(empty.pages.empty());
    EXPECT_TRUE(empty.failures.empty());
    // Files that do not open all end in the same error, whatever is wrong with them.
    for (const char* unreadable : {"not-a.pdf", "corrupt.pdf", "encrypted.pdf"}) {
        try {
            run(ingestor, testing::testDataPath(std::string("fixtures/") + unreadable));
            ADD_FAILURE() << unreadable << ": no error";
        } catch (const TomeletError& error) {
            EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidPDF) << unreadable;
        }
    }
    // These checks cover the empty PDF and the three unreadable ones together, as nothing is reset
    // in between.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(log->workerOfCall.empty());
    EXPECT_EQ(pageUploadRequests(), 0u);
    EXPECT_TRUE(pageWorkFolders().empty());
}

TEST_F(PageProcessingStageTest, PagesToRecogniseGetAWorkerForEveryCoreNotOnlyThoseTheConversionLeaves) {
    // Four cores: the conversion is left three of them, but while it waits
    // for the recognised lines all four pages are read at once.
    LocalProcessingProfile profile(4, 8ULL << 30, {});
    // The test rests on these two numbers being different. If the profile's rule changes, it stops
    // here instead of failing further down for no clear reason.
    ASSERT_EQ(profile.pageConcurrency, 2);
    ASSERT_EQ(profile.recognitionPageConcurrency, 4);
    auto log = std::make_shared<RecognitionLog>();
    std::mutex mutex;
    std::condition_variable changed;
    int reading = 0, most = 0;
    // Each page waits (a while at most) until every page is being read.
    log->duringRecognition = [&] {
        std::unique_lock lock(mutex);
        // Counts this page in and keeps the highest number seen. With four workers the first three
        // wait here, the fourth brings most to 4 and wakes them.
        most = std::max(most, ++reading);
        changed.notify_all();
        // The wait is on most, which never falls, and not on reading, which drops as soon as the
        // first worker leaves. Pages 5 and 6 therefore pass without waiting. With too few workers
        // the wait runs out, and the test fails on the count instead of hanging.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return most >= 4; });
        --reading;
    };
    auto options = stubbedRecognition(log);
    std::vector<std::int64_t> made;
    // The original maker is copied first and captured by value, because the next statement
    // replaces the member it came from; calling through options would make the new maker call
    // itself.
    auto makeWorker = options.makePageWorker;
    options.makePageWorker = [&, makeWorker](std::int64_t index) {
        made.push_back(index);
        return makeWorker(index);
    };
    // The page images are encoded by the page concurrency's encoders.
    struct CountingEncoder final : LocalPageImageEncoding {
        std::shared_ptr<LocalPageImageEncoding> real;
        std::int64_t workers = 0;
        void encodePages(const std::filesystem::path& in, const std::filesystem::path& out, std::int64_t count,
                         bool lossless) override {
            workers = count;
            real->encodePages(in, out, count, lossless);
        }
    };
    auto encoder = std::make_shared<CountingEncoder>();
    encoder->real = realEncoder();
    auto ingestor = this->ingestor(profile, options, encoder);
    const auto pdf = writePDF("six.pdf", testing::tinyPdf(std::vector<TinyPdfPage>(6, {"0 0 420 595", {}, 0, kInk})));
    const auto batch = run(ingestor, pdf);

    EXPECT_EQ(batch.pages.size(), 6u);
    // One worker is made for each core, not one for each of the six pages.
    EXPECT_EQ(made, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(most, 4);
    // All four workers were held in recognition at the same time, so each of them must appear in
    // the list.
    EXPECT_EQ(std::set<std::int64_t>(log->workerOfCall.begin(), log->workerOfCall.end()).size(), 4u);
    // Encoding keeps to the page concurrency of 2, though recognition used 4 workers.
    EXPECT_EQ(encoder->workers, 2);
    EXPECT_TRUE(backend().object("books/" + bookId + "/pages/000006.webp"));
}

TEST_F(PageProcessingStageTest, OnlyPagesTheBibliographicRequestMayAskForKeepTheirImage) {
    // Every page under the running head "第1章" asks for a page image; the
    // request looks only at the twelve pages at either end and pages with
    // colophon words (page 15 here).
    auto options = stubbedRecognition(std::make_shared<RecognitionLog>());
    // Takes the place of the stub's own maker; this test needs lines that depend on the shape of
    // the page.
    options.makePageWorker = [](std::int64_t) {
        return std::make_unique<LocalPageAnalysisWorker>(
            [](const pdf::Bitmap& image) {
                std::vector<OCRLine> lines{testing::ocrLine("第1章　猫のこと", 0.1, 0.92, 0.5, 0.03),
                                           testing::ocrLine("吾輩は猫である。名前はまだ無い。", 0.1, 0.8, 0.8, 0.04)};
                // The colophon page alone is taller than A5.
                if (image.height * 100 > image.width * 155)
                    lines.push_back(testing::ocrLine("発行所　猫書房", 0.1, 0.1, 0.5, 0.04));
                return lines;
            },
            std::nullopt);
    };
    auto ingestor = this->ingestor(2, nullptr, nullptr, options);
    std::vector<TinyPdfPage> pages;
    // Page 15 is 420 by 700, a ratio of about 1.67 and above the 1.55 the recogniser tests for;
    // the others, at 420 by 595, are about 1.42. So page 15 alone gets the colophon line.
    for (int n = 1; n <= 30; ++n) pages.push_back({n == 15 ? "0 0 420 700" : "0 0 420 595", {}, 0, kInk});
    const auto batch = run(ingestor, writePDF("thirty.pdf", testing::tinyPdf(pages)));

    ASSERT_EQ(batch.pages.size(), 30u);
    std::vector<std::int64_t> imaged;
    for (const auto& page : batch.pages)
        if (page.structureImage) imaged.push_back(page.pageNumber);
    std::vector<std::int64_t> expected;
    // Pages 1 to 12, 19 to 30 and page 15, 25 in all. Pages 13, 14, 16, 17 and 18 have the same
    // running head but must come back without an image.
    for (std::int64_t n = 1; n <= 30; ++n)
        if (n <= 12 || n > 18 || n == 15) expected.push_back(n);
    EXPECT_EQ(imaged, expected);
}

TEST_F(PageProcessingStageTest, WhileTheGovernorHoldsOneOnlyTheFirstWorkerTakesPages) {
    auto log = std::make_shared<RecognitionLog>();
    auto options = stubbedRecognition(log);
    auto conditions = std::make_shared<testing::HeldConditions>();
    // Critical memory pressure, held for the whole run, is what brings the governor down to one
    // page at a time although three workers exist.
    conditions->conditions.memoryPressure = LocalMemoryPressureLevel::critical;
    auto clock = std::make_shared<ManualClock>();
    options.conditions = conditions;
    options.clock = clock;
    auto ingestor = this->ingestor(3, nullptr, nullptr, options);
    const auto pdf = writePDF("four.pdf", testing::tinyPdf(std::vector<TinyPdfPage>(4, {"0 0 420 595", {}, 0, kInk})));

    // Waiting workers sleep on the manual clock: move it until the run ends.
    std::atomic<bool> done{false};
    // Nothing else moves the manual clock. Without this thread a worker waiting for its turn would
    // never wake, not even to find that no page is left, and the run could not end.
    std::thread ticker([&] {
        while (!done) {
            clock->advance(std::chrono::milliseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto batch = run(ingestor, pdf);
    // Set only after the run has returned, since the last waiting workers need the clock until
    // then; the thread is joined before clock and done go out of scope.
    done = true;
    ticker.join();

    EXPECT_EQ(batch.pages.size(), 4u);
    // Four entries, all of worker 0: each page was recognised once, and the other two workers took
    // none.
    EXPECT_EQ(log->workerOfCall, (std::vector<std::int64_t>(4, 0)));
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0].message, "1 / 4 ページ処理済み・現在1並列");
    EXPECT_TRUE(pageWorkFolders().empty());
}

TEST_F(PageProcessingStageTest, ACancelEndsTheStageAfterTheRunningPage) {
    auto log = std::make_shared<RecognitionLog>();
    std::stop_source stop;
    // The stop comes from within the recognition of the first page, so it always falls while a
    // page is under way.
    log->duringRecognition = [&] { stop.request_stop(); };
    auto ingestor = this->ingestor(1, nullptr, nullptr, stubbedRecognition(log));
    const auto pdf = writePDF("three.pdf", testing::tinyPdf(std::vector<TinyPdfPage>(3, {"0 0 420 595", {}, 0, kInk})));
    EXPECT_THROW(run(ingestor, pdf, stop.get_token()), CancellationError);
    // The exception left run() before it got to the actor, so the report of the finished page is
    // still waiting and is delivered here.
    actor.runUntilIdle();
    // The page under way was finished and counted; no later page was taken.
    EXPECT_EQ(log->workerOfCall.size(), 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].completed, 1);
    EXPECT_EQ(pageUploadRequests(), 0u);
    EXPECT_TRUE(pageWorkFolders().empty());
}

TEST_F(PageProcessingStageTest, AFailingEncoderFailsTheStageWithoutUploadOrFolder) {
    auto log = std::make_shared<RecognitionLog>();
    // Recognition succeeds here and the encoder fails, so the error arises after the page work and
    // before any upload; the work folder has to go all the same.
    auto ingestor =
        this->ingestor(2, std::make_shared<testing::FailingEncoder>(), nullptr, stubbedRecognition(log));
    const auto pdf = writePDF("two.pdf", testing::tinyPdf(std::vector<TinyPdfPage>(2, {"0 0 420 595", {}, 0, kInk})));
    try {
        run(ingestor, pdf);
        ADD_FAILURE() << "no error";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingFailed);
    }
    EXPECT_EQ(pageUploadRequests(), 0u);
    EXPECT_TRUE(pageWorkFolders().empty());
}

// The folders where the pages' character boxes wait while a book is processed.
std::vector<std::string> characterBoxFolders() {
    // Looks in the temporary directory by name prefix, so it finds the folders of every batch
    // still alive, not those of one book.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files::temporaryDirectory()))
        if (entry.path().filename().string().starts_with("Tomelet-CharacterBoxes-"))
            names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(PageProcessingStageTest, EachPagesCharacterBoxesWaitOnDiskAndComeBackWhole) {
    // A recogniser whose lines carry a box for every character, as Tesseract's do.
    PDFIngestorOptions options;
    options.makePageWorker = [](std::int64_t) {
        return std::make_unique<LocalPageAnalysisWorker>(
            [](const pdf::Bitmap&) {
                auto line = testing::ocrLine("吾輩は猫", 0.1, 0.8, 0.4, 0.04);
                // Four boxes side by side, each 0.1 wide and starting at 0.1, 0.2, 0.3 and 0.4,
                // fill the line from 0.1 to 0.5. The fourth belongs to 猫, the one checked below.
                for (int i = 0; i < 4; ++i)
                    line.characters.push_back({text::graphemes(line.text)[static_cast<std::size_t>(i)],
                                               0.1 + 0.1 * i, 0.8, 0.1, 0.04});
                return std::vector<OCRLine>{line};
            },
            std::nullopt);
    };
    auto ingestor = this->ingestor(2, nullptr, nullptr, options);
    const auto pdf = writePDF("three.pdf", testing::tinyPdf(std::vector<TinyPdfPage>(3, {"0 0 420 595", {}, 0, kInk})));
    {
        // The folder belongs to the batch: it has to be there while the batch is in use and gone
        // when this block ends. The boxes can therefore be restored only as long as the batch
        // lives.
        const auto batch = run(ingestor, pdf);
        ASSERT_EQ(batch.pages.size(), 3u);
        ASSERT_TRUE(batch.characterBoxes);
        EXPECT_EQ(batch.characterBoxes->pages(), (std::set<std::int64_t>{1, 2, 3}));
        const auto stored = api->fetchPages(bookId);
        ASSERT_EQ(stored.size(), 3u);
        for (const auto& page : batch.pages) {
            // Held without their boxes; each page's come back as recognised,
            // and as the stored manifest has them.
            ASSERT_FALSE(page.appleOCRPage.lines.empty());
            for (const auto& line : page.appleOCRPage.lines) EXPECT_TRUE(line.characters.empty());
            // The page in the batch is left as it is; the boxes are in the copy that comes back.
            const auto whole = batch.characterBoxes->restored(page.appleOCRPage);
            ASSERT_EQ(whole.lines[0].characters.size(), 4u) << page.pageNumber;
            EXPECT_EQ(whole.lines[0].characters[3].text, "猫");
            EXPECT_EQ(stored[static_cast<std::size_t>(page.pageNumber - 1)].ocr.lines, whole.lines) << page.pageNumber;
        }
        EXPECT_EQ(characterBoxFolders().size(), 1u);
    }
    EXPECT_TRUE(characterBoxFolders().empty());

    // A stage that fails after its pages were read leaves none behind either.
    auto failing = this->ingestor(2, std::make_shared<testing::FailingEncoder>(), nullptr, options);
    // No batch is returned when the encoder fails, so nothing in the test holds the folder; the
    // stage itself must have let go of it as it threw.
    EXPECT_THROW(run(failing, pdf), TomeletError);
    EXPECT_TRUE(characterBoxFolders().empty());
    EXPECT_TRUE(pageWorkFolders().empty());
}

TEST_F(PageProcessingStageTest, TwoBooksProcessedAtOnceKeepTheirPagesApart) {
    auto log = std::make_shared<RecognitionLog>();
    // Both books go through the same ingestor, so whatever it shares between runs is used by the
    // two at once.
    auto ingestor = this->ingestor(2, nullptr, nullptr, stubbedRecognition(log));
    const std::string otherBook = api->createBook("別の本", "別の本.pdf");
    const auto twoPages = writePDF("two.pdf", testing::tinyPdf(std::vector<TinyPdfPage>(2, {"0 0 420 595", {}, 0, kInk})));
    const auto threePages =
        writePDF("three.pdf", testing::tinyPdf(std::vector<TinyPdfPage>(3, {"0 0 595 420", {}, 0, kInk})));
    LocalPageBatch first;
    LocalPageBatch second;
    // Calls the stage directly and without a progress function, because run() is tied to the
    // fixture's one book and its recorder.
    std::thread other([&] { second = ingestor.processPages(threePages, otherBook, true, "ページ処理済み", {}); });
    first = ingestor.processPages(twoPages, bookId, true, "ページ処理済み", {});
    // second may be read only after the join, which also orders the other thread's writes before
    // the checks.
    other.join();

    EXPECT_EQ(first.pages.size(), 2u);
    EXPECT_EQ(second.pages.size(), 3u);
    EXPECT_EQ(api->fetchPages(bookId).size(), 2u);
    EXPECT_EQ(api->fetchPages(otherBook).size(), 3u);
    // The second book's pages are landscape and the first's portrait, so a page that strayed from
    // one to the other would show in its width.
    EXPECT_EQ(api->fetchPages(otherBook)[2].width, second.pages[2].analysis.width);
    EXPECT_TRUE(pageWorkFolders().empty());
}

} // namespace
} // namespace tomelet
