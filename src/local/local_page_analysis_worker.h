// Turns one rendered page into its analysis: the lines of the three OCR
// engines merged (or those of the page's own text layer), the page text, embedded chunks, the page JPEG on disk, the
// figure candidates its caption lines announce, an optional page image for
// the structure analysis and its vertical and horizontal character counts.
// One worker per parallel page worker; its calls run one at a time.
#pragma once

#include "local/live_text_ocr_processor.h"
#include "local/local_embedder.h"
#include "local/page_line_merge.h"
#include "model/figure_analysis_candidate.h"
#include "model/ocr_page.h"
#include "model/structure_page_inputs.h"
#include "platform/pdf/bitmap.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tomelet {

struct LocalPageAnalysisResult {
    std::int64_t pageNumber = 0;
    PageAnalysis analysis;
    std::filesystem::path pageImageURL; // the page JPEG
    StructureOCRPage structurePage;
    AppleOCRPage appleOCRPage;
    std::optional<StructurePageImage> structureImage;
    std::vector<FigureAnalysisCandidate> figureCandidates;
    std::int64_t verticalCharacterCount = 0;
    std::int64_t horizontalCharacterCount = 0;
};

// The steps of one page, for timing.
enum class PageAnalysisStep { recognition, verticalOCR, liveText, merge, chunk, encode, figures };

class LocalPageAnalysisWorker {
public:
    // The horizontal engine: lines of the page, or it throws (which fails the
    // page).
    using TextRecognizer = std::function<std::vector<OCRLine>(const pdf::Bitmap&)>;
    // The vertical engine; a failure leaves its lines out.
    using VerticalRecognizer = std::function<std::vector<OCRLine>(const pdf::Bitmap&, std::stop_token)>;
    // Told how long each step of a page took (called on the worker's thread,
    // except verticalOCR, which is reported from its own thread).
    using StepObserver = std::function<void(PageAnalysisStep, std::chrono::nanoseconds)>;

    static constexpr double kJPEGCompressionFactor = 0.88;

    // The worker of a processing run: Tesseract text recognition through the
    // shared model-cache recovery (the furniture of a plainly vertical page
    // read by one of the pool's few recognizers for short readings), the
    // vertical OCR program when one is found,
    // the Live Text step of this platform (unavailable) and a new embedder.
    LocalPageAnalysisWorker();
    // `verticalRecognizer` is absent when no vertical OCR program was found.
    LocalPageAnalysisWorker(TextRecognizer textRecognizer, std::optional<VerticalRecognizer> verticalRecognizer,
                            LiveTextOCRProcessor liveTextOCR = LiveTextOCRProcessor(), LocalEmbedder embedder = {});

    void setStepObserver(StepObserver observer) { stepObserver_ = std::move(observer); }
    const LocalEmbedder& embedder() const { return embedder_; }

    // Analyses page `pageNumber` (from 1) and writes its JPEG as "%06d.jpg"
    // into `imageDirectory`. With `collectFigureInputs` it also builds the
    // figure candidates and the structure image. Throws the text
    // recognition's error (writing nothing), TomeletError::invalidResponse
    // when the page can't be encoded, and the file error of the write. Blocks
    // while the engines run. The engines read `recognitionImage` when one is
    // given (the same page at a finer scale; their lines are fractions of the
    // page, so they fit `image` all the same), else `image`. A page given
    // `textLayerLines` (its usable text layer) is not recognised: those lines
    // are its lines, and its engine is kTextLayerEngineName.
    LocalPageAnalysisResult analyze(std::int64_t pageNumber, const pdf::Bitmap& image, bool collectFigureInputs,
                                    const std::filesystem::path& imageDirectory,
                                    const pdf::Bitmap* recognitionImage = nullptr,
                                    const std::vector<OCRLine>* textLayerLines = nullptr);

    std::vector<PageChunk> makeChunks(const std::vector<OCRLine>& lines, std::int64_t pageNumber) const;

    // Characters (not whitespace) of the body lines, vertical and horizontal:
    // a line counts when its role is body or unknown, or, without a role,
    // when its centre lies strictly inside the body band.
    struct CharacterCounts {
        std::int64_t vertical = 0;
        std::int64_t horizontal = 0;
    };
    static CharacterCounts bodyCharacterCounts(const std::vector<OCRLine>& lines);

    // The candidates of the page's caption figures: each crop tightened to the
    // printed ink, cut out and encoded; figures that can't be cut or encoded
    // are skipped.
    static std::vector<FigureAnalysisCandidate> figureCandidates(std::int64_t pageNumber, const pdf::Bitmap& image,
                                                                 const std::vector<OCRLine>& lines,
                                                                 const std::vector<std::uint8_t>& pageJPEG,
                                                                 const std::string& pageText);

private:
    void report(PageAnalysisStep step, std::chrono::steady_clock::time_point since) const;
    // The page from its merged lines on: text, chunks, JPEG, figure inputs.
    LocalPageAnalysisResult finish(std::int64_t pageNumber, const pdf::Bitmap& image, bool collectFigureInputs,
                                   const std::filesystem::path& imageDirectory, PageLineMerge merged,
                                   std::string ocrEngine);

    TextRecognizer textRecognizer_;
    // Reads the furniture rows of a plainly vertical page; textRecognizer_
    // when empty.
    TextRecognizer furnitureRecognizer_;
    // Reads the page numbers of a vertical contents page one at a time, each
    // a line of its own; textRecognizer_ when empty.
    TextRecognizer numberRecognizer_;
    // Reads a vertical heading's sideways number on its own; none read when
    // empty.
    TextRecognizer headNumberRecognizer_;
    std::optional<VerticalRecognizer> verticalRecognizer_;
    // The vertical engine's block reading even where its automatic reading
    // finds no column, for a page whose horizontal reading ran across
    // columns.
    std::optional<VerticalRecognizer> verticalBlockRecognizer_;
    LiveTextOCRProcessor liveTextOCR_;
    LocalEmbedder embedder_;
    StepObserver stepObserver_;
};

} // namespace tomelet
