// Pages of one PDF drawn in a child process of ours (tomelet-page-render),
// so a drawing can be abandoned while it runs: poppler looks at nothing
// while it draws one image, and a page can hold a drawing that takes
// minutes. Ending the child is the only way to stop such a page, so the
// child ends when the drawing outlives its time limit or the caller's stop
// fires, and another is started for the next page. The pixels come back
// through a memory file both processes share, not through a pipe.
//
// One caller at a time; the stop token may fire from any thread.
#pragma once

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/pdf/bitmap.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tomelet::process {
class Subprocess;
}

namespace tomelet::pdf {

// Why a page drawn in the child came back without its pixels.
class PageDrawingError : public Error {
public:
    enum class Reason {
        timeLimit = 1,  // the drawing outlived its time limit and was abandoned
        childEnded,     // the child ended (killed, crashed) before it answered
    };
    static constexpr const char* kDomain = "Tomelet.PageDrawing";
    PageDrawingError(Reason reason, std::string detail);
    Reason reason() const noexcept { return reason_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Reason reason_;
};

// A drawing's time limit counts the processor time the child spends on it,
// not the time the caller waits: on a machine busy with other work a child
// may get a fifth of a processor or less (a tiling pattern that costs 7.7 s
// of processor time took 42 s beside 38 other runnable processes), and a
// page is no more work for it. A child that is given no processor at all (a
// machine swamped, a child stopped) is waited for this many times its
// processor time limit, then given up as a drawing past its limit.
inline constexpr int kPageDrawingWaitPerProcessorTime = 10;

class PageDrawingChild {
public:
    static constexpr const char* kProgramName = "tomelet-page-render";
    // The program beside our own executable, else the build's; nothing when
    // neither is there.
    static std::optional<std::filesystem::path> locateProgram();

    // Starts no child yet: the first drawing does, or start().
    PageDrawingChild(std::filesystem::path program, std::filesystem::path pdf);
    ~PageDrawingChild();
    PageDrawingChild(const PageDrawingChild&) = delete;
    PageDrawingChild& operator=(const PageDrawingChild&) = delete;

    // Document::renderPage(index, scale, format, maximumPixels) in the child:
    // the same pixels, nothing when it gives nothing. Throws PageDrawingError
    // (the child is ended first when the time limit passed) and
    // CancellationError when `stop` fires first (the child ended too).
    // `timeLimit` is the processor time the child may spend on this drawing
    // (see kPageDrawingWaitPerProcessorTime for how long it is waited for).
    std::optional<Bitmap> renderPage(int index, double scale, BitmapFormat format, std::int64_t maximumPixels,
                                     std::optional<Duration> timeLimit = {}, std::stop_token stop = {});

    // Starts the child now when none runs, without waiting for it: its
    // program loads and opens the file while the caller goes on, instead of
    // within the first drawing. A child that can't be started is told by the
    // drawing after.
    void start();

    // The running child's process id; -1 when none runs.
    pid_t childProcessId() const;

private:
    process::Subprocess& child();
    void endChild();

    std::filesystem::path program_;
    std::filesystem::path pdf_;
    int pixelFile_ = -1;
    std::unique_ptr<process::Subprocess> child_;
};

// The child's side: opens `pdf` and draws the pages asked for on standard
// input, one request a line, answering each on standard output, the pixels
// in `pixelFile`, until its input ends. Returns the program's exit code.
int servePageDrawing(const std::filesystem::path& pdf, int pixelFile);

} // namespace tomelet::pdf
