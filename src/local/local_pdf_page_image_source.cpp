#include "local/local_pdf_page_image_source.h"

#include "diagnostics/user_facing_message.h"
#include "local/page_orientation.h"
#include "local/page_text_layer.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

namespace tomelet {

std::optional<PageImageSize> pageImageSize(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return std::nullopt;
    double scale = std::max(2200.0 / std::max(width, height), 1.0);
    const double pixels = std::floor(width * scale) * std::floor(height * scale);
    if (pixels > static_cast<double>(kMaximumPagePixels)) {
        scale = std::sqrt(static_cast<double>(kMaximumPagePixels) / (width * height));
    }
    const double w = std::floor(width * scale);
    const double h = std::floor(height * scale);
    if (w < 1 || h < 1) return std::nullopt;
    return PageImageSize{static_cast<int>(w), static_cast<int>(h), scale};
}

bool ownScanRecognition(std::optional<double> scanPixelsPerInch) {
    return scanPixelsPerInch && *scanPixelsPerInch >= kLowestOwnScanResolution &&
           72.0 * kRecognitionPixelsPerPoint > kScanEnlargementTolerance * *scanPixelsPerInch;
}

std::optional<PageImageSize> pageRecognitionSize(double width, double height, std::optional<double> scanPixelsPerInch) {
    const auto shown = pageImageSize(width, height);
    if (!shown) return std::nullopt;
    if (ownScanRecognition(scanPixelsPerInch)) {
        // A hair over, so that the scan's own pixel count is not floored
        // one short by the rounding of its resolution.
        const double scale = *scanPixelsPerInch / 72.0 * (1 + 1e-9);
        const double w = std::floor(width * scale), h = std::floor(height * scale);
        if (w < 1 || h < 1 || w * h > static_cast<double>(kMaximumPagePixels)) return std::nullopt;
        return PageImageSize{static_cast<int>(w), static_cast<int>(h), scale};
    }
    const bool coarser = shown->scale < kRecognitionPixelsPerPoint;
    if (!coarser && shown->scale <= kRecognitionUpscaleTolerance * kRecognitionPixelsPerPoint) return std::nullopt;
    double scale = kRecognitionPixelsPerPoint;
    if (std::floor(width * scale) * std::floor(height * scale) > static_cast<double>(kMaximumPagePixels))
        scale = std::sqrt(static_cast<double>(kMaximumPagePixels) / (width * height));
    if (coarser && scale <= shown->scale) return std::nullopt;
    return PageImageSize{static_cast<int>(std::floor(width * scale)), static_cast<int>(std::floor(height * scale)),
                         scale};
}

namespace {

std::optional<pdf::Bitmap> drawPage(const pdf::Document& document, const PageDraw& draw, int index, double scale,
                                    pdf::BitmapFormat format) {
    if (draw) return draw(index, scale, format, kMaximumPagePixels);
    return document.renderPage(index, scale, format, kMaximumPagePixels);
}

} // namespace

std::optional<pdf::Bitmap> renderPageRecognitionImage(const pdf::Document& document, int index, const PageDraw& draw,
                                                      std::optional<double> scanPixelsPerInch) {
    auto info = document.pageInfo(index);
    if (!info) return std::nullopt;
    auto size = pageRecognitionSize(info->cropBox.width, info->cropBox.height, scanPixelsPerInch);
    if (!size) return std::nullopt;
    auto image = drawPage(document, draw, index, size->scale, pdf::BitmapFormat::gray8);
    if (image) image->pixelsPerInch = static_cast<int>(std::lround(size->scale * 72.0));
    return image;
}

namespace {

// Whether every pixel of an RGBA image is an opaque grey.
bool isOpaqueGray(const pdf::Bitmap& image) {
    if (image.format != pdf::BitmapFormat::rgba8) return false;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width; ++x, p += 4)
            if (p[0] != p[1] || p[1] != p[2] || p[3] != 255) return false;
    }
    return true;
}

} // namespace

std::optional<pdf::Bitmap> renderPageImage(const pdf::Document& document, int index, const PageDraw& draw) {
    auto info = document.pageInfo(index);
    if (!info) return std::nullopt;
    auto size = pageImageSize(info->cropBox.width, info->cropBox.height);
    if (!size) return std::nullopt;
    auto image = drawPage(document, draw, index, size->scale, pdf::BitmapFormat::rgba8);
    // A grey page (a grey scan, black type on white) is kept in a quarter of
    // the memory while its worker recognises it; the gray copy is exact, as
    // the luma of a grey is that grey.
    if (image && isOpaqueGray(*image)) *image = image->toGray();
    return image;
}

