// The page images' background encoding in runs: few encoders while the
// conversion runs, the full width after it, every page encoded once by the
// real encoding program, and a failure or a cancel ending the work between
// runs.
#include "ingestor_fixture.h"

#include "ingest/background_page_encoding.h"
#include "platform/image/bitmap_operations.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

TEST(BackgroundEncodingRunTest, FewEncodersBesideALongBooksConversionAndTheProfilesOtherwise) {
    const auto& limits = kBackgroundEncodingLimits;
    const std::int64_t beside = limits.encodersBesideConversion;
    const std::int64_t after = 3 + limits.encodersBeyondProfile;
    const std::int64_t besideOne = std::min(beside, 1 + limits.encodersBeyondProfile);
    const std::int64_t longBook = limits.widestBookBesideConversion + 1;
    struct Case {
        bool conversionRunning;
        std::int64_t bookPages, pagesLeft, profile;
        BackgroundEncodingRun expected;
    } cases[] = {
        {true, longBook, 1000, 3, {beside, beside * limits.pagesPerEncoder}},
        {false, longBook, 1000, 3, {after, after * limits.pagesPerEncoder}},
        // A short book's conversion holds little: the full width beside it.
        {true, limits.widestBookBesideConversion, 200, 3, {after, after * limits.pagesPerEncoder}},
        // The last pages: no more encoders than pages.
        {false, longBook, 2, 3, {2, 2}},
        {true, longBook, 1, 3, {1, 1}},
        {false, longBook, 0, 3, {1, 0}},
        // A wide profile is held to the most a run is given; a profile of
        // one page at a time still has its encoder beyond it.
        {false, 10000, 10000, 40, {limits.mostEncoders, limits.mostEncoders * limits.pagesPerEncoder}},
        {true, 10000, 10000, 1, {besideOne, besideOne * limits.pagesPerEncoder}},
    };
    for (const auto& c : cases) {
        const auto run = nextBackgroundEncodingRun(c.conversionRunning, c.bookPages, c.pagesLeft, c.profile);
        EXPECT_EQ(run, c.expected) << c.conversionRunning << " " << c.bookPages << " " << c.pagesLeft << " "
                                   << c.profile << ": " << run.encoders << ", " << run.pages;
    }
    EXPECT_LT(beside, after);
}

TEST(BackgroundEncodingRunTest, WhileReadingTheCoresOfTheWorkersWithoutAPageGoToEncoding) {
    const auto& limits = kBackgroundEncodingLimits;
    const std::int64_t each = limits.pagesPerEncoderWhileReading;
    // The width the runs after the stage have for a profile of three.
    const std::int64_t after = 3 + limits.encodersBeyondProfile;
    // The workers out of pages whose cores have no encoder.
    const std::int64_t kept = limits.workersWithoutEncoder;
    struct Case {
        std::int64_t withoutPage, waiting, profile;
        BackgroundEncodingRun expected;
    } cases[] = {
        // Every worker reads, or too few have run out of pages: the cores are
        // theirs, however many pages wait.
        {0, 25, 3, {1, 0}},
        {kept, 25, 3, {1, 0}},
        {kept + 1, 25, 3, {1, each}},
        {kept + after - 1, 25, 3, {after - 1, (after - 1) * each}},
        // No more encoders than the runs after the stage have, nor than pages;
        // nothing without pages.
        {kept + after + 2, 25, 3, {after, after * each}},
        {kept + 4, 2, 3, {2, 2}},
        {kept + 3, 0, 3, {1, 0}},
        {kept + limits.mostEncoders + 5, 1000, 40, {limits.mostEncoders, limits.mostEncoders * each}},
    };
    for (const auto& c : cases) {
        const auto run = nextEncodingRunWhileReading(c.withoutPage, c.waiting, c.profile);
        EXPECT_EQ(run, c.expected) << c.withoutPage << " " << c.waiting << ": " << run.encoders << ", " << run.pages;
    }
}

// The real encoder, with each run's width, pages and the conversion's state
// as the run began; `afterRun` is told the run's index once it has ended,
// `beforeRun` before it begins.
struct RecordingEncoder final : LocalPageImageEncoding {
    struct Run {
        std::int64_t encoders;
        std::set<std::string> pages;
        bool conversionEnded;
    };
    std::shared_ptr<LocalPageImageEncoding> real;
    std::shared_ptr<std::atomic<bool>> conversionEnded;
    std::function<void(std::size_t)> afterRun;
    std::function<void()> beforeRun;
    std::vector<Run> runs;
    std::mutex mutex; // runs is read by the test while a reading run goes on

    void encodePages(const fs::path& in, const fs::path& out, std::int64_t encoders, bool lossless) override {
        if (beforeRun) beforeRun();
        Run run{encoders, {}, conversionEnded->load()};
        for (const auto& entry : fs::directory_iterator(in)) run.pages.insert(entry.path().filename().string());
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            runs.push_back(run);
            index = runs.size() - 1;
        }
        real->encodePages(in, out, encoders, lossless);
        if (afterRun) afterRun(index);
    }
    std::size_t runCount() {
        std::lock_guard lock(mutex);
        return runs.size();
    }
};

