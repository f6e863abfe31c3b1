// A book's page images encoded as WebP in the background of an import, in
// runs of a few pages each, so that how many encoders run can follow what
// runs beside them: while the conversion lays out the pages its processes
// hold most of the import's memory, and every encoder holds a whole page
// image a few times over (a 300 dpi grey page, decoded, turned to colour and
// copied for the encoder, about 50 MiB); once the conversion has ended, the
// stages after it leave the cores, and the memory, to the encoders. Between
// runs a cancel takes effect, not only after the last page.
#pragma once

#include "local/local_page_webp_encoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tomelet {

// How many encoders, on how many pages a run. Measured on
// bench/import/make-scanned-book.py's manual (300 dpi grey scans, pages of
// 1550x2200) on six cores, with the profile's page concurrency of two:
// - encodersBeyondProfile: the profile's encoders ended 1.2 s after the
//   stages that follow the conversion on 30 pages, which then waited for
//   them; one more ended with the conversion; two more held 228 MiB beside
//   the conversion on 30 pages.
// - encodersBesideConversion: with three encoders beside the conversion's
//   layout of 1,000 pages the program held 179 MiB at the import's largest
//   moment (782 MiB for the whole tree, against 753 at the page stage's
//   largest and 703 at 300 pages); one encoder holds 80 MiB, each more about
//   50 MiB. With one, the layout's largest moment was 715 MiB; the pages it
//   leaves are encoded after the conversion, while the later stages run.
// - widestBookBesideConversion: a book of this many pages or fewer keeps the
//   full width beside the conversion, whose processes hold less the shorter
//   the book: at 300 pages, with three encoders beside it, the conversion's
//   largest moment was 665 MiB and the page stage's 686. On 30 pages one
//   encoder beside it left the later stages waiting for the pages it left:
//   21-26 s against 19-23 s for the manual, 24-31 s against 23-27 s for
//   bench/import's scanned novel.
// - pagesPerEncoder: a run's start costs the program's start, a quarter of a
//   second, against 0.4 s or more a page; twelve pages an encoder keep that
//   near 5 % and a run, and so a cancel or the switch to the wider runs,
//   within a few seconds.
// - mostEncoders: the most one run is given, whatever the profile.
// - pagesPerEncoderWhileReading: while the last pages are still read, a run
//   is given a few pages an encoder, so that its width follows the workers
//   as they run out of pages one after the other. On bench/import's scanned
//   novel of 30 pages on six cores the workers ran out of pages over the
//   last six seconds of the page stage, 3.5 cores idle on the whole; the
//   pages' encoding after the stage (12 core-seconds) then held back the
//   conversion's layout and ran alone for the last 1.5 s of the import.
//   Three pages an encoder make a run of about 1.5 s.
// - workersWithoutEncoder: while pages are read, so many of the workers out
//   of pages have no encoder on their cores. A worker gives back some 60 MiB
//   when it runs out of pages; the encoding program holds 30 MiB of its own
//   and 46 MiB an encoder on those pages: with an encoder a worker, the
//   novel's import held 778 MiB as the first workers ran out (the page
//   stage's largest moment, 740), with the first worker's core left to the
//   others its largest moment stays the page stage's.
struct BackgroundEncodingLimits {
    std::int64_t encodersBeyondProfile;
    std::int64_t encodersBesideConversion;
    std::int64_t widestBookBesideConversion;
    std::int64_t pagesPerEncoder;
    std::int64_t mostEncoders;
    std::int64_t pagesPerEncoderWhileReading = 3;
    std::int64_t workersWithoutEncoder = 1;
};
inline constexpr BackgroundEncodingLimits kBackgroundEncodingLimits{1, 1, 300, 12, 12, 3, 1};

// One run of the encoding: so many encoders on so many pages.
struct BackgroundEncodingRun {
    std::int64_t encoders = 1;
    std::int64_t pages = 0;
    friend bool operator==(const BackgroundEncodingRun&, const BackgroundEncodingRun&) = default;
};

