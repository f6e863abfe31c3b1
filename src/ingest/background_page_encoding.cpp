/*
 * Turns JPEG page images into WebP files in small runs, by two paths. During the page stage a
 * background thread collects the names that workers report and encodes them once no pages are left
 * to take and enough workers are free. Afterwards encodePageImagesInRuns goes through the JPEG
 * folder and encodes the pages that have no WebP yet, so the WebP folder is what joins the two
 * paths. In both, a function works out the run's width and length, the pages are linked into an
 * emptied run folder, and the encoder is given that folder.
 */
#include "ingest/background_page_encoding.h"

#include "ingest/page_image_upload.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"

#include <algorithm>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace tomelet {

namespace {

namespace fs = std::filesystem;

// The page images waiting, by name ("%06d.jpg"), in page order.
std::vector<std::string> pageImageNames(const fs::path& folder) {
    // The whole name must match: "000012.jpg" is taken, "12.jpg" and "000012.jpg.tmp" are not.
    static const std::regex kPageImageName("[0-9]{6}\\.jpg");
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (std::regex_match(name, kPageImageName)) names.push_back(name);
    }
    if (error) throw FileError::fromErrno(error.value(), folder.string(), false);
    // Directory order is unspecified; with six zero-padded digits, sorting by text is sorting by
    // page.
    std::sort(names.begin(), names.end());
    return names;
}

// The run's page as a second name of the waiting file: the page stage's
// JPEG stays where the later stages look for it.
void linkIntoRun(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (!error) return;
    // A hard link fails across file systems, for example, so a copy stands in; only a failed copy
    // is an error.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) throw FileError::fromErrno(error.value(), to.string(), true);
}

// The encoder gets a folder and no list of names, so pages of the previous run must be gone before
// new ones are linked in.
void emptyRunFolder(const fs::path& runFolder) {
    files::removeQuietly(runFolder);
    files::createDirectories(runFolder, fs::perms(0700));
}

// Relies on a four-character extension, which pageImageNames guarantees: "000012.jpg" becomes
// "000012.webp".
std::string webpName(const std::string& jpegName) { return jpegName.substr(0, jpegName.size() - 4) + ".webp"; }

} // namespace

// Zero pages in the result means "not yet", and the waiting thread sleeps on. For example, with a
// ceiling of 6 encoders, 1 worker left without an encoder and 3 pages per encoder, 5 free workers
// give 4 encoders and up to 12 pages; with only 2 pages waiting the run is 2 encoders for 2 pages.
BackgroundEncodingRun nextEncodingRunWhileReading(std::int64_t workersWithoutPage, std::int64_t pagesWaiting,
                                                  std::int64_t profilePageConcurrency,
                                                  const BackgroundEncodingLimits& limits) {
    // std::clamp needs its lower bound not to exceed the upper, so mostEncoders must be at least
    // 1.
    const std::int64_t afterStage = std::clamp<std::int64_t>(
        profilePageConcurrency + limits.encodersBeyondProfile, 1, limits.mostEncoders);
    const std::int64_t encoders =
        std::clamp<std::int64_t>(workersWithoutPage - limits.workersWithoutEncoder, 0, afterStage);
    if (encoders == 0 || pagesWaiting <= 0) return {1, 0};
    const std::int64_t pages =
        std::min(pagesWaiting, encoders * std::max<std::int64_t>(limits.pagesPerEncoderWhileReading, 1));
    return {std::min(encoders, pages), pages};
}

PageImagesEncodedWhileReading::PageImagesEncodedWhileReading(LocalPageImageEncoding& encoder, fs::path jpegFolder,
                                                             fs::path runFolder, fs::path webpFolder,
                                                             std::int64_t workerCount,
                                                             std::int64_t profilePageConcurrency,
                                                             const BackgroundEncodingLimits& limits)
    : encoder_(encoder), jpegFolder_(std::move(jpegFolder)), runFolder_(std::move(runFolder)),
      webpFolder_(std::move(webpFolder)), workerCount_(std::max<std::int64_t>(workerCount, 1)),
      profilePageConcurrency_(profilePageConcurrency), limits_(limits) {
    // Started last, since work() reads the folders, counts and limits set above.
    thread_ = spawnThread([this](std::stop_token stop) { work(stop); });
}

PageImagesEncodedWhileReading::~PageImagesEncodedWhileReading() { finish(); }

// Wakes nobody: a page taken only lowers the number of free workers, which can't make a run
// possible.
void PageImagesEncodedWhileReading::pageTaken() {
    std::lock_guard lock(mutex_);
    ++pagesInHand_;
}

// Must follow a pageTaken() for the same page. A page that ended without an image still frees its
// worker, so the thread is woken either way.
void PageImagesEncodedWhileReading::pageEnded(std::optional<std::string> written) {
    {
        std::lock_guard lock(mutex_);
        --pagesInHand_;
        if (written) waiting_.push_back(std::move(*written));
    }
    changed_.notify_all();
}

void PageImagesEncodedWhileReading::noPagesLeft() {
    {
        std::lock_guard lock(mutex_);
        noPagesLeft_ = true;
    }
    changed_.notify_all();
}

