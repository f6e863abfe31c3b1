#include "local/vertical_ocr_processor.h"

#include "local/doubtful_head_character.h"
#include "local/ocr_line_geometry.h"
#include "local/page_orientation.h"
#include "local/plain_reading_floor.h"
#include "platform/core/configuration.h"
#include "platform/core/decimal_number.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/ocr/png_encoding.h"
#include "platform/ocr/text_recognizer.h"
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

// A reading of fewer characters than this in its columns, not all of large
// type, is of specks and strokes read as columns.
constexpr std::size_t kFewestPageCharacters = 12;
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

// The width of a column as its shape is told: the width the engine gives the
// column's line when it gives one narrower than its words' boxes together.
// The words' boxes of a vertical line spread sideways past its characters,
// most in a short column of a few words (the author's column of a
// browser-printed title page, tests/data/scans/vertical-story: 12 pt type, a
// line 46 px wide at 300 dpi whose first word's box is 103 px wide, so that
// the four characters' 206 px looked no taller than a speck's box); the line's
// own box stands over its characters.
double shapeWidth(double wordsWidth, std::optional<double> lineWidth) {
    return lineWidth && *lineWidth > 0 && *lineWidth < wordsWidth ? *lineWidth : wordsWidth;
}

// The column of one group of words. `asRead` keeps the group however it was
// read: read less surely than kColumnConfidence (kLargeTypeColumnConfidence
// in large type), not shaped like a column, of one character or not mostly
// Japanese (the plain reading of the floor: see withUnsureColumnsOfTheBody).
// `lineWidth` is the width of the engine's own box of the group's line.
// `onlyUnsure`, when given, is set when the group is shaped like a column of
// Japanese and only read too unsurely to be one. `doubtful`, when given,
// takes the column's characters of words read below
// doubtfulCharacterConfidence.
std::optional<OCRLine> lineOfGroup(std::vector<Word> words, double W, double H, bool asRead,
                                   std::optional<double> lineWidth = std::nullopt, bool* onlyUnsure = nullptr,
                                   std::vector<OCRCharacter>* doubtful = nullptr) {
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
    const double across = shapeWidth(boxWidth, lineWidth);
    const bool columnShaped = boxHeight >= 2.2 * across || (characterCount <= 3 && boxHeight >= 1.6 * across);
    const double meanConfidence = confidenceSum / static_cast<double>(words.size());
    if (!asRead) {
        if (!(boxHeight >= 60 && columnShaped)) return std::nullopt;
        if (characterCount < 2 || japaneseShare(text) < 0.45) return std::nullopt;
        if (!(meanConfidence >= (largeType ? kLargeTypeColumnConfidence : kColumnConfidence))) {
            if (onlyUnsure) *onlyUnsure = true;
            return std::nullopt;
        }
    }

    OCRLine line;
    std::vector<OCRCharacter> unsure;
    for (const auto& w : words) {
        const auto characters = text::graphemes(w.text);
        if (characters.empty()) continue;
        const double n = static_cast<double>(characters.size());
        const double c = std::min(w.height / n, std::max(w.width, 1.0));
        for (std::size_t j = 0; j < characters.size(); ++j) {
            line.characters.push_back(OCRCharacter{characters[j], w.left / W,
                                                   1 - (w.top + c * static_cast<double>(j + 1)) / H, w.width / W,
                                                   c / H});
            if (w.confidence < doubtfulCharacterConfidence()) unsure.push_back(line.characters.back());
        }
    }
    if (line.characters.size() != characterCount) return std::nullopt;
    if (doubtful) doubtful->insert(doubtful->end(), unsure.begin(), unsure.end());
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

namespace {

// The Japanese model, for a heading's doubtful characters read alone: one
// for the whole process, loaded when a page first has one. A book has a few
// dozen such cells, each read in milliseconds, so the page workers take
// turns; a model of each worker's own held a vertical novel's import some
// 80-140 MiB higher, past its bound.
struct CharacterReader {
    std::mutex mutex;
    std::unique_ptr<ocr::TSVRecognizer> recognizer;
    bool unavailable = false;
};

CharacterReader& characterReader() {
    static CharacterReader reader;
    return reader;
}

} // namespace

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

namespace {

// The words of one run's TSV output by their line (block:paragraph:line),
// and the width the engine gives each line's own box.
struct Groups {
    std::map<std::string, std::vector<Word>> words;
    std::map<std::string, double> lineWidths;

    std::optional<double> lineWidth(const std::string& key) const {
        const auto found = lineWidths.find(key);
        if (found == lineWidths.end()) return std::nullopt;
        return found->second;
    }
};

Groups groupsOfTSV(std::string_view tsv) {
    Groups result;
    auto& groups = result.words;
    auto& lineWidths = result.lineWidths;
    auto rows = splitLines(tsv);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        auto fields = splitFields(rows[r]);
        if (fields.size() >= 10 && fields[0] == "4") {
            const auto block = parseDecimalInteger(fields[2]), paragraph = parseDecimalInteger(fields[3]),
                       line = parseDecimalInteger(fields[4]);
            const auto width = parseNumber(fields[8]);
            if (block && paragraph && line && width)
                lineWidths[std::to_string(*block) + ":" + std::to_string(*paragraph) + ":" + std::to_string(*line)] =
                    *width;
            continue;
        }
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
    return result;
}

} // namespace

VerticalOCRProcessor::Reading VerticalOCRProcessor::readingOfTSV(std::string_view tsv, double W, double H) {
    Reading reading;
    std::vector<OCRLine>& lines = reading.columns;
    if (W < 1 || H < 1) return reading;
    auto groups = groupsOfTSV(tsv);
    std::size_t characters = 0;
    for (auto& [key, words] : groups.words) {
        bool onlyUnsure = false;
        if (auto line = lineOfGroup(words, W, H, false, groups.lineWidth(key), &onlyUnsure,
                                    &reading.doubtfulCharacters)) {
            characters += text::graphemeCount(line->text);
            lines.push_back(std::move(*line));
        } else if (auto unsure = lineOfGroup(std::move(words), W, H, true)) {
            if (onlyUnsure) reading.doubtfulColumns.push_back(*unsure);
            reading.unsureColumns.push_back(std::move(*unsure));
        }
    }
    // So few characters are specks and strokes read as columns, unless every
    // column is set in large type, as on a title page.
    const bool largeType = !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const OCRLine& line) {
        return line.width >= kLargeTypeWidth;
    });
    // Those columns are doubtful rather than nothing: one pass may read the
    // title page's small columns and not its title, which the other pass
    // reads. On the browser-printed A6 title page of
    // tests/data/scans/vertical-title, on its scan's own pixels (300 dpi
    // grey, σ 6.5), the block reading read the author's column 夏目滞石著 at
    // a mean confidence of 57 and the publisher's, nine characters, and not
    // the title, which the automatic reading read; it read the author's
    // column at 42, too unsurely, and the page stored no author.
    if (characters < kFewestPageCharacters && !largeType) {
        Reading few;
        few.doubtfulColumns = std::move(lines);
        return few;
    }
    sortVerticalReadingOrder(lines);
    return reading;
}