ProcessingIssue pageRenderIssue(std::int64_t pageNumber, std::int64_t pageCount, const Error& error,
                                SystemTime occurredAt) {
    ProcessingIssue issue;
    issue.id = text::lowercased(makeUUID());
    issue.stage = "page-processing";
    // In the run's language, as its message is.
    issue.stageLabel = localized("OCR・ページ保存");
    issue.target = localizedFormat("%lld / %lld ページ", {pageNumber, pageCount});
    issue.message = userFacingMessage(
        error, localized("処理を完了できませんでした。しばらくしてから、もう一度お試しください。"));
    issue.canRetry = true;
    issue.canExclude = false;
    issue.occurredAt = iso8601(occurredAt);
    return issue;
}

LocalPDFPageImageSource::LocalPDFPageImageSource(const std::filesystem::path& pdfFile, std::shared_ptr<Clock> clock,
                                                 Renderer renderer, Duration drawingTimeLimit)
    : clock_(std::move(clock)), renderer_(std::move(renderer)), pdfFile_(pdfFile), drawingTimeLimit_(drawingTimeLimit) {
    try {
        document_ = pdf::Document::open(pdfFile);
    } catch (const pdf::PdfOpenError&) {
        throw TomeletError::invalidPDF();
    }
    pageCount_ = document_->pageCount();
    if (!renderer_) {
        drawingProgram_ = pdf::PageDrawingChild::locateProgram();
        if (drawingProgram_) {
            // The first child loads and opens the file while this process
            // reads it and the workers get ready.
            auto first = std::make_unique<pdf::PageDrawingChild>(*drawingProgram_, pdfFile_);
            first->start();
            idleChildren_.push_back(std::move(first));
            childrenOut_ = 1;
        } else {
            renderer_ = [](const pdf::Document& document, int index) { return renderPageImage(document, index); };
        }
    }
    textVisibility_ = pdf::TextVisibility::open(pdfFile);
    scanResolution_ = pdf::ScanResolution::open(pdfFile);
}

std::optional<double> LocalPDFPageImageSource::scanPixelsPerInch(int index) {
    if (!scanResolution_) return std::nullopt;
    std::lock_guard lock(scanResolutionMutex_);
    return scanResolution_->pixelsPerInch(index);
}

LocalPDFPageImageSource::~LocalPDFPageImageSource() = default;

LocalPDFPageImageSource::Child LocalPDFPageImageSource::freeChild() {
    if (!idleChildren_.empty()) {
        Child child = std::move(idleChildren_.back());
        idleChildren_.pop_back();
        return child;
    }
    if (childrenOut_ >= kPageDrawingChildren) return nullptr;
    ++childrenOut_;
    return std::make_unique<pdf::PageDrawingChild>(*drawingProgram_, pdfFile_);
}

LocalPDFPageImageSource::Child LocalPDFPageImageSource::takeChild(std::unique_lock<std::mutex>& lock,
                                                                  std::stop_token stop) {
    ++waiting_;
    const bool free = childGivenBack_.wait(lock, stop, [this] {
        return !idleChildren_.empty() || childrenOut_ < kPageDrawingChildren;
    });
    --waiting_;
    return free ? freeChild() : nullptr;
}

void LocalPDFPageImageSource::giveBack(Child child, std::stop_token stop) {
    if (!child) return;
    {
        std::lock_guard lock(mutex_);
        if (!stop.stop_requested() && nextIndex_ < pageCount_) {
            idleChildren_.push_back(std::move(child));
        } else {
            --childrenOut_;
        }
    }
    childGivenBack_.notify_one();
    // A child no page waits for any more ends here, outside the lock: ending
    // it waits for the process.
    child.reset();
}

namespace {

// Gives its child back to the source however the drawing ends.
template <class GiveBack>
struct ChildGivenBack {
    GiveBack giveBack;
    ~ChildGivenBack() { giveBack(); }
};
template <class GiveBack>
ChildGivenBack(GiveBack) -> ChildGivenBack<GiveBack>;

} // namespace

bool isEmptyPageImage(const pdf::Bitmap& image) {
    if (image.width < 1 || image.height < 1) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.bytesPerPixel());
    if (image.bytesPerRow < rowBytes || image.pixels.size() < image.bytesPerRow * static_cast<std::size_t>(image.height))
        return false;
    const std::uint8_t* first = image.row(0);
    const std::size_t pixel = static_cast<std::size_t>(image.bytesPerPixel());
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.row(y);
        for (std::size_t x = 0; x < rowBytes; x += pixel) {
            if (std::memcmp(row + x, first, pixel) != 0) return false;
        }
    }
    return true;
}

