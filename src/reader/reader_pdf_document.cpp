#include "reader/reader_pdf_document.h"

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
    const auto words = pdf::preferDrawnText(pdf_->pageText(sourceIndex_));
    const pdf::TextWord* last = nullptr;
    for (const auto& word : words) {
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
