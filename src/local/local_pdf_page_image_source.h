// Hands out the pages of one PDF, rendered, in page order, to the page
// workers of a processing run, each with the lines of its text layer when
// that is usable; a page that can't be rendered comes out as its ready-made
// processing issue. Thread-safe: each call takes the next page, and calls
// draw their pages side by side in drawing children (one at a time when
// drawn in this process).
#pragma once

#include "model/ocr_page.h"
#include "model/processing_results.h"
#include "model/tomelet_error.h"
#include "platform/core/clock.h"
#include "platform/core/iso8601.h"
#include "platform/pdf/bitmap.h"
#include "platform/pdf/page_drawing_child.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/scan_resolution.h"
#include "platform/pdf/text_visibility.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace tomelet {

struct LocalRenderedPage {
    std::int64_t pageNumber = 0; // from 1
    pdf::Bitmap image;            // RGBA, or gray when every pixel is an opaque grey
    // The page again in gray at the recognition scale, when `image`'s is
    // coarser or much finer (see pageRecognitionSize) and the page is to be
    // recognised.
    std::optional<pdf::Bitmap> recognitionImage;
    // The lines of the page's text layer when it is usable
    // (usableTextLayerLines): the page is read from them, not recognised.
    std::optional<std::vector<OCRLine>> textLayerLines;
};

struct LocalPageRenderFailure {
    std::int64_t pageNumber = 0;
    ProcessingIssue issue;
    TomeletError error;
};

using LocalPageRenderOutcome = std::variant<LocalRenderedPage, LocalPageRenderFailure>;

// The pixel size a page of `width` × `height` points is rendered at: its
// longer side becomes 2200 pixels, a page already longer keeps one pixel per
// point, and the whole is held to kMaximumPagePixels (a crafted 200-inch page
// would otherwise take gigabytes). Nothing for a size that is not a positive
// finite number.
struct PageImageSize {
    int width = 0;
    int height = 0;
    double scale = 0; // pixels per point
};
inline constexpr std::int64_t kMaximumPagePixels = 25'000'000;
std::optional<PageImageSize> pageImageSize(double width, double height);

// Text is recognised at 300 dpi, the resolution books are usually scanned at
// and the engines are trained around: a page whose longer side exceeds about
// 528 points gets fewer than 300 dpi from pageImageSize, and the engines
// misread small characters there; a smaller page gets more, a scan blown up
// past its own pixels, where they misread large type and add specks as
// letters (an A6 scan at 377 dpi: 11 % of a chapter heading page's
// characters wrong against 6 % at the scan's own 300 dpi). The size to
// recognise such a page at (held to kMaximumPagePixels too); nothing when
// pageImageSize is within kRecognitionUpscaleTolerance above 300 dpi, or for
// a size that is not a positive finite number.
//
// A scanned page (its image's resolution `scanPixelsPerInch`, see
// pdf::ScanResolution) coarser than 300 dpi by more than
// kScanEnlargementTolerance, from kLowestOwnScanResolution up
// (ownScanRecognition), is read at its own pixels instead where the page is
// plainly horizontal (isPlainlyHorizontalPage; the vertical engine reads
// columns better enlarged): enlarged, the scan holds no more detail, and the
// horizontal engine, told 300 dpi, takes its type for larger than it is and
// finds its layout wrong. Measured on the scan corpus's
// colour 200 dpi scans (tests/data/scans) and an office-suite page scanned
// the same way (tests/data/scans/office-colour200): drawn at 300 dpi and told
// so, the engine read that page as boxes a column tall, 86 % of its
// characters wrong, against 3 % at the scan's own 200 dpi; the corpus's
// horizontal pages read much as before, each at the engine alone's own
// reading of the same image (a page's figure moves by a few points with the
// drawing's exact pixels: the manual's page reads 0.8 % to 6.5 % wrong at
// 200 dpi as poppler or MuPDF draw it). Scans coarser than kLowestOwnScanResolution were not measured
// and are enlarged to 300 dpi as before.
inline constexpr double kRecognitionPixelsPerPoint = 300.0 / 72.0;
inline constexpr double kRecognitionUpscaleTolerance = 1.15;
inline constexpr double kScanEnlargementTolerance = 1.05;
inline constexpr double kLowestOwnScanResolution = 200;
std::optional<PageImageSize> pageRecognitionSize(double width, double height,
                                                 std::optional<double> scanPixelsPerInch = std::nullopt);
// Whether a scan of `scanPixelsPerInch` is recognised at its own pixels.
bool ownScanRecognition(std::optional<double> scanPixelsPerInch);

// Draws page `index` as pdf::Document::renderPage(index, scale, format,
// maximumPixels) does, wherever it is drawn.
using PageDraw =
    std::function<std::optional<pdf::Bitmap>(int index, double scale, pdf::BitmapFormat format, std::int64_t maximumPixels)>;

// Renders the crop box of page `index` of `document` at pageImageSize, so
// that OCR boxes and the document's items share one geometry, in RGBA, or in
// gray when every pixel is an opaque grey; nothing when the page is missing
// or can't be rendered. Drawn by `draw` when given, else by `document`.
std::optional<pdf::Bitmap> renderPageImage(const pdf::Document& document, int index, const PageDraw& draw = {});
// The crop box in gray at pageRecognitionSize, carrying its resolution;
// nothing when that gives no other size or the page can't be rendered (the
// page image is read then).
std::optional<pdf::Bitmap> renderPageRecognitionImage(const pdf::Document& document, int index,
                                                      const PageDraw& draw = {},
                                                      std::optional<double> scanPixelsPerInch = std::nullopt);