std::optional<LocalPageRenderOutcome> LocalPDFPageImageSource::nextPage(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested() || nextIndex_ >= pageCount_) {
        // Nothing more to draw: the idle children go now, those still
        // drawing a page as they finish it, not when the run's later steps
        // are done.
        std::vector<Child> ended = std::move(idleChildren_);
        idleChildren_.clear();
        childrenOut_ -= ended.size();
        lock.unlock();
        childGivenBack_.notify_all();
        return std::nullopt;
    }
    const std::int64_t index = nextIndex_++;
    const std::int64_t pageNumber = index + 1;
    if (!drawingProgram_) return pageDrawnHere(lock, index);
    Child child = takeChild(lock, stop);
    lock.unlock();
    if (!child) return std::nullopt;
    ChildGivenBack given{[&] { giveBack(std::move(child), stop); }};
    try {
        return pageDrawnInChildren(index, *child, stop);
    } catch (const CancellationError&) {
        // The drawing under way was abandoned for the stop: no page, as for
        // a stop seen before it.
        return std::nullopt;
    } catch (const pdf::PageDrawingError& e) {
        auto error = TomeletError::renderFailed(pageNumber);
        auto issue = pageRenderIssue(pageNumber, pageCount_, error, clock_->wallNow());
        if (e.reason() == pdf::PageDrawingError::Reason::timeLimit) {
            // Said as it is; trying again would only wait as long again.
            issue.message = localizedFormat(
                "%lldページ目は描画に時間がかかりすぎるため、読み込めませんでした。", {pageNumber});
            issue.canRetry = false;
        }
        return LocalPageRenderOutcome{LocalPageRenderFailure{pageNumber, std::move(issue), std::move(error)}};
    }
}

std::optional<std::vector<OCRLine>> LocalPDFPageImageSource::textLayerOf(int index) {
    std::optional<double> invisibleShare;
    if (textVisibility_) {
        std::lock_guard visibility(textVisibilityMutex_);
        invisibleShare = textVisibility_->invisibleShare(index);
    }
    return usableTextLayerLines(*document_, index, invisibleShare);
}

std::optional<LocalPageRenderOutcome> LocalPDFPageImageSource::pageDrawnHere(std::unique_lock<std::mutex>& lock,
                                                                             std::int64_t index) {
    const int i = static_cast<int>(index);
    auto image = renderer_(*document_, i);
    if (!image) return failureOf(index);
    if (isEmptyPageImage(*image)) {
        return LocalPageRenderOutcome{
            LocalRenderedPage{index + 1, std::move(*image), std::nullopt, std::vector<OCRLine>{}}};
    }
    auto textLayer = textLayerOf(i);
    std::optional<pdf::Bitmap> recognitionImage;
    if (!textLayer) {
        const auto info = document_->pageInfo(i);
        std::optional<double> scan = scanPixelsPerInch(i);
        if (info && ownScanRecognition(scan)) {
            lock.unlock();
            if (!isPlainlyHorizontalPage(*image)) scan.reset();
            lock.lock();
        }
        const auto size = info ? pageRecognitionSize(info->cropBox.width, info->cropBox.height, scan) : std::nullopt;
        bool wanted = size.has_value();
        if (wanted && size->width < image->width) {
            // Told outside the lock, so the other workers draw their pages
            // meanwhile.
            lock.unlock();
            wanted = !plainlyVerticalBody(*image);
            lock.lock();
        }
        if (wanted) recognitionImage = renderPageRecognitionImage(*document_, i, {}, scan);
    }
    return LocalPageRenderOutcome{
        LocalRenderedPage{index + 1, std::move(*image), std::move(recognitionImage), std::move(textLayer)}};
}

