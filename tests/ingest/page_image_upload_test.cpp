// The page images' encoding and upload that an import runs on beside its
// later stages: its failure reaches whoever waits for it, a run that ends
// without it stops it, and it and the programs it starts yield to the import.
#include "ingest/page_image_upload.h"

#include "model/tomelet_error.h"
#include "platform/core/text.h"
#include "platform/process/subprocess.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <sys/resource.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

TEST(PageImageUploadTest, TheProgramsItStartsRunBelowTheImportsPriority) {
    std::string said;
    {
        PageImageUpload upload(files::WorkFolder("upload-test"), [&](std::stop_token) {
            process::Options options;
            options.arguments = {"nice"};
            said = process::run(options).standardOutput;
        });
        upload.start();
        upload.wait();
    }
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(text::trimmed(said), std::to_string(std::min(own + kPageImagePriorityStep, 19)));
}

TEST(PageImageUploadTest, AFailureIsThrownToWhoeverWaitsOnce) {
    fs::path folder;
    {
        files::WorkFolder made("upload-test");
        folder = made.path();
        PageImageUpload upload(std::move(made), [](std::stop_token) { throw TomeletError::invalidResponse(); });
        // Waiting starts work that was not started.
        try {
            upload.wait();
            ADD_FAILURE() << "no failure";
        } catch (const TomeletError& error) {
            EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidResponse);
        }
        EXPECT_NO_THROW(upload.wait());
        EXPECT_TRUE(fs::exists(folder));
    }
    // The page images go with it.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(PageImageUploadTest, AbandonedWorkIsStoppedOrNeverStarted) {
    std::atomic<int> runs{0};
    {
        PageImageUpload never(files::WorkFolder("upload-test"), [&](std::stop_token) { ++runs; });
        never.abandon();
        EXPECT_NO_THROW(never.wait());
    }
    EXPECT_EQ(runs.load(), 0);

    // Work under way sees the stop; its failure then goes with it.
    std::mutex mutex;
    std::condition_variable_any began;
    bool running = false;
    PageImageUpload upload(files::WorkFolder("upload-test"), [&](std::stop_token stop) {
        {
            std::lock_guard lock(mutex);
            running = true;
        }
        began.notify_all();
        std::mutex idle;
        std::unique_lock lock(idle);
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        throw CancellationError();
    });
    upload.start();
    {
        std::unique_lock lock(mutex);
        began.wait(lock, [&] { return running; });
    }
    upload.abandon();
    EXPECT_NO_THROW(upload.wait());
}

} // namespace
} // namespace tomelet
