#include "reader/reader_pdf_document.h"

#include "platform/core/text.h"
#include "platform/pdf/page_text_layers.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

ReaderPageRect unionOf(const ReaderPageRect& a, const ReaderPageRect& b) {
    const double minX = std::min(a.x, b.x);
    const double minY = std::min(a.y, b.y);
    return {minX, minY, std::max(a.maxX(), b.maxX()) - minX, std::max(a.maxY(), b.maxY()) - minY};
}

// Whether `next` continues the line that ends with `last` (both words of
// the text layer in the shown page's top-left coordinates): same direction,
// overlapping across the line and following along it.
bool continuesLine(const pdf::TextWord& last, const pdf::TextWord& next) {
    if (last.vertical != next.vertical) return false;
    if (!last.vertical) {
        const double top = std::max(last.box.y, next.box.y);
        const double bottom = std::min(last.box.y + last.box.height, next.box.y + next.box.height);
        const double overlap = bottom - top;
        const double smaller = std::min(last.box.height, next.box.height);
        return overlap > 0.5 * smaller && next.box.x >= last.box.x + 0.5 * last.box.width;
    }
    const double left = std::max(last.box.x, next.box.x);
    const double right = std::min(last.box.x + last.box.width, next.box.x + next.box.width);
    const double smaller = std::min(last.box.width, next.box.width);
    return right - left > 0.5 * smaller && next.box.y >= last.box.y + 0.5 * last.box.height;
}

// The recognised layer's words cut where their characters stand apart: the
// text layer joins upright characters of neighbouring columns that share a
// baseline into one word, with a column's gap between them. A recognised
// horizontal line is one run whose characters touch, and stays whole.
std::vector<pdf::TextWord> piecesOf(std::vector<pdf::TextWord> words) {
    std::vector<pdf::TextWord> pieces;
    pieces.reserve(words.size());
    for (auto& word : words) {
        const auto scalars = text::toUTF32(word.text);
        if (!word.recognizedLayer || word.vertical || scalars.size() < 2 || scalars.size() != word.characterBoxes.size()) {
            pieces.push_back(std::move(word));
            continue;
        }
        const auto& boxes = word.characterBoxes;
        std::size_t start = 0;
        for (std::size_t i = 1; i <= boxes.size(); ++i) {
            if (i < boxes.size()) {
                const double gap = boxes[i].x - (boxes[i - 1].x + boxes[i - 1].width);
                if (gap <= 0.3 * std::max(boxes[i].height, boxes[i - 1].height)) continue;
            }
            pdf::TextWord piece;
            piece.text = text::fromUTF32(std::u32string_view(scalars).substr(start, i - start));
            piece.characterBoxes.assign(boxes.begin() + static_cast<std::ptrdiff_t>(start),
                                        boxes.begin() + static_cast<std::ptrdiff_t>(i));
            double left = boxes[start].x, top = boxes[start].y, right = left, bottom = top;
            for (const auto& box : piece.characterBoxes) {
                left = std::min(left, box.x);
                top = std::min(top, box.y);
                right = std::max(right, box.x + box.width);
                bottom = std::max(bottom, box.y + box.height);
            }
            piece.box = {left, top, right - left, bottom - top};
            piece.recognizedLayer = true;
            piece.spaceAfter = i == boxes.size() ? word.spaceAfter : true;
            pieces.push_back(std::move(piece));
            start = i;
        }
    }
    return pieces;
}

// One character of the recognised layer set upright on its own: a vertical
// line's characters come out of the layer so, each its own word.
struct LoneCharacter {
    std::size_t order;  // where it came in the page's words
    const pdf::TextWord* word;
};

bool isLoneRecognisedCharacter(const pdf::TextWord& word) {
    return word.recognizedLayer && !word.vertical && !word.characterBoxes.empty() &&
           text::graphemes(word.text).size() == 1;
}