class BackgroundPageEncodingTest : public testing::IngestorTest {
protected:
    void SetUp() override {
        IngestorTest::SetUp();
        jpegFolder = root_ / "pages" / "jpeg";
        runFolder = root_ / "pages" / "run";
        webpFolder = root_ / "pages" / "webp";
        files::createDirectories(jpegFolder);
        pdf::Bitmap page;
        page.width = 40;
        page.height = 56;
        page.bytesPerRow = 40;
        page.pixels.assign(40 * 56, 200);
        const auto jpeg = image::encodeJPEG(page, 0.8);
        ASSERT_TRUE(jpeg);
        for (int n = 1; n <= kPages; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "%06d.jpg", n);
            files::writeFileAtomically(jpegFolder / name, std::string(jpeg->begin(), jpeg->end()));
        }
        encoder.real = realEncoder();
        encoder.conversionEnded = conversionEnded;
    }

    std::set<std::string> filesIn(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    void encode(std::stop_token stop = {}) {
        encodePageImagesInRuns(encoder, jpegFolder, runFolder, webpFolder, 3, conversionEnded, stop, limits);
    }

    // A book long enough for narrow runs beside the conversion, of more
    // pages than two of them take.
    static constexpr BackgroundEncodingLimits limits{1, 1, 10, 12, 12};
    static constexpr int kPages = 2 * 12 + 5;
    fs::path jpegFolder, runFolder, webpFolder;
    std::shared_ptr<std::atomic<bool>> conversionEnded = std::make_shared<std::atomic<bool>>(false);
    RecordingEncoder encoder;
};

TEST_F(BackgroundPageEncodingTest, RunsBesideTheConversionAreNarrowAndEveryPageIsEncodedOnce) {
    // The conversion ends during the second run.
    encoder.afterRun = [&](std::size_t run) {
        if (run == 1) conversionEnded->store(true);
    };
    encode();

    const std::size_t besidePages = static_cast<std::size_t>(limits.encodersBesideConversion * limits.pagesPerEncoder);
    ASSERT_GE(encoder.runs.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(encoder.runs[i].conversionEnded);
        EXPECT_EQ(encoder.runs[i].encoders, limits.encodersBesideConversion);
        EXPECT_EQ(encoder.runs[i].pages.size(), std::min<std::size_t>(besidePages, kPages - i * besidePages));
    }
    std::set<std::string> encoded;
    std::size_t pagesInRuns = 0;
    for (std::size_t i = 0; i < encoder.runs.size(); ++i) {
        if (i >= 2) {
            EXPECT_TRUE(encoder.runs[i].conversionEnded);
            EXPECT_EQ(encoder.runs[i].encoders, std::min<std::int64_t>(3 + limits.encodersBeyondProfile,
                                                                       encoder.runs[i].pages.size()));
        }
        pagesInRuns += encoder.runs[i].pages.size();
        encoded.insert(encoder.runs[i].pages.begin(), encoder.runs[i].pages.end());
    }
    // In page order, each once.
    EXPECT_EQ(pagesInRuns, static_cast<std::size_t>(kPages));
    EXPECT_EQ(*encoder.runs.front().pages.begin(), "000001.jpg");
    EXPECT_EQ(encoded, filesIn(jpegFolder));
    std::set<std::string> webp;
    for (const auto& name : encoded) webp.insert(name.substr(0, 6) + ".webp");
    EXPECT_EQ(filesIn(webpFolder), webp);
    // The page stage's JPEGs stay for the later stages; the runs' folder goes.
    EXPECT_EQ(filesIn(jpegFolder).size(), static_cast<std::size_t>(kPages));
    EXPECT_FALSE(fs::exists(runFolder));
}

TEST_F(BackgroundPageEncodingTest, WithoutAConversionEveryRunIsWide) {
    encodePageImagesInRuns(encoder, jpegFolder, runFolder, webpFolder, 3, nullptr, {}, limits);
    ASSERT_FALSE(encoder.runs.empty());
    EXPECT_EQ(encoder.runs.front().encoders, 3 + limits.encodersBeyondProfile);
    EXPECT_EQ(filesIn(webpFolder).size(), static_cast<std::size_t>(kPages));
}

TEST_F(BackgroundPageEncodingTest, AFailedRunOrACancelEndsTheWorkBeforeTheNextRun) {
    // The second run fails as the program does on a bad image.
    files::writeFileAtomically(jpegFolder / "000020.jpg", "not a JPEG");
    try {
        encode();
        ADD_FAILURE() << "no error";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingFailed);
    }
    EXPECT_EQ(encoder.runs.size(), 2u);

    encoder.runs.clear();
    files::removeQuietly(webpFolder);
    files::removeQuietly(jpegFolder / "000020.jpg");
    std::stop_source stop;
    encoder.afterRun = [&](std::size_t) { stop.request_stop(); };
    EXPECT_THROW(encode(stop.get_token()), CancellationError);
    EXPECT_EQ(encoder.runs.size(), 1u);
}

