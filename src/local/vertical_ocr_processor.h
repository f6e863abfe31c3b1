// Vertical Japanese text of one page image read by Tesseract with its
// vertical Japanese model: two readings (automatic segmentation, and the page
// as one vertical block), merged into columns in reading order, right to left.
// By default one engine kept loaded in this process reads both, one after the
// other; a configured `tesseract` program is run instead. One engine, not one
// for each reading at the same time: every page worker holds its own, and two
// would cost each worker more memory than the program's runs did.
#pragma once

#include "model/ocr_page.h"
#include "platform/core/environment.h"
#include "platform/pdf/bitmap.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class VerticalOCRProcessor {
public:
    // A run that takes longer is ended and counts as a failed run.
    static constexpr std::chrono::seconds kRunTimeLimit{120};

    // Reads in process, unless $TOMELET_TESSERACT_PATH names a program to run.
    VerticalOCRProcessor();
    explicit VerticalOCRProcessor(std::optional<std::filesystem::path> executable,
                                  std::chrono::milliseconds runTimeLimit = kRunTimeLimit)
        : executableURL_(std::move(executable)), runTimeLimit_(runTimeLimit) {}

    // The candidates in order: $TOMELET_TESSERACT_PATH when set (relative to
    // the current folder when relative), /usr/bin/tesseract (where Debian puts
    // it), /opt/homebrew/bin/tesseract, /usr/local/bin/tesseract; the first
    // executable file wins.
    static std::vector<std::filesystem::path> candidatePaths(const Environment& environment);
    static std::optional<std::filesystem::path> discoverExecutable(const Environment& environment);

    const std::optional<std::filesystem::path>& executableURL() const { return executableURL_; }
    // Whether pages can be read: in process, or by a program that was found.
    bool isAvailable() const { return inProcess_ || executableURL_.has_value(); }

    // The vertical lines of the page in reading order; none when the
    // automatic reading finds no columns (the block reading is then left
    // out), unless `blockWithoutColumns` asks for the block reading all the
    // same (the caller has seen the page's horizontal reading run across
    // columns: on a page left mostly empty the automatic layout may find no
    // column where the block reading reads them whole). On a page whose body
    // is plainly vertical (plainlyVerticalBody) they include the block
    // reading's groups that withUnsureColumnsOfTheBody puts back. A short
    // column's characters either reading read unsurely are read again alone
    // by the Japanese model (withDoubtfulHeadCharactersReadAlone).
    // Calls run one at a time. In process, fails when the language data can't be
    // loaded; a reading that fails or runs out of time gives no lines. With a
    // program, fails (after removing its work folder) when the work folder or
    // the image can't be written, the program can't be started, or a
    // successful run's TSV can't be read as UTF-8; a run that exits
    // unsuccessfully or runs out of time gives no lines. Either way a reading
    // whose table isn't UTF-8 fails the call. Blocks while reading.
    std::vector<OCRLine> recognize(const pdf::Bitmap& page, std::stop_token stop = {},
                                   bool blockWithoutColumns = false) const;

    // The vertical columns of one run's TSV output for a W × H image, in
    // reading order; none when all of them hold fewer than 12 characters,
    // unless every column is set in large type (a title page).
    static std::vector<OCRLine> linesFromTSV(std::string_view tsv, double width, double height);
    // The same columns, and beside them every other group of words as read
    // (too unsurely, too short or not shaped like a column to be a column of
    // its own), which the floor may put back: see withUnsureColumnsOfTheBody.
    // Of the unsure columns, `doubtfulColumns` are shaped like columns of
    // Japanese and only read too unsurely: on a page of few columns each is
    // read again alone (see columnsReadAgainAlone). A reading whose columns
    // hold too few characters to be a page's (see readingOfTSV) has no
    // columns: they are doubtful then.
    // `doubtfulCharacters` are the columns' characters read below
    // doubtfulCharacterConfidence, as the columns hold them: a short
    // column's are read again alone (withDoubtfulHeadCharactersReadAlone).
    struct Reading {
        std::vector<OCRLine> columns;
        std::vector<OCRLine> unsureColumns;
        std::vector<OCRLine> doubtfulColumns;
        std::vector<OCRCharacter> doubtfulCharacters;
    };
    static Reading readingOfTSV(std::string_view tsv, double width, double height);
    // Lines of the automatic run replace overlapping lines of the block run
    // when they win against them (winsAgainstBlockReading), or are added;
    // the result in reading order.
    static std::vector<OCRLine> merge(const std::vector<OCRLine>& automaticRun, std::vector<OCRLine> blockRun);
    // The column of `tsv`, one run of the engine on a piece of a W × H page
    // image scaled by `scale` whose top-left corner stands at (left, top) of
    // the page, as a column of the page: none unless the run reads one
    // column, surely (as every column is told).
    static std::optional<OCRLine> columnReadAlone(std::string_view tsv, double W, double H, double scale,
                                                  double left, double top);

private:
    struct Engine;
    std::vector<OCRLine> recognizeInProcess(const pdf::Bitmap& page, std::stop_token stop,
                                            bool blockWithoutColumns) const;
    std::vector<OCRLine> recognizeWithProgram(const pdf::Bitmap& page, std::stop_token stop,
                                              bool blockWithoutColumns) const;

    std::optional<std::filesystem::path> executableURL_;
    std::chrono::milliseconds runTimeLimit_ = kRunTimeLimit;
    bool inProcess_ = false;
    std::shared_ptr<Engine> engine_;
};

} // namespace tomelet
