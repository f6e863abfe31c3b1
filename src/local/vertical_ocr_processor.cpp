#include "local/vertical_ocr_processor.h"

#include "local/ocr_line_geometry.h"
#include "local/page_orientation.h"
#include "local/plain_reading_floor.h"
#include "platform/core/configuration.h"
#include "platform/core/decimal_number.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/ocr/png_encoding.h"
#include "platform/ocr/tsv_recognizer.h"
#include "platform/process/subprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unistd.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

struct Word {
    std::int64_t block = 0;
    std::int64_t paragraph = 0;
    std::int64_t line = 0;
    std::int64_t ordinal = 0;
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double confidence = 0;
    std::string text;
};

// Splits at every line break Unicode knows, dropping empty lines.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    auto push = [&](std::size_t end) {
        if (end > start) lines.push_back(text.substr(start, end - start));
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f') {
            breakLength = 1;
        } else if (c == '\r') {
            breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength) {
            push(i);
            i += breakLength;
            start = i;
        } else {
            ++i;
        }
    }
    push(text.size());
    return lines;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        auto tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

std::optional<double> parseNumber(std::string_view field) { return parseDecimalNumber(field); }

double japaneseShare(std::string_view text) {
    std::size_t total = 0;
    std::size_t japanese = 0;
    for (char32_t c : text::toUTF32(text)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0xA0 ||
            c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
            c == 0x205F || c == 0x3000) {
            continue;
        }
        ++total;
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0xFF66 && c <= 0xFF9D)) {
            ++japanese;
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(japanese) / static_cast<double>(total);
}

// Columns at least this wide (a fraction of the page width, about 18 pt on
// an A5 page) are set in large type.
constexpr double kLargeTypeWidth = 0.04;
// In a column of large type, a word read this unsurely is a misreading of
// its own (a rare character, a flourish) that only drags the column down; the
// rest of the column needs the lower mean confidence, as large characters
// read less surely than body type.
constexpr double kLargeTypeWordConfidence = 20;
constexpr double kLargeTypeColumnConfidence = 40;
constexpr double kColumnConfidence = 48;
// In a column of large type each character stands about as tall as the
// column is wide; a word of several characters read unsurely in a box far
// flatter than that is a stroke or the edge of a neighbour read again (a
// title's author coming out with a stray "ひび" between its characters).
constexpr double kLargeTypeCharacterHeight = 0.25;