// The recognised layer's lone characters put back into the columns they were
// read from. A column is a band across the page: a character whose centre
// lies within a band (give or take half a character, as recognised boxes
// wander and punctuation sits to one side) is in it. In a band, characters
// one below the other with less than three characters between them (the
// recognised boxes leave gaps where a character was read narrow)
// are one vertical line, read top-down. Columns come right to left, of two
// in one band the upper first; a character with nobody above or below stays
// a line of its own.
std::vector<std::vector<LoneCharacter>> columnsOf(std::vector<LoneCharacter> characters) {
    if (characters.empty()) return {};
    auto centre = [](const LoneCharacter& c) { return c.word->box.x + c.word->box.width / 2; };
    std::vector<double> widths;
    for (const auto& c : characters) widths.push_back(c.word->box.width);
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    const double slack = 0.5 * widths[widths.size() / 2];
    std::sort(characters.begin(), characters.end(),
              [&](const LoneCharacter& a, const LoneCharacter& b) { return centre(a) > centre(b); });
    std::vector<std::vector<LoneCharacter>> bands;
    double bandLeft = 0;
    for (const auto& c : characters) {
        if (bands.empty() || centre(c) < bandLeft - slack) {
            bands.push_back({});
            bandLeft = c.word->box.x;
        }
        bands.back().push_back(c);
        bandLeft = std::min(bandLeft, c.word->box.x);
    }
    std::vector<std::vector<LoneCharacter>> columns;
    for (auto& band : bands) {
        std::sort(band.begin(), band.end(),
                  [](const LoneCharacter& a, const LoneCharacter& b) { return a.word->box.y < b.word->box.y; });
        std::vector<LoneCharacter> column;
        for (const auto& c : band) {
            if (!column.empty()) {
                const auto& above = column.back().word->box;
                const double gap = c.word->box.y - (above.y + above.height);
                if (gap > 3 * std::max({above.height, c.word->box.height, above.width, c.word->box.width})) {
                    columns.push_back(std::move(column));
                    column.clear();
                }
            }
            column.push_back(c);
        }
        if (!column.empty()) columns.push_back(std::move(column));
    }
    return columns;
}

} // namespace

std::vector<ReaderPageRect> ReaderPageAnnotation::drawnRects() const {
    if (rects.empty()) return {bounds};
    return rects;
}

// MARK: ink

std::shared_ptr<const ReaderPageInk> ReaderPageInk::originalColors() {
    static const auto ink = std::make_shared<const ReaderPageInk>(false, Regions{});
    return ink;
}

std::shared_ptr<const ReaderPageInk> ReaderPageInk::make(bool invertsLightness,
                                                         const std::map<int, std::vector<NormalizedRect>>& regionsByPageIndex,
                                                         const ReaderPDFDocument& document) {
    if (!invertsLightness) return originalColors();
    Regions kept;
    for (const auto& [index, rects] : regionsByPageIndex) {
        if (rects.empty()) continue;
        if (auto page = document.page(index)) kept[page.get()] = rects;
    }
    return std::make_shared<const ReaderPageInk>(true, std::move(kept));
}

const std::vector<NormalizedRect>& ReaderPageInk::keptRegions(const ReaderPDFPage& page) const {
    static const std::vector<NormalizedRect> none;
    auto it = keptRegions_.find(&page);
    return it == keptRegions_.end() ? none : it->second;
}

// MARK: page

std::shared_ptr<ReaderPDFPage> ReaderPDFPage::makeBlank(pdf::Rect mediaBox, pdf::Rect cropBox, int rotation) {
    std::shared_ptr<ReaderPDFPage> page(new ReaderPDFPage());
    page->mediaBox_ = mediaBox;
    page->cropBox_ = cropBox;
    page->setRotation(rotation);
    return page;
}

std::optional<int> ReaderPDFPage::sourceIndex() const {
    if (!pdf_) return std::nullopt;
    return sourceIndex_;
}

void ReaderPDFPage::setRotation(int degrees) {
    int r = degrees % 360;
    if (r < 0) r += 360;
    rotation_ = (r / 90) * 90;
}

