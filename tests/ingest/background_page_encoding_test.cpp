// The page images' background encoding in runs: few encoders while the
// conversion runs, the full width after it, every page encoded once by the
// real encoding program, and a failure or a cancel ending the work between
// runs.
#include "ingestor_fixture.h"

#include "ingest/background_page_encoding.h"
#include "platform/image/bitmap_operations.h"

#include <cstdio>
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

// The real encoder, with each run's width, pages and the conversion's state
// as the run began; `afterRun` is told the run's index once it has ended.
struct RecordingEncoder final : LocalPageImageEncoding {
    struct Run {
        std::int64_t encoders;
        std::set<std::string> pages;
        bool conversionEnded;
    };
    std::shared_ptr<LocalPageImageEncoding> real;
    std::shared_ptr<std::atomic<bool>> conversionEnded;
    std::function<void(std::size_t)> afterRun;
    std::vector<Run> runs;

    void encodePages(const fs::path& in, const fs::path& out, std::int64_t encoders, bool lossless) override {
        Run run{encoders, {}, conversionEnded->load()};
        for (const auto& entry : fs::directory_iterator(in)) run.pages.insert(entry.path().filename().string());
        runs.push_back(run);
        real->encodePages(in, out, encoders, lossless);
        if (afterRun) afterRun(runs.size() - 1);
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

} // namespace
} // namespace tomelet