// The column of one group of words. `asRead` keeps the group however it was
// read: read less surely than kColumnConfidence (kLargeTypeColumnConfidence
// in large type), not shaped like a column, of one character or not mostly
// Japanese (the plain reading of the floor: see withUnsureColumnsOfTheBody).
std::optional<OCRLine> lineOfGroup(std::vector<Word> words, double W, double H, bool asRead) {
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
        if (a.ordinal != b.ordinal) return a.ordinal < b.ordinal;
        return a.top < b.top;
    });
    const bool largeType = std::all_of(words.begin(), words.end(),
                                       [&](const Word& w) { return w.width >= kLargeTypeWidth * W; });
    if (largeType) {
        std::erase_if(words, [](const Word& w) {
            if (w.confidence < kLargeTypeWordConfidence) return true;
            const auto characters = static_cast<double>(text::graphemeCount(w.text));
            return characters >= 2 && w.confidence < kColumnConfidence &&
                   w.height / characters < kLargeTypeCharacterHeight * w.width;
        });
        if (words.empty()) return std::nullopt;
    }
    double L = words.front().left, T = words.front().top;
    double R = words.front().left + words.front().width, B = words.front().top + words.front().height;
    std::string text;
    double confidenceSum = 0;
    for (const auto& w : words) {
        L = std::min(L, w.left);
        T = std::min(T, w.top);
        R = std::max(R, w.left + w.width);
        B = std::max(B, w.top + w.height);
        text += w.text;
        confidenceSum += w.confidence;
    }
    const double boxWidth = R - L;
    const double boxHeight = B - T;
    const std::size_t characterCount = text::graphemeCount(text);
    // A column is tall and narrow; a short one of two or three large
    // characters (a title page) only about as tall as its characters stacked.
    const bool columnShaped = boxHeight >= 2.2 * boxWidth || (characterCount <= 3 && boxHeight >= 1.6 * boxWidth);
    const double meanConfidence = confidenceSum / static_cast<double>(words.size());
    if (!asRead) {
        if (!(boxHeight >= 60 && columnShaped)) return std::nullopt;
        if (characterCount < 2 || japaneseShare(text) < 0.45) return std::nullopt;
        if (!(meanConfidence >= (largeType ? kLargeTypeColumnConfidence : kColumnConfidence))) return std::nullopt;
    }

    OCRLine line;
    for (const auto& w : words) {
        const auto characters = text::graphemes(w.text);
        if (characters.empty()) continue;
        const double n = static_cast<double>(characters.size());
        const double c = std::min(w.height / n, std::max(w.width, 1.0));
        for (std::size_t j = 0; j < characters.size(); ++j) {
            line.characters.push_back(OCRCharacter{characters[j], w.left / W,
                                                   1 - (w.top + c * static_cast<double>(j + 1)) / H, w.width / W,
                                                   c / H});
        }
    }
    if (line.characters.size() != characterCount) return std::nullopt;
    line.text = std::move(text);
    line.confidence = meanConfidence / 100;
    line.x = L / W;
    line.y = 1 - B / H;
    line.width = boxWidth / W;
    line.height = boxHeight / H;
    line.writingMode = OCRWritingMode::vertical;
    line.geometrySource = OCRGeometrySource::tesseractWord;
    assignRegionRole(line);
    return line;
}

bool sameColumnPiece(const OCRLine& a, const OCRLine& b) {
    const double centreA = a.x + a.width / 2;
    const double centreB = b.x + b.width / 2;
    if (std::abs(centreA - centreB) > 0.022) return false;
    const double overlap = std::max(0.0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    const double shorter = std::min(std::max(a.height, 0.000001), std::max(b.height, 0.000001));
    return overlap / shorter >= 0.5;
}

} // namespace

// Loaded on first use; one reading at a time.
struct VerticalOCRProcessor::Engine {
    std::mutex mutex;
    std::unique_ptr<ocr::TSVRecognizer> recognizer;
};

VerticalOCRProcessor::VerticalOCRProcessor() {
    const Environment& environment = Environment::process();
    if (environment.get("TOMELET_TESSERACT_PATH")) {
        executableURL_ = discoverExecutable(environment);
    } else {
        inProcess_ = true;
        engine_ = std::make_shared<Engine>();
    }
}

std::vector<fs::path> VerticalOCRProcessor::candidatePaths(const Environment& environment) {
    std::vector<fs::path> candidates;
    if (auto configured = environment.get("TOMELET_TESSERACT_PATH")) {
        std::error_code ec;
        fs::path path(*configured);
        candidates.push_back(path.is_absolute() ? path : fs::absolute(path, ec));
    }
    candidates.emplace_back("/usr/bin/tesseract");
    candidates.emplace_back("/opt/homebrew/bin/tesseract");
    candidates.emplace_back("/usr/local/bin/tesseract");
    return candidates;
}

