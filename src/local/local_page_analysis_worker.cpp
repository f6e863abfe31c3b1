#include "local/local_page_analysis_worker.h"

#include "figures/detect/book_figure_detector.h"
#include "figures/detect/ink_bounds.h"
#include "local/chapter_mark_reading.h"
#include "local/local_page_chunking.h"
#include "local/local_pdf_page_image_source.h"
#include "local/local_text_recognition.h"
#include "local/one_stroke_numeral.h"
#include "local/page_line_merge.h"
#include "local/page_orientation.h"
#include "local/plain_reading_floor.h"
#include "local/page_text_layer.h"
#include "local/structure_image_priority.h"
#include "local/sideways_head_number.h"
#include "local/vertical_contents.h"
#include "local/reading_direction.h"
#include "local/vertical_ocr_processor.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/image/bitmap_operations.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>

namespace tomelet {
namespace {

using StepClock = std::chrono::steady_clock;

std::string pageImageName(std::int64_t pageNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "%06lld.jpg", static_cast<long long>(pageNumber));
    return name;
}

bool isBodyLine(const OCRLine& line) {
    if (line.role) return *line.role == OCRRegionRole::body || *line.role == OCRRegionRole::unknown;
    const double cy = line.y + line.height / 2;
    const double cx = line.x + line.width / 2;
    return cy > 0.105 && cy < 0.895 && cx > 0.055 && cx < 0.945;
}

std::int64_t visibleCharacterCount(const std::string& text) {
    std::int64_t count = 0;
    for (const std::string& character : text::graphemes(text))
        if (!text::isBlank(character)) ++count;
    return count;
}

// The pixel rectangle of page-relative `crop` (origin bottom-left) on a
// W × H image, clipped to it and widened to whole pixels.
image::PixelRect pixelRegion(const NormalizedRect& crop, double W, double H) {
    const image::PixelRect region{crop.x * W, (1 - crop.y - crop.height) * H, crop.width * W, crop.height * H};
    return region.intersection({0, 0, W, H}).integral();
}

bool usable(const image::PixelRect& rect) { return rect.width > 1 && rect.height > 1; }

// The gray page as its paper alone but for the rows of the furniture around
// its body: the horizontal pass reads the running head and the page number
// and nothing else. Painted the paper's gray, not white: a white band on grey
// paper would turn the recognizer's threshold between the two, and all of the
// paper into ink. Within the rows kept, too, every pixel lighter than halfway
// from the ink threshold to the paper is paper: a scanner's noise (σ 6 gray
// levels and more) left in a strip beside paper of one flat gray puts the
// recognizer's threshold inside the noise, which it then reads across the
// page as a line of Latin letters.
pdf::Bitmap furnitureOnly(const pdf::Bitmap& gray, const VerticalBody& body) {
    pdf::Bitmap furniture = gray;
    const auto paper = static_cast<std::uint8_t>(std::clamp(body.paper, 0, 255));
    const int paperFrom = (std::clamp(body.inkThreshold, 0, 255) + paper + 1) / 2;
    for (int y = 0; y < furniture.height; ++y) {
        const bool kept = std::any_of(body.furniture.begin(), body.furniture.end(),
                                      [y](const VerticalBody::Rows& rows) { return y >= rows.top && y < rows.bottom; });
        auto row = furniture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * furniture.bytesPerRow);
        if (!kept) {
            std::fill_n(row, furniture.bytesPerRow, paper);
            continue;
        }
        std::replace_if(row, row + furniture.width, [paperFrom](std::uint8_t level) { return level >= paperFrom; }, paper);
    }
    return furniture;
}

// The columns of a plainly vertical page without the characters the
// vertical engine took from the furniture: a character of the running head
// above a column's head, the page number below its foot, read into the
// column. Their centres lie outside the body's rows; the furniture pass
// reads them where they are. A column left empty goes.
std::vector<OCRLine> heldToBody(std::vector<OCRLine> columns, const VerticalBody& body, int height) {
    const double H = height;
    auto row = [H](double y) { return (1 - y) * H; };
    std::vector<OCRLine> held;
    for (OCRLine& column : columns) {
        if (!column.isVertical() || column.characters.empty()) {
            held.push_back(std::move(column));
            continue;
        }
        std::vector<OCRCharacter> kept;
        for (const OCRCharacter& c : column.characters) {
            const double centre = row(c.y + c.height / 2);
            if (centre >= body.top && centre < body.bottom) kept.push_back(c);
        }
        if (kept.size() == column.characters.size()) {
            held.push_back(std::move(column));
            continue;
        }
        if (kept.empty()) continue;
        column.text.clear();
        double top = kept.front().y + kept.front().height, bottom = kept.front().y;
        for (const OCRCharacter& c : kept) {
            column.text += c.text;
            top = std::max(top, c.y + c.height);
            bottom = std::min(bottom, c.y);
        }
        column.characters = std::move(kept);
        column.y = bottom;
        column.height = top - bottom;
        held.push_back(std::move(column));
    }
    return held;
}

} // namespace

