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
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>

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
struct BackgroundEncodingLimits {
    std::int64_t encodersBeyondProfile;
    std::int64_t encodersBesideConversion;
    std::int64_t widestBookBesideConversion;
    std::int64_t pagesPerEncoder;
    std::int64_t mostEncoders;
};
inline constexpr BackgroundEncodingLimits kBackgroundEncodingLimits{1, 1, 300, 12, 12};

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

// Encodes every "%06d.jpg" of `jpegFolder` into `webpFolder` through `encoder`,
// run after run; `runFolder` (created, emptied before each run) holds the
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
