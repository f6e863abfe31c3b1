#include "offline/searchable_pdf.h"

#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <map>

namespace tomelet {

namespace {

constexpr double kMinimumFontSize = 4;
constexpr double kFontSizePerBoxHeight = 0.82;
constexpr double kNarrowestStretch = 0.15;
constexpr double kWidestStretch = 1.5;

// Sets `text` as one run in the box (fractions of the page box): the font
// fills most of the box across the run, the run is stretched towards the
// box's length within limits, and its line sits centred across the box, its
// baseline at least one descent in from the side the glyphs' feet face. An
// upright run goes along the box's width from its left; a vertical one down
// its height from its top, the glyphs' feet to the left.
void placeText(const std::string& text, double x, double y, double width, double height, bool vertical,
               pdf::InvisibleTextContext& context, const pdf::TextLayerBox& pageBox) {
    const double left = pageBox.x + x * pageBox.width;
    const double bottom = pageBox.y + y * pageBox.height;
    const double boxWidth = width * pageBox.width;
    const double boxHeight = height * pageBox.height;
    if (!(boxWidth > 0) || !(boxHeight > 0)) return;
    const double length = vertical ? boxHeight : boxWidth;
    const double across = vertical ? boxWidth : boxHeight;

    const double fontSize = std::max(kFontSizePerBoxHeight * across, kMinimumFontSize);
    const double textWidth = pdf::InvisibleTextContext::textWidth(text, fontSize);
    if (!(textWidth > 0)) return;
    const double stretch = std::clamp(length / textWidth, kNarrowestStretch, kWidestStretch);
    const double ascent = pdf::InvisibleTextContext::kAscent * fontSize;
    const double descent = pdf::InvisibleTextContext::kDescent * fontSize;
    const double baselineOffset = std::max(descent + (across - ascent - descent) * 0.5, descent);
    if (vertical) {
        context.draw({text, left + baselineOffset, bottom + boxHeight, fontSize, stretch, true});
    } else {
        context.draw({text, left, bottom + baselineOffset, fontSize, stretch});
    }
}

} // namespace

void drawInvisibleOCRText(const std::vector<OCRLine>& lines, pdf::InvisibleTextContext& context,
                          const pdf::TextLayerBox& pageBox) {
    for (const auto& line : lines) {
        if (line.text.empty() || !(line.width > 0) || !(line.height > 0)) continue;
        // A line read from the page's own text layer is there already, under
        // the reader's pointer word for word: laid again, a little off the
        // printed words, it gave every line twice and a drag stray words.
        if (line.geometrySource == OCRGeometrySource::pdfTextLayer) continue;
        // A column is one run down its box, not a run per character: text
        // tools then read it as one line, where upright characters side by
        // side across columns were read row by row.
        placeText(line.text, line.x, line.y, line.width, line.height, line.isVertical(), context, pageBox);
    }
}

std::string makeSearchablePDF(std::string_view sourcePDF, const std::vector<ReaderPage>& pages) {
    std::map<std::int64_t, const ReaderPage*> byNumber;
    for (const auto& page : pages) byNumber.emplace(page.pageNumber, &page);
    try {
        pdf::InvisibleTextDocument document{std::string(sourcePDF)};
        if (document.pageCount() < 1) throw TomeletError::searchablePDFGenerationFailed();
        for (int index = 0; index < document.pageCount(); ++index) {
            auto found = byNumber.find(index + 1);
            if (found == byNumber.end() || found->second->ocr.lines.empty()) continue;
            pdf::InvisibleTextContext context;
            drawInvisibleOCRText(found->second->ocr.lines, context, document.shownPageBox(index));
            if (context.runs().empty()) continue;  // a born-digital page keeps its own text alone
            document.addLayer(index, context.runs());
        }
        return document.write();
    } catch (const TomeletError&) {
        throw;
    } catch (const Error&) {
        // Unreadable bytes, a missing font file, a page qpdf can't change:
        // the reader then shows the source PDF without text.
        throw TomeletError::searchablePDFGenerationFailed();
    } catch (const std::exception&) {
        throw TomeletError::searchablePDFGenerationFailed();
    }
}

namespace {

// What json::write gives json::encode(page), written straight from the page
// (members in byte order of their keys, absent optionals left out): a large
// book's million character boxes made into trees first took as long as
// reading them. False, with `out` as it was, for a number that isn't finite,
// which the tree's writer refuses with its own error.
class PageText {
public:
    explicit PageText(std::string& out) : out_(out), start_(out.size()) {}