LocalPageAnalysisWorker::LocalPageAnalysisWorker()
    : LocalPageAnalysisWorker(
          [recognition = std::make_shared<LocalTextRecognition>()](const pdf::Bitmap& page) {
              return recognition->recognizeLines(page);
          },
          std::nullopt) {
    furnitureRecognizer_ = [recognition = std::make_shared<LocalTextRecognition>(
                                AppleVisionModelCacheRecovery::shared(),
                                LocalTextRecognition::pooledTesseractForShortReadings())](const pdf::Bitmap& page) {
        return recognition->recognizeLines(page);
    };
    numberRecognizer_ = pageNumberReader();
    headNumberRecognizer_ = headingNumberReader();
    auto vertical = std::make_shared<const VerticalOCRProcessor>();
    if (vertical->isAvailable()) {
        verticalRecognizer_ = [vertical](const pdf::Bitmap& page, std::stop_token stop) {
            return vertical->recognize(page, stop);
        };
        verticalBlockRecognizer_ = [vertical](const pdf::Bitmap& page, std::stop_token stop) {
            return vertical->recognize(page, stop, true);
        };
    }
}

LocalPageAnalysisWorker::LocalPageAnalysisWorker(TextRecognizer textRecognizer,
                                                 std::optional<VerticalRecognizer> verticalRecognizer,
                                                 LiveTextOCRProcessor liveTextOCR, LocalEmbedder embedder)
    : textRecognizer_(std::move(textRecognizer)), verticalRecognizer_(std::move(verticalRecognizer)),
      liveTextOCR_(std::move(liveTextOCR)), embedder_(std::move(embedder)) {}

void LocalPageAnalysisWorker::report(PageAnalysisStep step, StepClock::time_point since) const {
    if (stepObserver_) stepObserver_(step, StepClock::now() - since);
}