std::string pageName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.jpg", n);
    return name;
}

// Four workers read the book's pages; the test plays their part. Until the
// book has no page left to take nothing is encoded; then the cores of the
// workers without a page encode the pages read so far while the others
// still read, and the runs after the stage encode only what is left.
TEST_F(BackgroundPageEncodingTest, PagesAreEncodedWhileTheLastPagesAreReadAndNoneTwice) {
    // Told each run's end.
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t endedRuns = 0;
    encoder.afterRun = [&](std::size_t) {
        std::lock_guard lock(mutex);
        ++endedRuns;
        ended.notify_all();
    };
    const fs::path readingRunFolder = root_ / "pages" / "reading-run";
    {
        PageImagesEncodedWhileReading reading(encoder, jpegFolder, readingRunFolder, webpFolder, 4, 3, limits);
        // The workers read the first 25 pages, four at a time.
        int next = 1;
        for (; next <= 25; ++next) {
            reading.pageTaken();
            reading.pageEnded(pageName(next));
        }
        // The last four pages are taken; one fails without its image, two
        // are read, while pages are left to take: nothing runs.
        for (int worker = 0; worker < 4; ++worker) reading.pageTaken();
        reading.pageEnded(std::nullopt);
        reading.pageEnded(pageName(27));
        reading.pageEnded(pageName(28));
        EXPECT_EQ(encoder.runCount(), 0u);
        // No page is left: the three workers without one have a run of two
        // encoders on the pages read so far, one core left to the reader.
        reading.noPagesLeft();
        {
            std::unique_lock lock(mutex);
            ended.wait(lock, [&] { return endedRuns >= 1; });
        }
        ASSERT_GE(encoder.runCount(), 1u);
        EXPECT_EQ(encoder.runs[0].encoders, 2);
        EXPECT_EQ(encoder.runs[0].pages.size(), static_cast<std::size_t>(2 * limits.pagesPerEncoderWhileReading));
        EXPECT_EQ(*encoder.runs[0].pages.begin(), "000001.jpg");
        // The reader ends its page; the stage ends before every page read is
        // encoded.
        reading.pageEnded(pageName(29));
        reading.stageEnded();
        reading.finish();
        EXPECT_FALSE(fs::exists(readingRunFolder));
    }
    const std::size_t whileReading = encoder.runs.size();
    std::set<std::string> encodedWhileReading;
    for (const auto& run : encoder.runs) encodedWhileReading.insert(run.pages.begin(), run.pages.end());
    ASSERT_LT(encodedWhileReading.size(), static_cast<std::size_t>(kPages));

    // After the stage: the pages left, the failed page's file among them.
    encodePageImagesInRuns(encoder, jpegFolder, runFolder, webpFolder, 3, nullptr, {}, limits);
    ASSERT_GT(encoder.runs.size(), whileReading);
    std::size_t pagesInRuns = 0;
    std::set<std::string> encoded;
    for (const auto& run : encoder.runs) {
        pagesInRuns += run.pages.size();
        encoded.insert(run.pages.begin(), run.pages.end());
    }
    for (std::size_t i = whileReading; i < encoder.runs.size(); ++i)
        for (const auto& page : encoder.runs[i].pages) EXPECT_FALSE(encodedWhileReading.count(page)) << page;
    EXPECT_EQ(pagesInRuns, static_cast<std::size_t>(kPages));
    EXPECT_EQ(encoded, filesIn(jpegFolder));
    EXPECT_EQ(filesIn(webpFolder).size(), static_cast<std::size_t>(kPages));
}

// A run that fails while the pages are read ends the encoding quietly; the
// runs after the stage meet the failure again and report it.
TEST_F(BackgroundPageEncodingTest, AFailedRunWhileReadingIsReportedByTheRunsAfterTheStage) {
    files::writeFileAtomically(jpegFolder / pageName(2), "not a JPEG");
    {
        std::mutex mutex;
        std::condition_variable started;
        bool running = false;
        encoder.beforeRun = [&] {
            std::lock_guard lock(mutex);
            running = true;
            started.notify_all();
        };
        PageImagesEncodedWhileReading reading(encoder, jpegFolder, root_ / "pages" / "reading-run", webpFolder, 2, 3,
                                              limits);
        for (int n = 1; n <= 3; ++n) {
            reading.pageTaken();
            reading.pageEnded(pageName(n));
        }
        reading.noPagesLeft();
        {
            std::unique_lock lock(mutex);
            started.wait(lock, [&] { return running; });
        }
        reading.finish();
    }
    EXPECT_EQ(encoder.runs.size(), 1u);
    EXPECT_THROW(encodePageImagesInRuns(encoder, jpegFolder, runFolder, webpFolder, 3, nullptr, {}, limits),
                 TomeletError);
}

} // namespace
} // namespace tomelet