// Returns without waiting; a run already started goes on to its end, and no other follows.
void PageImagesEncodedWhileReading::stageEnded() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
}

// May be called again, as the destructor does: a joined thread is skipped. The join comes before
// the removal because a run in progress still reads the folder.
void PageImagesEncodedWhileReading::finish() noexcept {
    stageEnded();
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    files::removeQuietly(runFolder_);
}

void PageImagesEncodedWhileReading::work(std::stop_token stop) {
    // The encoder it starts inherits the priority, as the page images' own
    // work after the stage does: a run takes the cores the workers leave.
    lowerThisThreadsPriority(kPageImagePriorityStep);
    try {
        files::createDirectories(webpFolder_, fs::perms(0700));
        for (;;) {
            std::vector<std::string> pages;
            std::int64_t encoders = 1;
            {
                std::unique_lock lock(mutex_);
                BackgroundEncodingRun run;
                changed_.wait(lock, stop, [&] {
                    if (finishing_) return true;
                    // Until the last page is taken, a worker between two pages doesn't count as
                    // free, as it will soon take another.
                    const std::int64_t withoutPage = noPagesLeft_ ? workerCount_ - pagesInHand_ : 0;
                    run = nextEncodingRunWhileReading(withoutPage, static_cast<std::int64_t>(waiting_.size()),
                                                      profilePageConcurrency_, limits_);
                    return run.pages > 0;
                });
                if (finishing_ || stop.stop_requested()) return;
                // Workers finish in any order; sorting makes the run take the earliest waiting
                // pages.
                std::sort(waiting_.begin(), waiting_.end());
                pages.assign(waiting_.begin(), waiting_.begin() + run.pages);
                waiting_.erase(waiting_.begin(), waiting_.begin() + run.pages);
                encoders = run.encoders;
            }
            // From here the lock is released, so workers can report pages while the encoder runs.
            emptyRunFolder(runFolder_);
            for (const auto& name : pages) linkIntoRun(jpegFolder_ / name, runFolder_ / name);
            encoder_.encodePages(runFolder_, webpFolder_, encoders, false);
        }
    } catch (...) {
        // The pages it did not encode are left to the runs after the stage,
        // which encode again whatever has no WebP and report their failure.
    }
}

// A long book gets fewer encoders while its conversion runs. With 2 encoders beside the conversion
// and 10 pages each, 15 pages left give 2 encoders for 15 pages, and 1 page left gives 1 encoder.
BackgroundEncodingRun nextBackgroundEncodingRun(bool conversionRunning, std::int64_t bookPages,
                                                std::int64_t pagesLeft, std::int64_t profilePageConcurrency,
                                                const BackgroundEncodingLimits& limits) {
    const std::int64_t afterConversion = std::clamp<std::int64_t>(
        profilePageConcurrency + limits.encodersBeyondProfile, 1, limits.mostEncoders);
    const bool narrow = conversionRunning && bookPages > limits.widestBookBesideConversion;
    const std::int64_t encoders = narrow ? std::min(limits.encodersBesideConversion, afterConversion) : afterConversion;
    const std::int64_t pages = std::clamp<std::int64_t>(pagesLeft, 0, encoders * limits.pagesPerEncoder);
    return {std::clamp<std::int64_t>(encoders, 1, std::max<std::int64_t>(pages, 1)), pages};
}

void encodePageImagesInRuns(LocalPageImageEncoding& encoder, const fs::path& jpegFolder, const fs::path& runFolder,
                            const fs::path& webpFolder, std::int64_t profilePageConcurrency,
                            const std::shared_ptr<const std::atomic<bool>>& conversionEnded, std::stop_token stop,
                            const BackgroundEncodingLimits& limits) {
    files::createDirectories(webpFolder, fs::perms(0700));
    // The pages encoded while the book was read are not encoded again.
    auto names = pageImageNames(jpegFolder);
    std::erase_if(names, [&](const std::string& name) {
        std::error_code error;
        // A failed check counts as no WebP, so the page is encoded again rather than left out.
        return fs::exists(webpFolder / webpName(name), error);
    });
    std::size_t next = 0;
    while (next < names.size()) {
        if (stop.stop_requested()) throw CancellationError();
        // Read afresh before each run, so the width can grow once the conversion ends; a null flag
        // counts as ended.
        const bool conversionRunning = conversionEnded && !conversionEnded->load();
        const auto run = nextBackgroundEncodingRun(conversionRunning, static_cast<std::int64_t>(names.size()),
                                                   static_cast<std::int64_t>(names.size() - next),
                                                   profilePageConcurrency, limits);
        emptyRunFolder(runFolder);
        const std::size_t end = next + static_cast<std::size_t>(run.pages);
        for (std::size_t i = next; i < end; ++i) linkIntoRun(jpegFolder / names[i], runFolder / names[i]);
        encoder.encodePages(runFolder, webpFolder, run.encoders, false);
        next = end;
    }
    files::removeQuietly(runFolder);
}

} // namespace tomelet