LocalPageAnalysisResult LocalPageAnalysisWorker::analyze(std::int64_t pageNumber, const pdf::Bitmap& image,
                                                         bool collectFigureInputs,
                                                         const std::filesystem::path& imageDirectory,
                                                         const pdf::Bitmap* recognitionImage,
                                                         const std::vector<OCRLine>* textLayerLines) {
    if (textLayerLines) {
        const auto start = StepClock::now();
        PageLineMerge merged = mergePageLines(*textLayerLines, {}, {});
        report(PageAnalysisStep::merge, start);
        return finish(pageNumber, image, collectFigureInputs, imageDirectory, std::move(merged), kTextLayerEngineName);
    }

    // Both engines read one gray image of the page: the page as rendered when
    // it is gray already, else a gray copy. The vertical engine runs beside
    // the horizontal one (on a plainly vertical page before it, see below),
    // except on a page plainly set in horizontal lines,
    // where it would only read the lines as garbage columns that the merge
    // then has to drop; its failure only leaves its lines out. On a page whose
    // body is plainly set in vertical columns the horizontal engine reads only
    // the rows of the furniture around the body (running head, page number):
    // over the columns it reads garbage the merge drops. Should the columns
    // leave some of the body's ink unread (a horizontal caption, a picture), it
    // reads the whole page after all.
    //
    // A recognition image coarser than the page image (a small page, which
    // the page image blows up past 300 dpi) is read only where the page is
    // plainly horizontal: the horizontal engine reads large type and specks
    // worse blown up, the vertical one reads its columns better.
    const bool coarserRecognition = recognitionImage && recognitionImage->width < image.width;
    const pdf::Bitmap* source = recognitionImage ? recognitionImage : &image;
    std::optional<pdf::Bitmap> grayCopy;
    if (source->format != pdf::BitmapFormat::gray8) grayCopy = source->toGray();
    bool plainlyHorizontal = isPlainlyHorizontalPage(grayCopy ? *grayCopy : *source);
    if (coarserRecognition && !plainlyHorizontal) {
        source = &image;
        grayCopy.reset();
        if (source->format != pdf::BitmapFormat::gray8) grayCopy = source->toGray();
        plainlyHorizontal = isPlainlyHorizontalPage(grayCopy ? *grayCopy : *source);
    }
    const bool verticalRuns = verticalRecognizer_ && !plainlyHorizontal;
    // A vertical contents page is read without its leaders and the frames
    // around its entries, which the engines read into the titles as
    // garbage; its sideways page numbers are read on their own below.
    const std::vector<LeaderRow> contentsLeaders =
        verticalRuns ? verticalContentsLeaders(grayCopy ? *grayCopy : *source) : std::vector<LeaderRow>{};
    if (!contentsLeaders.empty()) grayCopy = withoutLeadersAndFrames(grayCopy ? *grayCopy : *source, contentsLeaders);
    const pdf::Bitmap& gray = grayCopy ? *grayCopy : *source;
    const std::optional<VerticalBody> verticalBody = verticalRuns ? plainlyVerticalBody(gray) : std::nullopt;
    // The page image blown up past the scan's own resolution reads a body's
    // columns better, but a title page's few columns of large type can come
    // out of it with none at all (each character then some 90 px wide,
    // beyond what the vertical model reads surely), while the scan's own
    // pixels read them: then the columns are read from the recognition image.
    const pdf::Bitmap* scanImage = coarserRecognition && source == &image ? recognitionImage : nullptr;
    // A scan coarser than 300 dpi, drawn at its own pixels for recognition
    // (see pageRecognitionSize), is read so by the horizontal engine on a
    // page that is not plainly horizontal too (a manual's page with
    // screenshots), while the vertical engine reads the page image, whose
    // enlargement reads its columns better: the horizontal engine read the
    // enlargement of a manual's page with screenshots scanned at 200 dpi
    // with 1.3 % of its characters wrong, its own pixels with 0.4 %. A
    // vertical contents page's leaders are erased from the page image only.
    std::optional<pdf::Bitmap> ownScanGray;
    if (scanImage && scanImage->pixelsPerInch > 0 && ownScanRecognition(scanImage->pixelsPerInch) &&
        contentsLeaders.empty())
        ownScanGray = scanImage->toGray();
    const pdf::Bitmap& horizontalGray = ownScanGray ? *ownScanGray : gray;
    auto recognizeVertically = [this, &gray, scanImage](std::stop_token stop, bool blockWithoutColumns = false) {
        const auto start = StepClock::now();
        std::vector<OCRLine> lines;
        const VerticalRecognizer& recognizer = blockWithoutColumns ? *verticalBlockRecognizer_ : *verticalRecognizer_;
        try {
            lines = recognizer(gray, stop);
            const pdf::Bitmap* read = &gray;
            std::optional<pdf::Bitmap> scanGray;
            if (lines.empty() && scanImage && !stop.stop_requested()) {
                if (scanImage->format != pdf::BitmapFormat::gray8) scanGray = scanImage->toGray();
                read = scanGray ? &*scanGray : scanImage;
                lines = recognizer(*read, stop);
            }
            if (headNumberRecognizer_ && !stop.stop_requested())
                lines = withSidewaysHeadNumbers(std::move(lines), *read, headNumberRecognizer_);
            lines = withOneStrokeNumerals(std::move(lines), *read);
        } catch (...) {
            lines.clear();
        }
        report(PageAnalysisStep::verticalOCR, start);
        return lines;
    };
    auto withPageNumbers = [&](std::vector<OCRLine> columns) {
        if (contentsLeaders.empty()) return columns;
        return joinedToPageNumbers(std::move(columns), gray, contentsLeaders,
                                   numberRecognizer_ ? numberRecognizer_ : textRecognizer_);
    };
    std::stop_source verticalStop;
    std::future<std::vector<OCRLine>> verticalFuture;
    std::jthread verticalThread;
    auto recognizeHorizontally = [&](const pdf::Bitmap& input, const TextRecognizer& recognizer) {
        try {
            const auto start = StepClock::now();
            auto lines = recognizer(input);
            report(PageAnalysisStep::recognition, start);
            return lines;
        } catch (...) {
            verticalStop.request_stop();
            if (verticalThread.joinable()) verticalThread.join();
            throw;
        }
    };
    std::vector<OCRLine> horizontalLines;
    std::vector<OCRLine> verticalLines;
    if (verticalBody) {
        // On a plainly vertical page the columns are nearly all of the work:
        // they are read first, on this thread, and the short furniture pass
        // after them. A worker then uses one engine at a time, and the
        // horizontal recognizers the workers share are seldom wanted by two
        // at once; a furniture pass waits for one of the few it may load
        // rather than load another (each holds tens of MiB).
        verticalLines = withPageNumbers(heldToBody(recognizeVertically({}), *verticalBody, gray.height));
        horizontalLines = recognizeHorizontally(furnitureOnly(gray, *verticalBody),
                                                furnitureRecognizer_ ? furnitureRecognizer_ : textRecognizer_);
        if (!columnsHoldBody(gray, *verticalBody, verticalLines))
            horizontalLines = recognizeHorizontally(horizontalGray, textRecognizer_);
    } else {
        if (verticalRuns) {
            std::promise<std::vector<OCRLine>> promise;
            verticalFuture = promise.get_future();
            verticalThread = spawnThread([&recognizeVertically, stop = verticalStop.get_token(),
                                          promise = std::move(promise)]() mutable {
                promise.set_value(recognizeVertically(stop));
            });
        }
        horizontalLines = recognizeHorizontally(horizontalGray, textRecognizer_);
        if (verticalFuture.valid()) verticalLines = withPageNumbers(verticalFuture.get());
        if (verticalThread.joinable()) verticalThread.join();
    }

    // A page whose horizontal reading ran across columns is read by the
    // vertical engine after all: columns set on a character grid can look
    // plainly horizontal to the ink (the gaps between their characters
    // line up into empty rows), and on a page left mostly empty the
    // vertical engine's automatic layout may find no column, where its
    // block reading reads them whole.
    // Either reading is kept only when the vertical engine was sure of it.
    if (verticalLines.empty() && readAcrossColumns(horizontalLines)) {
        if (!verticalRuns && verticalRecognizer_) verticalLines = recognizeVertically({});
        if (!verticalReadingHolds(verticalLines) && verticalBlockRecognizer_)
            verticalLines = recognizeVertically({}, true);
        if (!verticalReadingHolds(verticalLines)) verticalLines.clear();
    }

    auto start = StepClock::now();
    const std::vector<OCRLine> liveTextLines = liveTextOCR_.recognizeLines(image);
    report(PageAnalysisStep::liveText, start);

    start = StepClock::now();
    PageLineMerge merged = mergePageLines(liveTextLines, verticalLines, horizontalLines);
    // Exact lines are their own floor; without them the vertical engine's
    // columns are the plain reading the horizontal passes must not fall
    // below.
    if (liveTextLines.empty()) {
        merged.lines = heldToPlainReading(std::move(merged.lines), verticalBody.has_value());
        putHeadsBeforeColumns(merged.lines);
    }
    if (!contentsLeaders.empty()) merged.lines = withoutLinesAcrossEntries(std::move(merged.lines));
    mendChapterMarks(merged.lines);
    report(PageAnalysisStep::merge, start);
    std::string engine = pageOCREngineName(liveTextLines.size(), merged.remainingCandidates, verticalLines.size());
    return finish(pageNumber, image, collectFigureInputs, imageDirectory, std::move(merged), std::move(engine));
}