std::optional<LocalPageRenderOutcome> LocalPDFPageImageSource::pageDrawnInChildren(std::int64_t index,
                                                                                   pdf::PageDrawingChild& child,
                                                                                   std::stop_token stop) {
    const int i = static_cast<int>(index);
    // Both drawings of the page end when either fails, or at the stop.
    std::stop_source pageStop;
    std::stop_callback relay(stop, [&pageStop] { pageStop.request_stop(); });
    const auto drawnBy = [this, token = pageStop.get_token()](pdf::PageDrawingChild& drawing) -> PageDraw {
        return [this, &drawing, token](int page, double scale, pdf::BitmapFormat format, std::int64_t maximumPixels) {
            return drawing.renderPage(page, scale, format, maximumPixels, drawingTimeLimit_, token);
        };
    };
    // A recognition image at least as fine as the page image is wanted on
    // every page without a usable text layer, whatever the page shows: in a
    // book none of whose pages had such a layer so far (a scan), a second
    // child draws it beside the page image when one is free and no worker
    // waits for it. Whether the page has such a layer is told only after
    // its image is drawn: reading its text here could not be stopped.
    const auto info = document_->pageInfo(i);
    const auto shown = info ? pageImageSize(info->cropBox.width, info->cropBox.height) : std::nullopt;
    const auto scan = scanPixelsPerInch(i);
    const auto size = info ? pageRecognitionSize(info->cropBox.width, info->cropBox.height) : std::nullopt;
    const auto ownSize =
        info && ownScanRecognition(scan) ? pageRecognitionSize(info->cropBox.width, info->cropBox.height, scan)
                                         : std::nullopt;
    const int recognitionWidth = size ? size->width : 0;
    Child second;
    // A scan that may be read at its own pixels waits for its page image to
    // tell whether it is.
    if (size && shown && recognitionWidth >= shown->width && !ownSize) {
        std::lock_guard lock(mutex_);
        if (!textLayerSeen_ && waiting_ == 0) second = freeChild();
    }
    ChildGivenBack secondGiven{[&] { giveBack(std::move(second), stop); }};
    std::optional<pdf::Bitmap> recognitionImage;
    std::exception_ptr besideFailure;
    std::jthread beside;
    if (second) {
        beside = spawnThread([&] {
            try {
                recognitionImage = renderPageRecognitionImage(*document_, i, drawnBy(*second));
            } catch (...) {
                besideFailure = std::current_exception();
                pageStop.request_stop();
            }
        });
    }
    std::optional<pdf::Bitmap> image;
    try {
        image = renderPageImage(*document_, i, drawnBy(child));
    } catch (const CancellationError&) {
        // Abandoned for the drawing beside failing, unless the run stopped:
        // the page fails as that drawing did.
        if (beside.joinable()) beside.join();
        if (besideFailure && !stop.stop_requested()) std::rethrow_exception(besideFailure);
        throw;
    } catch (...) {
        pageStop.request_stop();
        if (beside.joinable()) beside.join();
        throw;
    }
    if (beside.joinable()) beside.join();
    if (!image) return failureOf(index);
    if (isEmptyPageImage(*image)) {
        return LocalPageRenderOutcome{
            LocalRenderedPage{index + 1, std::move(*image), std::nullopt, std::vector<OCRLine>{}}};
    }
    auto textLayer = textLayerOf(i);
    if (textLayer) {
        std::lock_guard lock(mutex_);
        textLayerSeen_ = true;
    }
    // A recognition image coarser than the page image is read only on a page
    // not set in vertical columns (the worker reads columns at the page
    // image's scale): a page whose body plainly is such columns is not drawn
    // a second time.
    //
    // A scan coarser than 300 dpi is read at its own pixels where its page
    // is plainly horizontal: there the horizontal engine alone reads it, and
    // reads the enlargement worse; the vertical engine reads a page's
    // columns better enlarged to 300 dpi (a browser's vertical page scanned
    // at 200 dpi: 12.8 % of its characters wrong at 300 dpi, 16.7 % as the
    // page image draws it).
    const bool own = !textLayer && ownSize && isPlainlyHorizontalPage(*image);
    const bool wanted = !textLayer && size && (recognitionWidth >= image->width || !plainlyVerticalBody(*image));
    if (own) {
        recognitionImage = renderPageRecognitionImage(*document_, i, drawnBy(child), scan);
    } else if (!wanted) {
        recognitionImage.reset();
    } else if (besideFailure) {
        std::rethrow_exception(besideFailure);
    } else if (!second) {
        recognitionImage = renderPageRecognitionImage(*document_, i, drawnBy(child));
    }
    return LocalPageRenderOutcome{
        LocalRenderedPage{index + 1, std::move(*image), std::move(recognitionImage), std::move(textLayer)}};
}

LocalPageRenderOutcome LocalPDFPageImageSource::failureOf(std::int64_t index) const {
    const std::int64_t pageNumber = index + 1;
    auto error = TomeletError::renderFailed(pageNumber);
    auto issue = pageRenderIssue(pageNumber, pageCount_, error, clock_->wallNow());
    if (auto pixels = document_->declaredImagePixels(static_cast<int>(index));
        pixels && *pixels > static_cast<double>(pdf::kMaximumDeclaredImagePixels)) {
        // Said as it is: nothing else would tell why a small file has no page.
        issue.message = localizedFormat("%lldページ目の画像が描ける大きさを超えているため、このページを読み込めませんでした。",
                                        {pageNumber});
        issue.canRetry = false;
    }
    return LocalPageRenderOutcome{LocalPageRenderFailure{pageNumber, std::move(issue), std::move(error)}};
}

} // namespace tomelet