std::optional<fs::path> VerticalOCRProcessor::discoverExecutable(const Environment& environment) {
    for (const auto& candidate : candidatePaths(environment)) {
        if (files::isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<OCRLine> VerticalOCRProcessor::linesFromTSV(std::string_view tsv, double W, double H) {
    return readingOfTSV(tsv, W, H).columns;
}

VerticalOCRProcessor::Reading VerticalOCRProcessor::readingOfTSV(std::string_view tsv, double W, double H) {
    Reading reading;
    std::vector<OCRLine>& lines = reading.columns;
    if (W < 1 || H < 1) return reading;
    auto rows = splitLines(tsv);
    std::map<std::string, std::vector<Word>> groups;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        auto fields = splitFields(rows[r]);
        if (fields.size() < 12 || fields[0] != "5") continue;
        std::optional<std::int64_t> integers[4];
        bool valid = true;
        for (int i = 0; i < 4; ++i) {
            integers[i] = parseDecimalInteger(fields[2 + i]);
            valid = valid && integers[i].has_value();
        }
        std::optional<double> numbers[5];
        for (int i = 0; i < 5; ++i) {
            numbers[i] = parseNumber(fields[6 + i]);
            valid = valid && numbers[i].has_value();
        }
        if (!valid) continue;
        std::string text(fields[11]);
        for (std::size_t i = 12; i < fields.size(); ++i) {
            text += '\t';
            text += fields[i];
        }
        if (text::trimmed(text).empty()) continue;
        Word word{*integers[0], *integers[1], *integers[2], *integers[3], *numbers[0], *numbers[1],
                  *numbers[2],  *numbers[3],  *numbers[4],  std::move(text)};
        const std::string key =
            std::to_string(word.block) + ":" + std::to_string(word.paragraph) + ":" + std::to_string(word.line);
        groups[key].push_back(std::move(word));
    }
    std::size_t characters = 0;
    for (auto& [key, words] : groups) {
        if (auto line = lineOfGroup(words, W, H, false)) {
            characters += text::graphemeCount(line->text);
            lines.push_back(std::move(*line));
        } else if (auto unsure = lineOfGroup(std::move(words), W, H, true)) {
            reading.unsureColumns.push_back(std::move(*unsure));
        }
    }
    // So few characters are specks and strokes read as columns, unless every
    // column is set in large type, as on a title page.
    const bool largeType = !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const OCRLine& line) {
        return line.width >= kLargeTypeWidth;
    });
    if (characters < 12 && !largeType) return {};
    sortVerticalReadingOrder(lines);
    return reading;
}

std::vector<OCRLine> VerticalOCRProcessor::merge(const std::vector<OCRLine>& automaticRun,
                                                 std::vector<OCRLine> blockRun) {
    auto merged = std::move(blockRun);
    for (const auto& line : automaticRun) {
        auto found = std::find_if(merged.begin(), merged.end(),
                                  [&](const OCRLine& existing) { return sameColumnPiece(existing, line); });
        if (found == merged.end()) {
            merged.push_back(line);
        } else if (winsAgainstBlockReading(line, *found)) {
            *found = line;
        }
    }
    sortVerticalReadingOrder(merged);
    return merged;
}

namespace {

// One run of the program on the page image; no lines when it fails or runs out
// of time.
VerticalOCRProcessor::Reading runTesseract(const fs::path& executable, const fs::path& folder, const fs::path& image,
                                  const char* mode, double W, double H, std::chrono::milliseconds timeLimit,
                                  std::stop_token stop) {
    const fs::path outputBase = folder / (std::string("columns-psm") + mode);
    process::Options options;
    options.arguments = {executable.string(), image.string(), outputBase.string(), "-l", "jpn_vert", "--psm", mode,
                         "tsv"};
    auto environment = Environment::process().all();
    // OpenMP threads of parallel runs fight over the cores; one each is fastest.
    environment["OMP_THREAD_LIMIT"] = "1";
    options.environment = std::move(environment);
    options.standardInput = process::Redirect::discard;
    options.standardOutput = process::Redirect::discard;
    options.standardError = process::Redirect::discard;
    const auto result = process::run(std::move(options), {}, stop, timeLimit);
    if (result.timedOut || !result.status.success()) return {};
    const fs::path tsvPath = fs::path(outputBase.string() + ".tsv");
    std::string tsv = files::readFile(tsvPath);
    if (!text::isValidUTF8(tsv)) throw FileError(FileErrorCode::readInapplicableStringEncoding, tsvPath.string());
    return VerticalOCRProcessor::readingOfTSV(tsv, W, H);
}

// The merged columns with the unsure columns of the block reading that the
// floor puts back, on a page whose body is plainly vertical.
std::vector<OCRLine> withPlainReadingsUnsureColumns(std::vector<OCRLine> merged, const std::vector<OCRLine>& unsure,
                                                    const pdf::Bitmap& gray) {
    if (unsure.empty()) return merged;
    const auto body = plainlyVerticalBody(gray);
    if (!body) return merged;
    const double H = gray.height;
    merged = withUnsureColumnsOfTheBody(std::move(merged), unsure, 1 - body->bottom / H, 1 - body->top / H);
    sortVerticalReadingOrder(merged);
    return merged;
}

} // namespace

