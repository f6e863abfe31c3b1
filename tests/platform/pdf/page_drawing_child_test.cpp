#include "platform/pdf/page_drawing_child.h"

#include "platform/core/worker_pool.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"
#include "processor_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tomelet::pdf {
namespace {

std::filesystem::path drawingFixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

PageDrawingChild drawingChildOf(const std::string& name) {
    auto program = PageDrawingChild::locateProgram();
    if (!program) throw std::logic_error("the page drawing program was not built");
    return PageDrawingChild(*program, drawingFixture(name));
}

bool processRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// Page 2 of this file fills the page a million times through forms: minutes
// of drawing, no image to refuse it by.
constexpr const char* kSlowPages = "forms-drawn-a-million-times.pdf";

TEST(PageDrawingChildTest, PixelsAreThoseDrawnInThisProcess) {
    struct Case {
        const char* file;
        int index;
        double scale;
        BitmapFormat format;
    } cases[] = {
        {"scanned-book-ja.pdf", 0, 2200.0 / 842, BitmapFormat::rgba8},
        {"scanned-book-ja.pdf", 1, 300.0 / 72, BitmapFormat::gray8},
        {"text-book-ja.pdf", 2, 2200.0 / 842, BitmapFormat::rgba8},
        {"crop-box.pdf", 0, 2.5, BitmapFormat::rgba8},
        {"page-sizes.pdf", 1, 1.7, BitmapFormat::gray8},
        {kSlowPages, 0, 1.0, BitmapFormat::rgba8},
        // Nothing from both: refused by the pixel bound, a missing page,
        // a bitmap above the cap.
        {"image-bomb-200k.pdf", 0, 2.0, BitmapFormat::rgba8},
        {"text-book-ja.pdf", 99, 2.0, BitmapFormat::rgba8},
        {"huge-mediabox.pdf", 0, 1.0, BitmapFormat::rgba8},
    };
    for (const auto& c : cases) {
        auto child = drawingChildOf(c.file);
        const auto document = Document::open(drawingFixture(c.file));
        const auto here = document->renderPage(c.index, c.scale, c.format, 25'000'000);
        const auto there = child.renderPage(c.index, c.scale, c.format, 25'000'000);
        const std::string what = std::string(c.file) + " page " + std::to_string(c.index);
        ASSERT_EQ(here.has_value(), there.has_value()) << what;
        if (!here) continue;
        EXPECT_EQ(there->width, here->width) << what;
        EXPECT_EQ(there->height, here->height) << what;
        EXPECT_EQ(there->format, here->format) << what;
        EXPECT_EQ(there->bytesPerRow, here->bytesPerRow) << what;
        EXPECT_TRUE(there->pixels == here->pixels) << what;
    }
}

TEST(PageDrawingChildTest, ADrawingPastItsTimeLimitIsAbandonedWithItsChildAndTheNextPageIsDrawn) {
    auto child = drawingChildOf(kSlowPages);
    ASSERT_TRUE(child.renderPage(0, 1.0, BitmapFormat::rgba8, 25'000'000));
    const pid_t first = child.childProcessId();
    ASSERT_TRUE(processRuns(first));
    try {
        child.renderPage(1, 2200.0 / 842, BitmapFormat::rgba8, 25'000'000, std::chrono::seconds(1));
        ADD_FAILURE() << "the slow page was drawn";
    } catch (const PageDrawingError& error) {
        EXPECT_EQ(error.reason(), PageDrawingError::Reason::timeLimit);
    }
    EXPECT_FALSE(processRuns(first));
    EXPECT_EQ(child.childProcessId(), -1);
    EXPECT_TRUE(child.renderPage(2, 1.0, BitmapFormat::rgba8, 25'000'000));
    EXPECT_NE(child.childProcessId(), first);
}

// A machine busy with other work gives the child little of a processor: here
// none at all (it is stopped) for three times the drawing's limit. The page,
// a few milliseconds of work, is drawn once the child runs again, by the
// same child: the limit counts the child's work, not the wait.
TEST(PageDrawingChildTest, ADrawingKeptWaitingForTheProcessorPastItsLimitIsDrawn) {
    auto child = drawingChildOf("text-book-ja.pdf");
    ASSERT_TRUE(child.renderPage(0, 1.0, BitmapFormat::rgba8, 25'000'000));  // the child has opened the file
    const pid_t drawing = child.childProcessId();
    constexpr auto limit = std::chrono::seconds(1);
    static_assert(3 < kPageDrawingWaitPerProcessorTime, "the stop must end before the wait is given up");
    ASSERT_EQ(::kill(drawing, SIGSTOP), 0);
    std::atomic<bool> asked = false;
    const auto askedAt = std::chrono::steady_clock::now();
    auto resumer = spawnThread([&] {
        while (!asked || std::chrono::steady_clock::now() - askedAt < 3 * limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(drawing, SIGCONT);
    });
    asked = true;
    std::optional<Bitmap> page;
    try {
        page = child.renderPage(1, 1.0, BitmapFormat::rgba8, 25'000'000, limit);
    } catch (const PageDrawingError& error) {
        ADD_FAILURE() << "abandoned: " << error.description();
    }
    resumer.join();
    EXPECT_TRUE(page);
    EXPECT_EQ(child.childProcessId(), drawing);
}

// A child that never gets to run (stopped here) is waited for ten times the
// drawing's processor time limit, then ended as a drawing past its limit.
TEST(PageDrawingChildTest, AChildThatNeverRunsIsGivenUpAfterItsWait) {
    auto child = drawingChildOf("text-book-ja.pdf");
    ASSERT_TRUE(child.renderPage(0, 1.0, BitmapFormat::rgba8, 25'000'000));
    const pid_t drawing = child.childProcessId();
    ASSERT_EQ(::kill(drawing, SIGSTOP), 0);
    try {
        child.renderPage(1, 1.0, BitmapFormat::rgba8, 25'000'000, std::chrono::milliseconds(200));
        ADD_FAILURE() << "a stopped child drew the page";
    } catch (const PageDrawingError& error) {
        EXPECT_EQ(error.reason(), PageDrawingError::Reason::timeLimit);
    }
    EXPECT_FALSE(processRuns(drawing));
    EXPECT_EQ(child.childProcessId(), -1);
    EXPECT_TRUE(child.renderPage(2, 1.0, BitmapFormat::rgba8, 25'000'000));
}

// Killed from outside (a crash, the out-of-memory killer) while it draws:
// that page fails, the next is drawn by another child.
TEST(PageDrawingChildTest, AChildKilledWhileDrawingFailsThatPageOnly) {
    auto child = drawingChildOf(kSlowPages);
    ASSERT_TRUE(child.renderPage(0, 1.0, BitmapFormat::rgba8, 25'000'000));
    const pid_t drawing = child.childProcessId();
    const auto idle = testing::processorTimeOf(drawing);
    ASSERT_TRUE(idle);
    bool killedDrawing = false;
    auto killer = spawnThread([&] {
        killedDrawing = testing::waitUntilAtWork(drawing, *idle);
        ::kill(drawing, SIGKILL);
    });
    try {
        child.renderPage(1, 2200.0 / 842, BitmapFormat::rgba8, 25'000'000);
        ADD_FAILURE() << "the slow page was drawn";
    } catch (const PageDrawingError& error) {
        EXPECT_EQ(error.reason(), PageDrawingError::Reason::childEnded);
    }
    killer.join();
    EXPECT_TRUE(killedDrawing) << "the child never drew";
    EXPECT_FALSE(processRuns(drawing));
    const auto next = child.renderPage(2, 1.0, BitmapFormat::rgba8, 25'000'000);
    EXPECT_TRUE(next);
}

// The stop comes once the child is at work on the page, whatever the
// machine's speed.
TEST(PageDrawingChildTest, AStopEndsTheDrawingUnderWayAndItsChild) {
    auto child = drawingChildOf(kSlowPages);
    ASSERT_TRUE(child.renderPage(0, 1.0, BitmapFormat::rgba8, 25'000'000));
    const pid_t drawing = child.childProcessId();
    const auto idle = testing::processorTimeOf(drawing);
    ASSERT_TRUE(idle);
    std::stop_source stop;
    bool stoppedDrawing = false;
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    auto stopper = spawnThread([&] {
        stoppedDrawing = testing::waitUntilAtWork(drawing, *idle);
        stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    EXPECT_THROW(child.renderPage(1, 2200.0 / 842, BitmapFormat::rgba8, 25'000'000, {}, stop.get_token()),
                 CancellationError);
    stopper.join();
    EXPECT_TRUE(stoppedDrawing) << "the child never drew";
    ASSERT_TRUE(stoppedAt);
    // How long the stop took, for the record only: it is the machine's speed.
    RecordProperty("stop_to_end_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - *stoppedAt)
                                                          .count()));
    EXPECT_FALSE(processRuns(drawing));
}

} // namespace
} // namespace tomelet::pdf