// Whether a drawn page shows nothing at all: every pixel the same (an empty
// page of a PDF, drawn white). Such a page has no text to recognise, so it
// is handed out with an empty text layer: no recognition image, no engine
// run on it, and no page-layout request for it after. A scanned blank page
// carries the scanner's specks and is recognised as any other.
bool isEmptyPageImage(const pdf::Bitmap& image);

// How much processor time one drawing of a page may take before it is
// abandoned and the page becomes an issue (the child's own time, so a
// machine busy with other work does not cut a page; see
// pdf::kPageDrawingWaitPerProcessorTime). The pixel bound keeps any page's
// images to about 2.5 s of drawing here, the heaviest real pages seen (dense
// maps and charts) take a second or two, and a page filled with a tiling
// pattern of 0.1 pt cells takes 7.7 s at 2200 pixels, as long as pdftoppm
// takes at 300 dpi; thirty seconds leaves a slow machine several times that,
// while a page built to draw for hours (forms that draw forms, no images at
// all) holds the import half a minute of work.
inline constexpr Duration kPageDrawingTimeLimit = std::chrono::seconds(30);

// At most this many page drawing children draw at once: the workers of a run
// ask for their first pages together, and one child drawing page after page
// held the last of them back by every drawing before it (a scan's page image
// takes about 0.1 s here, its recognition image 0.04 to 0.08 s more, where a
// page takes half a second or more to recognise). Each child holds some
// 50 MiB once it has drawn a page.
inline constexpr std::size_t kPageDrawingChildren = 3;

class LocalPDFPageImageSource {
public:
    // Throws TomeletError::invalidPDF when the file can't be opened as a PDF
    // (missing, damaged, or locked by a password).
    // Pages are drawn in page drawing children (pdf::PageDrawingChild, up to
    // kPageDrawingChildren for callers asking at once; the first is started
    // here), so a drawing that outlives `drawingTimeLimit` or the stop is
    // abandoned; by `renderer` in this process instead, one page at a time,
    // when one is given (or when the child's program is missing).
    using Renderer = std::function<std::optional<pdf::Bitmap>(const pdf::Document&, int index)>;
    explicit LocalPDFPageImageSource(const std::filesystem::path& pdfFile,
                                     std::shared_ptr<Clock> clock = Clock::shared(), Renderer renderer = {},
                                     Duration drawingTimeLimit = kPageDrawingTimeLimit);
    ~LocalPDFPageImageSource();

    std::int64_t pageCount() const { return pageCount_; }

    // The next page, rendered, or its failure; nothing once every page has been
    // handed out. Safe to call from several threads at once.
    // Nothing once `stop` fires as well: workers waiting for their turn to
    // draw don't each draw a page after a cancel, and a drawing under way in
    // a child is abandoned.
    std::optional<LocalPageRenderOutcome> nextPage(std::stop_token stop = {});

private:
    using Child = std::unique_ptr<pdf::PageDrawingChild>;
    // Page `index` drawn by `renderer_`, with what goes with it, or its
    // failure; `lock` holds `mutex_`, let go while the page is looked at.
    std::optional<LocalPageRenderOutcome> pageDrawnHere(std::unique_lock<std::mutex>& lock, std::int64_t index);
    // The same drawn by `child`, its recognition image perhaps by a second
    // child beside it. Throws pdf::PageDrawingError and CancellationError.
    std::optional<LocalPageRenderOutcome> pageDrawnInChildren(std::int64_t index, pdf::PageDrawingChild& child,
                                                              std::stop_token stop);
    std::optional<std::vector<OCRLine>> textLayerOf(int index);
    LocalPageRenderOutcome failureOf(std::int64_t index) const;
    // An idle child, or a new one while fewer than kPageDrawingChildren are
    // out; nothing else. `mutex_` held.
    Child freeChild();
    // The same, else the first given back; nothing when `stop` fires first.
    // `lock` holds `mutex_`.
    Child takeChild(std::unique_lock<std::mutex>& lock, std::stop_token stop);
    // Kept for the next page, or ended (after `mutex_` is let go) once every
    // page is handed out or the run stops.
    void giveBack(Child child, std::stop_token stop);

    std::shared_ptr<pdf::Document> document_;
    std::unique_ptr<pdf::TextVisibility> textVisibility_; // none when qpdf can't read the file
    std::mutex textVisibilityMutex_; // it serves one thread at a time
    std::unique_ptr<pdf::ScanResolution> scanResolution_; // likewise
    std::mutex scanResolutionMutex_;
    std::optional<double> scanPixelsPerInch(int index);
    std::shared_ptr<Clock> clock_;
    Renderer renderer_;
    std::filesystem::path pdfFile_;
    // None when `renderer_` draws.
    std::optional<std::filesystem::path> drawingProgram_;
    Duration drawingTimeLimit_;
    std::int64_t pageCount_ = 0;
    std::mutex mutex_;
    std::condition_variable_any childGivenBack_;
    std::int64_t nextIndex_ = 0;
    std::vector<Child> idleChildren_;
    std::size_t childrenOut_ = 0; // idle and drawing
    std::size_t waiting_ = 0;     // calls waiting for a child
    bool textLayerSeen_ = false;  // on a page drawn so far
};

// The issue of a page that failed to render: stage "page-processing", target
// "<n> / <count> ページ", retryable, not excludable.
ProcessingIssue pageRenderIssue(std::int64_t pageNumber, std::int64_t pageCount, const Error& error,
                                SystemTime occurredAt);

} // namespace tomelet