    bool write(const ReaderPage& page) {
        open();
        key("bookId"), string(page.bookId);
        key("height"), integer(page.height);
        key("id"), integer(page.id);
        key("imageObject"), string(page.imageObject);
        key("ocr"), open();
        if (page.ocr.engine) key("engine"), string(*page.ocr.engine);
        key("lines"), list(page.ocr.lines, [&](const OCRLine& line) { writeLine(line); });
        close();
        key("pageNumber"), integer(page.pageNumber);
        key("text"), string(page.text);
        key("width"), integer(page.width);
        close();
        if (finite_) return true;
        out_.resize(start_);
        return false;
    }

private:
    void writeLine(const OCRLine& line) {
        open();
        key("characters"), list(line.characters, [&](const OCRCharacter& c) {
            open();
            key("height"), number(c.height);
            key("text"), string(c.text);
            key("width"), number(c.width);
            key("x"), number(c.x);
            key("y"), number(c.y);
            close();
        });
        key("confidence"), number(line.confidence);
        if (line.geometrySource) key("geometrySource"), string(json::rawValue(*line.geometrySource));
        key("height"), number(line.height);
        if (line.role) key("role"), string(json::rawValue(*line.role));
        key("text"), string(line.text);
        key("width"), number(line.width);
        if (line.writingMode) key("writingMode"), string(json::rawValue(*line.writingMode));
        key("x"), number(line.x);
        key("y"), number(line.y);
        close();
    }
    void open() {
        out_ += '{';
        first_ = true;
    }
    void close() {
        out_ += '}';
        first_ = false;
    }
    // Plain ASCII keys, written as the writer writes them.
    int key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return 0;
    }
    void string(std::string_view value) { json::appendString(out_, value); }
    void integer(std::int64_t value) { out_ += std::to_string(value); }
    void number(double value) {
        if (!std::isfinite(value)) finite_ = false;
        else out_ += json::formatNumber(value);
    }
    template <class T, class F>
    void list(const std::vector<T>& values, F&& each) {
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out_ += ',';
            each(values[i]);
        }
        out_ += ']';
        first_ = false;
    }

    std::string& out_;
    std::size_t start_;
    bool first_ = true;
    bool finite_ = true;
};

} // namespace

std::string searchablePDFVersion(const std::vector<ReaderPage>& pages) {
    // The list's text is its pages' texts joined by commas in brackets: each
    // page written on its own, never the whole list as one tree, and a large
    // book's pages in parts at once.
    constexpr std::size_t kPagesAPart = 64;
    const std::size_t parts = partsFor(pages.size(), kPagesAPart);
    std::vector<std::string> texts(parts);
    inParts(pages.size(), parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
        auto& text = texts[part];
        for (auto i = begin; i < end; ++i) {
            if (i != begin) text += ',';
            if (!PageText(text).write(pages[i])) text += json::write(json::encode(pages[i]));
        }
    });
    crypto::Digest digest(crypto::Algorithm::sha256);
    digest.update("[");
    bool first = true;
    for (const auto& text : texts) {
        if (text.empty()) continue;
        if (!first) digest.update(",");
        first = false;
        digest.update(text);
    }
    digest.update("]");
    return crypto::hexString(digest.finish());
}

} // namespace tomelet