std::optional<OCRLine> VerticalOCRProcessor::columnReadAlone(std::string_view tsv, double W, double H, double scale,
                                                             double left, double top) {
    if (W < 1 || H < 1 || !(scale > 0)) return std::nullopt;
    auto groups = groupsOfTSV(tsv);
    std::optional<OCRLine> column;
    for (auto& [key, words] : groups.words) {
        // Measured as on the whole page drawn at the same scale, so that the
        // sizes the column rules ask for stand as they do on the page.
        auto line = lineOfGroup(std::move(words), W * scale, H * scale, false, groups.lineWidth(key));
        if (!line) continue;
        if (column) return std::nullopt; // two columns: the piece held more than the column
        column = std::move(line);
    }
    if (!column) return std::nullopt;
    const double dx = left / W, dy = top / H;
    column->x += dx;
    column->y -= dy;
    for (auto& c : column->characters) {
        c.x += dx;
        c.y -= dy;
    }
    assignRegionRole(*column);
    return column;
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

// The TSV of one run of the program on an image; none when the run fails or
// runs out of time.
std::optional<std::string> tsvOfRun(const fs::path& executable, const fs::path& folder, const fs::path& image,
                                    const char* mode, std::chrono::milliseconds timeLimit, std::stop_token stop,
                                    const char* language = "jpn_vert") {
    const fs::path outputBase = folder / (std::string("columns-psm") + mode);
    process::Options options;
    options.arguments = {executable.string(), image.string(), outputBase.string(), "-l", language, "--psm", mode,
                         "tsv"};
    auto environment = Environment::process().all();
    // OpenMP threads of parallel runs fight over the cores; one each is fastest.
    environment["OMP_THREAD_LIMIT"] = "1";
    options.environment = std::move(environment);
    options.standardInput = process::Redirect::discard;
    options.standardOutput = process::Redirect::discard;
    options.standardError = process::Redirect::discard;
    const auto result = process::run(std::move(options), {}, stop, timeLimit);
    if (result.timedOut || !result.status.success()) return std::nullopt;
    const fs::path tsvPath = fs::path(outputBase.string() + ".tsv");
    std::string tsv = files::readFile(tsvPath);
    if (!text::isValidUTF8(tsv)) throw FileError(FileErrorCode::readInapplicableStringEncoding, tsvPath.string());
    return tsv;
}

// One run of the program on the page image; no lines when it fails or runs out
// of time.
VerticalOCRProcessor::Reading runTesseract(const fs::path& executable, const fs::path& folder, const fs::path& image,
                                           const char* mode, double W, double H, std::chrono::milliseconds timeLimit,
                                           std::stop_token stop) {
    const auto tsv = tsvOfRun(executable, folder, image, mode, timeLimit, stop);
    if (!tsv) return {};
    return VerticalOCRProcessor::readingOfTSV(*tsv, W, H);
}

// A page of this many columns or fewer (a title page: the title, the author,
// the publisher) has each column the engine read too unsurely read again
// alone, at most kMostColumnsReadAgain of them, at each of kReadAgainScales
// of the page image; the surest reading that is a column as every column is
// told (lineOfGroup) and agrees with the first reading on at least
// kReadAgainAgreement of its characters takes the column's place. On the
// browser-printed title page of tests/data/scans/vertical-story the block
// reading read the author's column 水野 澄子 (12 pt below a 26 pt title) as
// 水野湯子 and 水野漆子, the last two characters at confidence 0, on the page
// image of its grey 300 dpi and its colour 200 dpi scan; read alone at 1.5
// times the page's scale, 水野澄子 at a mean confidence of about 85 and 93
// (at 0.75 times about 75 and 60).
// The engine alone on the scanner's own image reads it; the page stored
// nothing of it.
constexpr std::size_t kFewColumns = 6;
constexpr std::size_t kMostColumnsReadAgain = 4;
constexpr double kReadAgainScales[] = {1.5, 0.75};
constexpr double kReadAgainAgreement = 0.5;
// The piece read again: the column's box and this many column widths on
// each side, that many above and below.
constexpr double kReadAgainMarginWidths = 0.8;

// The share of `read`'s characters that `first` holds too (as a multiset).
double agreement(const std::string& read, const std::string& first) {
    auto left = text::graphemes(first);
    const auto characters = text::graphemes(read);
    if (characters.empty()) return 0;
    std::size_t shared = 0;
    for (const auto& c : characters) {
        const auto found = std::find(left.begin(), left.end(), c);
        if (found == left.end()) continue;
        left.erase(found);
        ++shared;
    }
    return static_cast<double>(shared) / static_cast<double>(characters.size());
}

bool overlapsAny(const OCRLine& line, const std::vector<OCRLine>& lines) {
    return std::any_of(lines.begin(), lines.end(), [&](const OCRLine& other) {
        const double across = std::min(line.x + line.width, other.x + other.width) - std::max(line.x, other.x);
        const double down = std::min(line.y + line.height, other.y + other.height) - std::max(line.y, other.y);
        return across > 0 && down > 0;
    });
}

// The piece of `gray` from (left, top), `width` × `height` pixels, scaled by
// `scale` (bilinear).
pdf::Bitmap scaledPiece(const pdf::Bitmap& gray, int left, int top, int width, int height, double scale) {
    pdf::Bitmap out;
    out.width = std::max(1, static_cast<int>(std::lround(width * scale)));
    out.height = std::max(1, static_cast<int>(std::lround(height * scale)));
    out.bytesPerRow = static_cast<std::size_t>(out.width);
    out.pixels.resize(out.bytesPerRow * static_cast<std::size_t>(out.height));
    out.pixelsPerInch = static_cast<int>(std::lround((gray.pixelsPerInch > 0 ? gray.pixelsPerInch : 300) * scale));
    for (int y = 0; y < out.height; ++y) {
        const double sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, height - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, width - 1);
            const double fx = sx - x0;
            auto at = [&](int px, int py) { return static_cast<double>(gray.row(top + py)[left + px]); };
            const double value = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                 fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
            out.pixels[static_cast<std::size_t>(y) * out.bytesPerRow + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
        }
    }
    return out;
}