ReaderPageRect ReaderPDFPage::pageSpaceRect(const pdf::Rect& shown) const {
    // The text layer measures from the top-left of the crop box as shown;
    // undo the rotation, then move to the media box's lower-left origin.
    const double w = cropBox_.width;
    const double h = cropBox_.height;
    auto toPage = [&](double dx, double dy) -> std::pair<double, double> {
        switch (rotation_) {
        case 90: return {dy, dx};
        case 180: return {w - dx, dy};
        case 270: return {w - dy, h - dx};
        default: return {dx, h - dy};
        }
    };
    auto [x1, y1] = toPage(shown.x, shown.y);
    auto [x2, y2] = toPage(shown.x + shown.width, shown.y + shown.height);
    const double offsetX = cropBox_.x - mediaBox_.x;
    const double offsetY = cropBox_.y - mediaBox_.y;
    return {std::min(x1, x2) + offsetX, std::min(y1, y2) + offsetY, std::abs(x2 - x1), std::abs(y2 - y1)};
}

std::vector<ReaderPDFTextLine> ReaderPDFPage::textLines() const {
    if (!pdf_) return {};
    std::lock_guard lock(textLinesCache_->mutex);
    if (!textLinesCache_->lines) textLinesCache_->lines = readTextLines();
    return *textLinesCache_->lines;
}

std::vector<ReaderPDFTextLine> ReaderPDFPage::readTextLines() const {
    std::vector<ReaderPDFTextLine> lines;
    const auto words = piecesOf(pdf::preferDrawnText(pdf_->pageText(sourceIndex_)));
    // The recognised layer's vertical lines first gathered into columns; the
    // columns take the place of their first character among the lines.
    std::vector<LoneCharacter> lone;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (isLoneRecognisedCharacter(words[i])) lone.push_back({i, &words[i]});
    std::vector<bool> inColumn(words.size(), false);
    std::vector<ReaderPDFTextLine> columnLines;
    std::size_t columnsAt = words.size();
    for (const auto& column : columnsOf(std::move(lone))) {
        if (column.size() < 2) continue;
        ReaderPDFTextLine line;
        line.isVertical = true;
        for (const auto& c : column) {
            inColumn[c.order] = true;
            columnsAt = std::min(columnsAt, c.order);
            line.text += c.word->text;
            for (const auto& box : c.word->characterBoxes) line.characterBoxes.push_back(pageSpaceRect(box));
            line.bounds = line.characterBoxes.size() == c.word->characterBoxes.size()
                              ? pageSpaceRect(c.word->box)
                              : unionOf(line.bounds, pageSpaceRect(c.word->box));
        }
        columnLines.push_back(std::move(line));
    }
    const pdf::TextWord* last = nullptr;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (i == columnsAt) {
            lines.insert(lines.end(), columnLines.begin(), columnLines.end());
            last = nullptr;
        }
        if (inColumn[i]) continue;
        if (word.text.empty()) continue;
        const bool startsLine = !last || !continuesLine(*last, word);
        if (startsLine) {
            lines.push_back({});
            lines.back().isVertical = word.vertical;
        } else if (last->spaceAfter) {
            // The gap between the two words is the space's box.
            auto& line = lines.back();
            pdf::Rect gap = word.vertical
                                ? pdf::Rect{word.box.x, last->box.y + last->box.height, word.box.width,
                                            std::max(0.0, word.box.y - (last->box.y + last->box.height))}
                                : pdf::Rect{last->box.x + last->box.width, word.box.y,
                                            std::max(0.0, word.box.x - (last->box.x + last->box.width)), word.box.height};
            line.text += ' ';
            line.characterBoxes.push_back(pageSpaceRect(gap));
        }
        auto& line = lines.back();
        line.text += word.text;
        for (const auto& box : word.characterBoxes) line.characterBoxes.push_back(pageSpaceRect(box));
        line.bounds = startsLine ? pageSpaceRect(word.box) : unionOf(line.bounds, pageSpaceRect(word.box));
        last = &word;
    }
    return lines;
}

std::string ReaderPDFPage::string() const {
    std::string out;
    for (const auto& line : textLines()) {
        if (!out.empty()) out += '\n';
        out += line.text;
    }
    return out;
}

const std::vector<std::shared_ptr<const ReaderPageAnnotation>>& ReaderPDFPage::annotations() const {
    if (pendingAnnotations_) {
        // Taken first: what it adds must not run it again.
        auto add = std::move(pendingAnnotations_);
        pendingAnnotations_ = nullptr;
        // Pages are only ever made as shared, changeable objects.
        add(const_cast<ReaderPDFPage&>(*this));
    }
    return annotations_;
}