// The next run when `pagesLeft` of a book's `bookPages` wait, for a profile
// of `profilePageConcurrency`: the profile's plus encodersBeyondProfile
// (never more than mostEncoders, never fewer than one), but beside a running
// conversion of a book longer than widestBookBesideConversion
// encodersBesideConversion at most; pagesPerEncoder pages an encoder, fewer
// when fewer are left (none: nothing is left).
BackgroundEncodingRun nextBackgroundEncodingRun(bool conversionRunning, std::int64_t bookPages,
                                                std::int64_t pagesLeft, std::int64_t profilePageConcurrency,
                                                const BackgroundEncodingLimits& limits = kBackgroundEncodingLimits);

// The next run while the pages are still read, when `pagesWaiting` read
// pages wait and `workersWithoutPage` of the page workers have run out of
// pages to read (none of them have while pages are left to take): as many
// encoders as those workers but workersWithoutEncoder, and no more than the
// runs after the stage are
// given for a profile of `profilePageConcurrency` (they hold 30 MiB each
// beside the conversion once the stage ends), on
// pagesPerEncoderWhileReading pages each at most; no run (no pages) while
// every worker reads, the cores being theirs.
BackgroundEncodingRun nextEncodingRunWhileReading(std::int64_t workersWithoutPage, std::int64_t pagesWaiting,
                                                  std::int64_t profilePageConcurrency,
                                                  const BackgroundEncodingLimits& limits = kBackgroundEncodingLimits);

// The page images encoded while the last pages are read: the page workers
// tell it of each page whose JPEG they wrote and of each page they take and
// end, and from the moment the book has no page left to take, the cores of
// the workers that have none go to encoding the pages read so far, run
// after run on a thread of its own, at the page images' lower priority.
// stageEnded() and finish() end it; the pages it left are encoded by
// encodePageImagesInRuns after it. A failed run ends it quietly: its pages are left to the runs
// after the stage, which report the failure.
class PageImagesEncodedWhileReading {
public:
    PageImagesEncodedWhileReading(LocalPageImageEncoding& encoder, std::filesystem::path jpegFolder,
                                  std::filesystem::path runFolder, std::filesystem::path webpFolder,
                                  std::int64_t workerCount, std::int64_t profilePageConcurrency,
                                  const BackgroundEncodingLimits& limits = kBackgroundEncodingLimits);
    // Stops as finish() does.
    ~PageImagesEncodedWhileReading();
    PageImagesEncodedWhileReading(const PageImagesEncodedWhileReading&) = delete;
    PageImagesEncodedWhileReading& operator=(const PageImagesEncodedWhileReading&) = delete;

    // A worker asks for a page to read (one being drawn for it is in hand).
    void pageTaken();
    // A worker ended the page it took, or found none; `written` is the name
    // of its JPEG ("%06d.jpg") when the page was read.
    void pageEnded(std::optional<std::string> written);
    // The book has no page left to take.
    void noPagesLeft();
    // The page stage has ended: no run starts after the one in progress,
    // whose end finish() waits for. The pages left wait for the runs after
    // the stage, whose width follows the conversion beside them.
    void stageEnded();
    // Starts no run more, waits for the one in progress and removes the run
    // folder. Never fails.
    void finish() noexcept;

private:
    void work(std::stop_token stop);

    LocalPageImageEncoding& encoder_;
    std::filesystem::path jpegFolder_, runFolder_, webpFolder_;
    std::int64_t workerCount_;
    std::int64_t profilePageConcurrency_;
    BackgroundEncodingLimits limits_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::string> waiting_;
    std::int64_t pagesInHand_ = 0;
    bool noPagesLeft_ = false;
    bool finishing_ = false;
    std::jthread thread_;
};

// Encodes every "%06d.jpg" of `jpegFolder` whose "%06d.webp" is not in
// `webpFolder` yet into it through `encoder`, run after run; `runFolder` (created, emptied before each run) holds the
// run's pages as links to those of `jpegFolder`, which stay as they are.
// `conversionEnded` is the conversion's flag (none: no conversion runs).
// Throws the encoder's error, a FileError of the folders, or
// CancellationError when `stop` is asked for between runs; no run starts
// after a failed one.
void encodePageImagesInRuns(LocalPageImageEncoding& encoder, const std::filesystem::path& jpegFolder,
                            const std::filesystem::path& runFolder, const std::filesystem::path& webpFolder,
                            std::int64_t profilePageConcurrency,
                            const std::shared_ptr<const std::atomic<bool>>& conversionEnded, std::stop_token stop,
                            const BackgroundEncodingLimits& limits = kBackgroundEncodingLimits);

} // namespace tomelet
