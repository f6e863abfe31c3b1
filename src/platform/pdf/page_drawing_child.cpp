/*
 * Both ends of a line protocol that draws PDF pages in another process. PageDrawingChild starts
 * the program when needed, sends a draw request and waits for one line; servePageDrawing, in the
 * child, puts the pixels in the shared memory file and then answers with their size and format, or
 * with "none". The file is reused from page to page and from child to child, so one drawing is
 * read out before the next is requested. A time limit, a cancellation during the drawing or an
 * unusable answer ends the child, and the next request starts a new one.
 */
#include "platform/pdf/page_drawing_child.h"

#include "platform/core/localization.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#ifndef TOMELET_BUILD_BIN_DIR
#define TOMELET_BUILD_BIN_DIR ""
#endif

namespace tomelet::pdf {

namespace fs = std::filesystem;

namespace {

std::string describe(PageDrawingError::Reason reason) {
    switch (reason) {
    case PageDrawingError::Reason::timeLimit:
        return localized("ページの描画が時間内に終わりませんでした。");
    case PageDrawingError::Reason::childEnded:
        return localized("ページを描画できませんでした。");
    }
    return {};
}

// Both sides write a format with this and read it with formatFrom, so a new format needs its word
// in both.
const char* formatWord(BitmapFormat format) { return format == BitmapFormat::gray8 ? "gray" : "rgba"; }

std::optional<BitmapFormat> formatFrom(std::string_view word) {
    if (word == "gray") return BitmapFormat::gray8;
    if (word == "rgba") return BitmapFormat::rgba8;
    return std::nullopt;
}

// The words of one line; a request or answer of the protocol below.
std::vector<std::string_view> words(std::string_view line) {
    // The words are views into the line, which must outlive them. Repeated spaces give no empty
    // words: "draw  3" splits into "draw" and "3".
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto space = line.find(' ');
        if (space != 0) out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

// The whole word has to be the number: "12x", an empty word or a value too large for T gives
// nothing.
template <class T>
std::optional<T> number(std::string_view word) {
    T value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The processor time a process has used so far, all its threads together;
// nothing once it is gone.
std::optional<Duration> processorTimeOf(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nullopt;
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec));
}

// The child's answer to the drawing just asked for, read while the processor
// time it spends on that drawing stays within `limit` and the time waited
// within kPageDrawingWaitPerProcessorTime times that. Throws PosixError
// ETIMEDOUT past either.
std::optional<std::string> answerWithin(process::Subprocess& running, std::optional<Duration> processorTimeBefore,
                                        Duration limit, std::stop_token stop) {
    // A limit of 2 s allows a wait of 20 s.
    const auto waitLimit = limit * kPageDrawingWaitPerProcessorTime;
    const auto waitUntil = std::chrono::steady_clock::now() + waitLimit;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        Duration left = std::chrono::duration_cast<Duration>(waitUntil - now);
        const auto usedNow = processorTimeOf(running.pid());
        // The clock runs from the child's start, so earlier pages are subtracted: with a limit of
        // 2 s, 5 s used before and 6.5 s now, 0.5 s is left. When either reading is missing, only
        // the waiting time counts.
        if (processorTimeBefore && usedNow) left = std::min(left, limit - (*usedNow - *processorTimeBefore));
        if (left <= Duration::zero()) throw PosixError(ETIMEDOUT, "page drawing");
        // The processor time can't grow faster than the time waited times
        // the child's threads, so waiting what is left of it and looking
        // again overshoots the limit by little.
        try {
            // Running out of time here ends just this round; the check at the top of the loop
            // decides whether the limit is really reached.
            return running.readLine(process::Stream::standardOutput, stop, left);
        } catch (const PosixError& e) {
            if (e.symbol() != "ETIMEDOUT") throw;
        }
    }
}

} // namespace

// The reason's number doubles as the error code, and the detail, if there is one, follows the
// localized sentence in brackets.
PageDrawingError::PageDrawingError(Reason reason, std::string detail)
    : Error("PageDrawingError", kDomain, static_cast<std::int64_t>(reason),
            describe(reason) + (detail.empty() ? "" : " (" + detail + ")")),
      reason_(reason) {}

std::shared_ptr<const Error> PageDrawingError::clone() const { return std::make_shared<PageDrawingError>(*this); }
// Thrown from here the error keeps its own type, so handlers for PageDrawingError still match it.
void PageDrawingError::rethrow() const { throw *this; }