void ReaderPDFPage::setPendingAnnotations(std::function<void(ReaderPDFPage&)> add) {
    pendingAnnotations_ = std::move(add);
}

void ReaderPDFPage::addAnnotation(std::shared_ptr<const ReaderPageAnnotation> annotation) {
    if (annotation) annotations_.push_back(std::move(annotation));
}

bool ReaderPDFPage::removeAnnotation(const std::shared_ptr<const ReaderPageAnnotation>& annotation) {
    auto it = std::find(annotations_.begin(), annotations_.end(), annotation);
    if (it == annotations_.end()) return false;
    annotations_.erase(it);
    return true;
}

// MARK: document

ReaderPDFDocument::ReaderPDFDocument(std::shared_ptr<pdf::Document> pdf)
    : pdf_(std::move(pdf)), originalInk_(ReaderPageInk::originalColors()) {
    inkStorage_.store(originalInk_.get(), std::memory_order_release);
}

std::shared_ptr<ReaderPDFDocument> ReaderPDFDocument::open(const std::filesystem::path& path) {
    std::shared_ptr<ReaderPDFDocument> document(new ReaderPDFDocument(pdf::Document::open(path)));
    document->loadPages();
    return document;
}

std::shared_ptr<ReaderPDFDocument> ReaderPDFDocument::openBytes(std::string bytes) {
    std::shared_ptr<ReaderPDFDocument> document(new ReaderPDFDocument(pdf::Document::openBytes(std::move(bytes))));
    document->loadPages();
    return document;
}

void ReaderPDFDocument::loadPages() {
    const int count = pdf_->pageCount();
    pages_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<ReaderPDFPage> page(new ReaderPDFPage());
        page->pdf_ = pdf_;
        page->sourceIndex_ = i;
        if (auto info = pdf_->pageInfo(i)) {
            page->mediaBox_ = info->mediaBox;
            page->cropBox_ = info->cropBox;
            page->rotation_ = info->rotation;
            page->label_ = info->label;
        }
        page->document_ = weak_from_this();
        pages_.push_back(std::move(page));
    }
}

std::shared_ptr<ReaderPDFPage> ReaderPDFDocument::page(int index) const {
    if (index < 0 || index >= pageCount()) return nullptr;
    return pages_[static_cast<std::size_t>(index)];
}

std::optional<int> ReaderPDFDocument::indexOf(const ReaderPDFPage& page) const {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].get() == &page) return static_cast<int>(i);
    return std::nullopt;
}

std::optional<int> ReaderPDFDocument::indexOfSource(int sourceIndex) const {
    // Mostly in place, or a few inserted pages later.
    for (std::size_t i = static_cast<std::size_t>(std::max(0, sourceIndex)); i < pages_.size(); ++i)
        if (pages_[i]->pdf_ && pages_[i]->sourceIndex_ == sourceIndex) return static_cast<int>(i);
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i]->pdf_ && pages_[i]->sourceIndex_ == sourceIndex) return static_cast<int>(i);
    return std::nullopt;
}

void ReaderPDFDocument::insertPage(const std::shared_ptr<ReaderPDFPage>& page, int index) {
    if (!page) return;
    if (auto holder = page->document()) {
        if (auto at = holder->indexOf(*page)) holder->removePage(*at);
    }
    index = std::clamp(index, 0, pageCount());
    pages_.insert(pages_.begin() + index, page);
    page->document_ = weak_from_this();
}

std::shared_ptr<ReaderPDFPage> ReaderPDFDocument::removePage(int index) {
    if (index < 0 || index >= pageCount()) return nullptr;
    auto page = pages_[static_cast<std::size_t>(index)];
    pages_.erase(pages_.begin() + index);
    page->document_.reset();
    return page;
}

bool ReaderPDFDocument::setInk(std::shared_ptr<const ReaderPageInk> ink) {
    if (!ink || ink->sameDrawing(this->ink())) return false;
    retainedInks_.push_back(ink);
    inkStorage_.store(ink.get(), std::memory_order_release);
    return true;
}

} // namespace tomelet