std::vector<OCRLine> VerticalOCRProcessor::recognize(const pdf::Bitmap& page, std::stop_token stop,
                                                     bool blockWithoutColumns) const {
    if (inProcess_) return recognizeInProcess(page, stop, blockWithoutColumns);
    return recognizeWithProgram(page, stop, blockWithoutColumns);
}

std::vector<OCRLine> VerticalOCRProcessor::recognizeInProcess(const pdf::Bitmap& page, std::stop_token stop,
                                                              bool blockWithoutColumns) const {
    const pdf::Bitmap copy = page.format == pdf::BitmapFormat::gray8 ? pdf::Bitmap{} : page.toGray();
    const pdf::Bitmap& gray = page.format == pdf::BitmapFormat::gray8 ? page : copy;
    const ocr::GrayImageView image{gray.pixels.data(), gray.width, gray.height, static_cast<int>(gray.bytesPerRow)};
    std::lock_guard lock(engine_->mutex);
    if (!engine_->recognizer) engine_->recognizer = std::make_unique<ocr::TSVRecognizer>("jpn_vert");
    auto read = [&](int mode) -> Reading {
        const auto tsv = engine_->recognizer->recognize(image, mode, runTimeLimit_, stop,
                                                        gray.pixelsPerInch > 0 ? gray.pixelsPerInch : 300);
        if (!tsv) return {};
        if (!text::isValidUTF8(*tsv)) throw FileError(FileErrorCode::readInapplicableStringEncoding, "jpn_vert");
        return readingOfTSV(*tsv, image.width, image.height);
    };
    // A page where the automatic reading finds no column mostly holds no
    // vertical text: the block reading is left out unless asked for.
    auto automatic = read(3).columns;
    if (automatic.empty() && !blockWithoutColumns) return {};
    Reading block = read(5);
    return withPlainReadingsUnsureColumns(merge(automatic, std::move(block.columns)), block.unsureColumns, gray);
}

std::vector<OCRLine> VerticalOCRProcessor::recognizeWithProgram(const pdf::Bitmap& page, std::stop_token stop,
                                                                bool blockWithoutColumns) const {
    if (!executableURL_) return {};
    files::createDirectories(files::temporaryDirectory());
    // Removed on every way out, failures included.
    files::WorkFolder folder("VerticalOCR", "Tomelet");
    const pdf::Bitmap gray = page.toGray();
    const std::string png = ocr::encodePNG(
        ocr::GrayImageView{gray.pixels.data(), gray.width, gray.height, static_cast<int>(gray.bytesPerRow)},
        gray.pixelsPerInch > 0 ? gray.pixelsPerInch : 300);
    if (png.empty()) return {};
    const fs::path image = folder.path() / "page.png";
    files::writeFileAtomically(image, png);
    const double W = page.width;
    const double H = page.height;
    auto automatic = runTesseract(*executableURL_, folder.path(), image, "3", W, H, runTimeLimit_, stop).columns;
    if (automatic.empty() && !blockWithoutColumns) return {};
    Reading block = runTesseract(*executableURL_, folder.path(), image, "5", W, H, runTimeLimit_, stop);
    return withPlainReadingsUnsureColumns(merge(automatic, std::move(block.columns)), block.unsureColumns, gray);
}

} // namespace tomelet