LocalPageAnalysisResult LocalPageAnalysisWorker::finish(std::int64_t pageNumber, const pdf::Bitmap& image,
                                                        bool collectFigureInputs,
                                                        const std::filesystem::path& imageDirectory,
                                                        PageLineMerge merged, std::string ocrEngine) {
    auto start = StepClock::now();
    std::string pageText;
    for (std::size_t i = 0; i < merged.lines.size(); ++i) {
        if (i > 0) pageText += '\n';
        pageText += merged.lines[i].text;
    }

    start = StepClock::now();
    std::vector<PageChunk> chunks = makeChunks(merged.lines, pageNumber);
    report(PageAnalysisStep::chunk, start);

    LocalPageAnalysisResult result;
    result.pageNumber = pageNumber;
    PageAnalysis& analysis = result.analysis;
    analysis.width = image.width;
    analysis.height = image.height;
    analysis.text = pageText;
    analysis.lines = merged.lines;
    analysis.chunks = chunks;
    analysis.ocrEngine = std::move(ocrEngine);
    analysis.embeddingModel = embedder_.modelName();
    analysis.embeddingDimension = static_cast<std::int64_t>(embedder_.dimension());

    start = StepClock::now();
    std::optional<std::vector<std::uint8_t>> jpeg = image::encodeJPEG(image, kJPEGCompressionFactor);
    if (!jpeg) throw TomeletError::invalidResponse();
    result.pageImageURL = imageDirectory / pageImageName(pageNumber);
    files::writeFileAtomically(result.pageImageURL,
                               std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
    report(PageAnalysisStep::encode, start);

    if (collectFigureInputs) {
        start = StepClock::now();
        result.figureCandidates = figureCandidates(pageNumber, image, merged.lines, *jpeg, pageText);
        if (auto priority = structureImagePriority(pageNumber, pageText))
            result.structureImage = StructurePageImage{pageNumber, *jpeg, *priority};
        report(PageAnalysisStep::figures, start);
    }

    const CharacterCounts counts = bodyCharacterCounts(merged.lines);
    result.verticalCharacterCount = counts.vertical;
    result.horizontalCharacterCount = counts.horizontal;
    result.structurePage = StructureOCRPage{pageNumber, pageText};
    result.appleOCRPage = AppleOCRPage{pageNumber, image.width, image.height, pageText, std::move(merged.lines), std::move(chunks)};
    return result;
}

std::vector<PageChunk> LocalPageAnalysisWorker::makeChunks(const std::vector<OCRLine>& lines,
                                                           std::int64_t pageNumber) const {
    return makePageChunks(lines, pageNumber, embedder_);
}

LocalPageAnalysisWorker::CharacterCounts LocalPageAnalysisWorker::bodyCharacterCounts(const std::vector<OCRLine>& lines) {
    CharacterCounts counts;
    for (const OCRLine& line : lines) {
        if (!isBodyLine(line)) continue;
        (line.isVertical() ? counts.vertical : counts.horizontal) += visibleCharacterCount(line.text);
    }
    return counts;
}

std::vector<FigureAnalysisCandidate> LocalPageAnalysisWorker::figureCandidates(std::int64_t pageNumber,
                                                                               const pdf::Bitmap& image,
                                                                               const std::vector<OCRLine>& lines,
                                                                               const std::vector<std::uint8_t>& pageJPEG,
                                                                               const std::string& pageText) {
    std::vector<FigureAnalysisCandidate> candidates;
    const double W = image.width;
    const double H = image.height;
    const image::PixelRect page{0, 0, W, H};
    // Whether a figure stands above or below its caption is told by the ink
    // on either side that is not type.
    const auto ink = [&](const NormalizedRect& region) { return nonTextInkShare(image, lines, region); };
    for (const BookFigure& figure : BookFigureDetector::captionMatches(pageNumber, lines, ink)) {
        // A table's crop is its lines of type; a drawing's holds its ink and
        // labels, not the paragraph lines beside it.
        const NormalizedRect held = figure.kind == "表" ? figure.crop : heldToDrawing(image, lines, figure.crop);
        const image::PixelRect region = pixelRegion(held, W, H);
        if (!usable(region)) continue;
        const auto regionImage = image::cropBitmap(image, region);
        if (!regionImage) continue;
        const image::PixelRect ink =
            detectInkBounds(*regionImage, true).value_or(image::PixelRect{0, 0, region.width, region.height});
        const image::PixelRect refined =
            image::PixelRect{region.x + ink.x, region.y + ink.y, ink.width, ink.height}.intersection(page).integral();
        if (!usable(refined)) continue;
        const auto cutOut = image::cropBitmap(image, refined);
        if (!cutOut) continue;
        auto jpeg = image::encodeJPEG(*cutOut, kJPEGCompressionFactor);
        if (!jpeg) continue;
        const NormalizedRect crop{refined.x / W, 1 - refined.maxY() / H, refined.width / W, refined.height / H};
        FigureAnalysisCandidate candidate;
        candidate.figure = figure.replacingCrop(crop);
        candidate.jpeg = std::move(*jpeg);
        candidate.fullPageJPEG = pageJPEG;
        candidate.pageContext = pageText;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

} // namespace tomelet