std::optional<fs::path> PageDrawingChild::locateProgram() {
    std::error_code ec;
    std::vector<fs::path> candidates;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) candidates.push_back(self.parent_path() / kProgramName);
    if (*TOMELET_BUILD_BIN_DIR) candidates.push_back(fs::path(TOMELET_BUILD_BIN_DIR) / kProgramName);
    for (const auto& candidate : candidates) {
        // The first match wins, so the program beside ours goes before the build's. A folder can
        // pass the X_OK test too, hence the check for a regular file.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

PageDrawingChild::PageDrawingChild(fs::path program, fs::path pdf)
    : program_(std::move(program)), pdf_(std::move(pdf)) {
    // A page's pixels, the user's content, stay in memory: the file has no
    // name in any folder.
    pixelFile_ = ::memfd_create("page-pixels", MFD_CLOEXEC);
    // MFD_CLOEXEC keeps the descriptor from programs started elsewhere; child() lists it
    // explicitly for the one that needs it.
    if (pixelFile_ < 0) throw PosixError(errno, "memfd_create");
}

PageDrawingChild::~PageDrawingChild() {
    endChild();
    if (pixelFile_ >= 0) ::close(pixelFile_);
}

pid_t PageDrawingChild::childProcessId() const { return child_ ? child_->pid() : -1; }

process::Subprocess& PageDrawingChild::child() {
    // A child that has exited since the last page is replaced here, so callers needn't check for
    // it.
    if (child_ && !child_->exitStatus()) return *child_;
    endChild();
    process::Options options;
    options.arguments = {program_.string(), "serve", pdf_.string()};
    options.standardError = process::Redirect::inherit;
    options.passedDescriptors = {pixelFile_};
    // It holds nothing worth a clean end: SIGTERM ends it at once, and what
    // ignored it would not wait long.
    options.terminationGrace = std::chrono::milliseconds(500);
    child_ = std::make_unique<process::Subprocess>(std::move(options));
    return *child_;
}

void PageDrawingChild::start() {
    try {
        child();
    } catch (const PosixError&) {
        endChild();
    }
}

void PageDrawingChild::endChild() {
    // The destructor ends the child's group and reaps it.
    child_.reset();
}

std::optional<Bitmap> PageDrawingChild::renderPage(int index, double scale, BitmapFormat format,
                                                   std::int64_t maximumPixels, std::optional<Duration> timeLimit,
                                                   std::stop_token stop) {
    // Nothing has been sent yet, so a child already running is kept for the next page.
    if (stop.stop_requested()) throw CancellationError();
    // The scale as its bits: exact, and no locale's decimal comma.
    const std::string request = "draw " + std::to_string(index) + " " +
                                std::to_string(std::bit_cast<std::uint64_t>(scale)) + " " + formatWord(format) + " " +
                                std::to_string(maximumPixels) + "\n";
    std::optional<std::string> answer;
    try {
        auto& running = child();
        // Read before the request goes out, so that all the work on it counts. What a child just
        // started still spends on loading and opening the PDF counts as well.
        const auto processorTimeBefore = processorTimeOf(running.pid());
        running.write(request, stop);
        answer = timeLimit ? answerWithin(running, processorTimeBefore, *timeLimit, stop)
                           : running.readLine(process::Stream::standardOutput, stop);
    } catch (const CancellationError&) {
        // A child left running would answer later, and that line would be taken for the answer to
        // the next request.
        endChild();
        throw;
    } catch (const PosixError& e) {
        // Failing to start the child ends up here too, and is reported as childEnded.
        endChild();
        if (e.symbol() == "ETIMEDOUT") throw PageDrawingError(PageDrawingError::Reason::timeLimit, {});
        throw PageDrawingError(PageDrawingError::Reason::childEnded, e.description());
    }
    if (!answer) {
        endChild();
        throw PageDrawingError(PageDrawingError::Reason::childEnded, {});
    }
    const auto parts = words(*answer);
    // A regular answer, so the child stays for the next page.
    if (parts.size() == 1 && parts[0] == "none") return std::nullopt;
    const auto width = parts.size() == 4 && parts[0] == "drawn" ? number<int>(parts[1]) : std::nullopt;
    const auto height = parts.size() == 4 ? number<int>(parts[2]) : std::nullopt;
    const auto drawnFormat = parts.size() == 4 ? formatFrom(parts[3]) : std::nullopt;
    // Checked before any memory is taken for the pixels. The product is formed in double because
    // two int sides of 100000 would already overflow an int.
    if (!width || !height || !drawnFormat || *width < 1 || *height < 1 ||
        static_cast<double>(*width) * *height > static_cast<double>(maximumPixels)) {
        endChild();
        throw PageDrawingError(PageDrawingError::Reason::childEnded, "unexpected answer");
    }
    Bitmap bitmap;
    bitmap.width = *width;
    bitmap.height = *height;
    bitmap.format = *drawnFormat;
    // Rows are taken as packed, 800 rgba pixels making 3200 bytes, so the child's bitmap must have
    // no padding either.
    bitmap.bytesPerRow = static_cast<std::size_t>(*width) * static_cast<std::size_t>(bitmap.bytesPerPixel());
    const std::size_t size = bitmap.bytesPerRow * static_cast<std::size_t>(*height);
    bitmap.pixels.resize(size);
    std::size_t done = 0;
    while (done < size) {
        // Reading at an explicit offset doesn't depend on the file position, which both processes
        // share. A read may return less than asked for, hence the loop; 0 means the file is
        // shorter than the answer promised.
        const ssize_t n = ::pread(pixelFile_, bitmap.pixels.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            endChild();
            throw PageDrawingError(PageDrawingError::Reason::childEnded, "pixels missing");
        }
        done += static_cast<std::size_t>(n);
    }
    return bitmap;
}

// Exit code 0 means the input ended, 2 a PDF that can't be opened or a malformed request, 3 no
// room for the pixels. Standard output carries nothing but answers; messages go to standard error.
int servePageDrawing(const fs::path& pdf, int pixelFile) {
    std::shared_ptr<Document> document;
    try {
        document = Document::open(pdf);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s: %s\n", PageDrawingChild::kProgramName, e.description().c_str());
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto parts = words(line);
        const auto index = parts.size() == 5 && parts[0] == "draw" ? number<int>(parts[1]) : std::nullopt;
        const auto scaleBits = parts.size() == 5 ? number<std::uint64_t>(parts[2]) : std::nullopt;
        const auto format = parts.size() == 5 ? formatFrom(parts[3]) : std::nullopt;
        const auto maximumPixels = parts.size() == 5 ? number<std::int64_t>(parts[4]) : std::nullopt;
        if (!index || !scaleBits || !format || !maximumPixels) {
            std::fprintf(stderr, "%s: not a request: %.80s\n", PageDrawingChild::kProgramName, line.c_str());
            return 2;
        }
        // The page index and the scale are passed on unchecked; a page that gives no bitmap is
        // answered with "none" and the loop goes on.
        auto bitmap = document->renderPage(*index, std::bit_cast<double>(*scaleBits), *format, *maximumPixels);
        if (!bitmap) {
            std::cout << "none\n" << std::flush;
            continue;
        }
        const std::size_t size = bitmap->pixels.size();
        struct stat status {};
        // The file grows but never shrinks: after a large page, a small one leaves old bytes
        // behind its own, which the parent doesn't read because it works out the size from the
        // answer.
        if (::fstat(pixelFile, &status) != 0 ||
            (static_cast<std::size_t>(status.st_size) < size && ::ftruncate(pixelFile, static_cast<off_t>(size)) != 0)) {
            std::fprintf(stderr, "%s: no memory for the pixels\n", PageDrawingChild::kProgramName);
            return 3;
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(pixelFile, bitmap->pixels.data() + done, size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::fprintf(stderr, "%s: no memory for the pixels\n", PageDrawingChild::kProgramName);
                return 3;
            }
            done += static_cast<std::size_t>(n);
        }
        // Sent only after the last byte is in the file, since the parent reads the pixels as soon
        // as the line arrives. Without the flush the line could stay in the buffer while both
        // sides wait.
        std::cout << "drawn " << bitmap->width << ' ' << bitmap->height << ' ' << formatWord(bitmap->format) << '\n'
                  << std::flush;
        // The page's memory goes back to the system while the child waits
        // for the next request: a run draws with several children, and each
        // holding its last page's bitmaps would add them to the run's memory
        // once a child.
        bitmap.reset();
        ::malloc_trim(0);
    }
    return 0;
}

} // namespace tomelet::pdf