// The merged columns of a page of few columns with its doubtful columns read
// again alone by `readPiece` (one run of the block reading on an image, its
// TSV; none when it fails), see kFewColumns.
template <class ReadPiece>
std::vector<OCRLine> columnsReadAgainAlone(std::vector<OCRLine> merged, const std::vector<OCRLine>& doubtful,
                                           const pdf::Bitmap& gray, const ReadPiece& readPiece) {
    if (doubtful.empty() || merged.size() > kFewColumns) return merged;
    const double W = gray.width, H = gray.height;
    std::size_t read = 0;
    for (const OCRLine& first : doubtful) {
        if (read >= kMostColumnsReadAgain) break;
        if (overlapsAny(first, merged)) continue;
        ++read;
        const double margin = kReadAgainMarginWidths * first.width * W;
        const int left = std::clamp(static_cast<int>(std::floor(first.x * W - margin)), 0, gray.width - 1);
        const int top = std::clamp(static_cast<int>(std::floor((1 - first.y - first.height) * H - margin)), 0, gray.height - 1);
        const int right = std::clamp(static_cast<int>(std::ceil((first.x + first.width) * W + margin)), left + 1, gray.width);
        const int bottom = std::clamp(static_cast<int>(std::ceil((1 - first.y) * H + margin)), top + 1, gray.height);
        std::optional<OCRLine> best;
        for (const double scale : kReadAgainScales) {
            const auto piece = scaledPiece(gray, left, top, right - left, bottom - top, scale);
            const auto tsv = readPiece(piece);
            if (!tsv) continue;
            auto column = VerticalOCRProcessor::columnReadAlone(*tsv, W, H, scale, left, top);
            if (!column || agreement(column->text, first.text) < kReadAgainAgreement) continue;
            if (!best || column->confidence > best->confidence) best = std::move(column);
        }
        if (!best || overlapsAny(*best, merged)) continue;
        // The column keeps the box the page's reading gave it: read alone
        // at another scale the engine's boxes spread less past the
        // characters, and a column's width is its size beside the page's
        // other columns (a title page's author column is no ruby).
        best->x = first.x;
        best->y = first.y;
        best->width = first.width;
        best->height = first.height;
        assignRegionRole(*best);
        merged.push_back(std::move(*best));
    }
    sortVerticalReadingOrder(merged);
    return merged;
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
    Reading automaticReading = read(3);
    auto automatic = std::move(automaticReading.columns);
    if (automatic.empty() && !blockWithoutColumns) return {};
    Reading block = read(5);
    auto doubtful = std::move(automaticReading.doubtfulCharacters);
    doubtful.insert(doubtful.end(), block.doubtfulCharacters.begin(), block.doubtfulCharacters.end());
    auto merged = merge(automatic, std::move(block.columns));
    merged = columnsReadAgainAlone(std::move(merged), block.doubtfulColumns, gray,
                                   [&](const pdf::Bitmap& piece) -> std::optional<std::string> {
                                       const ocr::GrayImageView view{piece.pixels.data(), piece.width, piece.height,
                                                                     static_cast<int>(piece.bytesPerRow)};
                                       auto tsv = engine_->recognizer->recognize(view, 5, runTimeLimit_, stop,
                                                                                 piece.pixelsPerInch);
                                       if (tsv && !text::isValidUTF8(*tsv)) return std::nullopt;
                                       return tsv;
                                   });
    merged = withPlainReadingsUnsureColumns(std::move(merged), block.unsureColumns, gray);
    return withDoubtfulHeadCharactersReadAlone(
        std::move(merged), doubtful, gray, [&](const pdf::Bitmap& cell) -> std::optional<std::string> {
            // Without the Japanese model the columns stay as the vertical one read them.
            CharacterReader& reader = characterReader();
            std::lock_guard turn(reader.mutex);
            if (!reader.recognizer && !reader.unavailable) {
                try {
                    reader.recognizer = std::make_unique<ocr::TSVRecognizer>("jpn");
                } catch (const ocr::TextRecognitionError&) {
                    reader.unavailable = true;
                }
            }
            if (!reader.recognizer) return std::nullopt;
            const ocr::GrayImageView view{cell.pixels.data(), cell.width, cell.height, static_cast<int>(cell.bytesPerRow)};
            auto tsv = reader.recognizer->recognize(view, 10, runTimeLimit_, stop,
                                                    cell.pixelsPerInch > 0 ? cell.pixelsPerInch : 300);
            if (tsv && !text::isValidUTF8(*tsv)) return std::nullopt;
            return tsv;
        });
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
    Reading automaticReading = runTesseract(*executableURL_, folder.path(), image, "3", W, H, runTimeLimit_, stop);
    auto automatic = std::move(automaticReading.columns);
    if (automatic.empty() && !blockWithoutColumns) return {};
    Reading block = runTesseract(*executableURL_, folder.path(), image, "5", W, H, runTimeLimit_, stop);
    auto doubtful = std::move(automaticReading.doubtfulCharacters);
    doubtful.insert(doubtful.end(), block.doubtfulCharacters.begin(), block.doubtfulCharacters.end());
    auto merged = merge(automatic, std::move(block.columns));
    merged = columnsReadAgainAlone(std::move(merged), block.doubtfulColumns, gray,
                                   [&](const pdf::Bitmap& piece) -> std::optional<std::string> {
                                       const std::string piecePNG = ocr::encodePNG(
                                           ocr::GrayImageView{piece.pixels.data(), piece.width, piece.height,
                                                              static_cast<int>(piece.bytesPerRow)},
                                           piece.pixelsPerInch);
                                       if (piecePNG.empty()) return std::nullopt;
                                       const fs::path pieceImage = folder.path() / "column.png";
                                       files::writeFileAtomically(pieceImage, piecePNG);
                                       return tsvOfRun(*executableURL_, folder.path(), pieceImage, "5", runTimeLimit_, stop);
                                   });
    merged = withPlainReadingsUnsureColumns(std::move(merged), block.unsureColumns, gray);
    return withDoubtfulHeadCharactersReadAlone(
        std::move(merged), doubtful, gray, [&](const pdf::Bitmap& cell) -> std::optional<std::string> {
            const std::string cellPNG = ocr::encodePNG(
                ocr::GrayImageView{cell.pixels.data(), cell.width, cell.height, static_cast<int>(cell.bytesPerRow)},
                cell.pixelsPerInch > 0 ? cell.pixelsPerInch : 300);
            if (cellPNG.empty()) return std::nullopt;
            const fs::path cellImage = folder.path() / "character.png";
            files::writeFileAtomically(cellImage, cellPNG);
            auto tsv = tsvOfRun(*executableURL_, folder.path(), cellImage, "10", runTimeLimit_, stop, "jpn");
            if (tsv && !text::isValidUTF8(*tsv)) return std::nullopt;
            return tsv;
        });
}

} // namespace tomelet
