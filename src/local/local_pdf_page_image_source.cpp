#include "local/local_pdf_page_image_source.h"

#include "diagnostics/user_facing_message.h"
#include "local/page_orientation.h"
#include "local/page_text_layer.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <cmath>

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

std::optional<PageImageSize> pageRecognitionSize(double width, double height) {
    const auto shown = pageImageSize(width, height);
    if (!shown) return std::nullopt;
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

std::optional<pdf::Bitmap> renderPageRecognitionImage(const pdf::Document& document, int index, const PageDraw& draw) {
    auto info = document.pageInfo(index);
    if (!info) return std::nullopt;
    auto size = pageRecognitionSize(info->cropBox.width, info->cropBox.height);
    if (!size) return std::nullopt;
    return drawPage(document, draw, index, size->scale, pdf::BitmapFormat::gray8);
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
    issue.stageLabel = "OCR・ページ保存";
    issue.target = std::to_string(pageNumber) + " / " + std::to_string(pageCount) + " ページ";
    issue.message = userFacingMessage(
        error, localized("処理を完了できませんでした。しばらくしてから、もう一度お試しください。"));
    issue.canRetry = true;
    issue.canExclude = false;
    issue.occurredAt = iso8601(occurredAt);
    return issue;
}

LocalPDFPageImageSource::LocalPDFPageImageSource(const std::filesystem::path& pdfFile, std::shared_ptr<Clock> clock,
                                                 Renderer renderer, Duration drawingTimeLimit)
    : clock_(std::move(clock)), renderer_(std::move(renderer)), drawingTimeLimit_(drawingTimeLimit) {
    try {
        document_ = pdf::Document::open(pdfFile);
    } catch (const pdf::PdfOpenError&) {
        throw TomeletError::invalidPDF();
    }
    pageCount_ = document_->pageCount();
    textVisibility_ = pdf::TextVisibility::open(pdfFile);
    if (!renderer_) {
        if (auto program = pdf::PageDrawingChild::locateProgram()) {
            drawingChild_ = std::make_shared<pdf::PageDrawingChild>(std::move(*program), pdfFile);
        } else {
            renderer_ = [](const pdf::Document& document, int index) { return renderPageImage(document, index); };
        }
    }
}

std::optional<LocalPageRenderOutcome> LocalPDFPageImageSource::nextPage(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested() || nextIndex_ >= pageCount_) {
        // Nothing more to draw: the child and the last page's pixels it
        // shares go once the pages still being drawn are done, not when the
        // run's later steps are.
        drawingChild_.reset();
        return std::nullopt;
    }
    const std::int64_t index = nextIndex_++;
    const std::int64_t pageNumber = index + 1;
    PageDraw draw;
    if (drawingChild_) {
        draw = [this, child = drawingChild_, stop](int i, double scale, pdf::BitmapFormat format,
                                                   std::int64_t maximumPixels) {
            return child->renderPage(i, scale, format, maximumPixels, drawingTimeLimit_, stop);
        };
    }
    try {
        return pageFrom(lock, index, draw);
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

std::optional<LocalPageRenderOutcome> LocalPDFPageImageSource::pageFrom(std::unique_lock<std::mutex>& lock,
                                                                        std::int64_t index, const PageDraw& draw) {
    const std::int64_t pageNumber = index + 1;
    auto image = draw ? renderPageImage(*document_, static_cast<int>(index), draw)
                               : renderer_(*document_, static_cast<int>(index));
    if (image) {
        const int i = static_cast<int>(index);
        auto textLayer = usableTextLayerLines(
            *document_, i, textVisibility_ ? textVisibility_->invisibleShare(i) : std::nullopt);
        std::optional<pdf::Bitmap> recognitionImage;
        if (!textLayer) {
            // A recognition image coarser than the page image is read only on
            // a page not set in vertical columns (the worker reads columns at
            // the page image's scale): a page whose body plainly is such
            // columns is not drawn a second time. Told outside the lock, so
            // the other workers draw their pages meanwhile.
            const auto info = document_->pageInfo(i);
            const auto size = info ? pageRecognitionSize(info->cropBox.width, info->cropBox.height) : std::nullopt;
            bool wanted = size.has_value();
            if (wanted && size->width < image->width) {
                lock.unlock();
                wanted = !plainlyVerticalBody(*image);
                lock.lock();
            }
            if (wanted) recognitionImage = renderPageRecognitionImage(*document_, i, draw);
        }
        return LocalPageRenderOutcome{
            LocalRenderedPage{pageNumber, std::move(*image), std::move(recognitionImage), std::move(textLayer)}};
    }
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
