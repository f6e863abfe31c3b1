// The reader's PDF document: a list of pages over a poppler document into
// which the spread layout's blank page is inserted and from which it is
// removed (the PDF itself never changes), the annotation items the store
// places on pages for the view to draw, each page's text lines with
// character boxes, and the ink pages are drawn with.
//
// Threads: the page list, the annotations and setInk belong to the main
// actor. A page's boxes, text and renders may be read on any thread (the
// poppler document serialises them), and `ink()` may be loaded on a drawing
// thread while the main actor installs a new one.
#pragma once

#include "model/normalized_rect.h"
#include "platform/pdf/pdf_document.h"
#include "reader/reader_rgb.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

class ReaderPDFDocument;
class ReaderPDFPage;

// A rectangle in page space: points, origin at the lower-left corner of the
// media box, x to the right, y upward, the page unrotated.
struct ReaderPageRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    friend bool operator==(const ReaderPageRect&, const ReaderPageRect&) = default;
};

// One item drawn over a page: a search hit or structure box (square), a
// user highlight or underline. The store places them; the view draws them.
struct ReaderPageAnnotation {
    enum class Kind { square, highlight, underline };

    Kind kind = Kind::square;
    ReaderPageRect bounds;
    // The rectangles a highlight or underline covers, in page space; empty
    // means the whole bounds.
    std::vector<ReaderPageRect> rects;
    // Stroke colour of a square and underline, fill of a highlight.
    ReaderRGBA color;
    // Fill of a square; none leaves it open.
    std::optional<ReaderRGBA> interiorColor;
    double borderWidth = 1;
    // Dash lengths in points; empty draws a solid line.
    std::vector<double> dashPattern;
    std::optional<std::string> userName;
    bool shouldDisplay = true;

    // The rectangles to draw: `rects`, else the bounds.
    std::vector<ReaderPageRect> drawnRects() const;
};

// One line of a page's text layer, with one box per Unicode scalar of its
// text (a space joining two words has the box of the gap).
struct ReaderPDFTextLine {
    std::string text;
    ReaderPageRect bounds;
    std::vector<ReaderPageRect> characterBoxes;
    bool isVertical = false;
};

// How pages are drawn: immutable once made; a document keeps every ink it
// ever installed, so a drawing thread's ink is never freed under it.
class ReaderPageInk {
public:
    using Regions = std::map<const ReaderPDFPage*, std::vector<NormalizedRect>>;

    ReaderPageInk(bool invertsLightness, Regions keptRegions)
        : invertsLightness_(invertsLightness), keptRegions_(std::move(keptRegions)) {}

    // The shared ink that draws pages as printed; lives for the whole run.
    static std::shared_ptr<const ReaderPageInk> originalColors();

    // Without inversion the shared original-colours ink, whatever the
    // regions; with it a new ink keeping the non-empty region lists of the
    // page indexes the document has (fractions of the media box, origin at
    // its lower-left corner), keyed by page.
    static std::shared_ptr<const ReaderPageInk> make(bool invertsLightness,
                                                     const std::map<int, std::vector<NormalizedRect>>& regionsByPageIndex,
                                                     const ReaderPDFDocument& document);

    bool invertsLightness() const { return invertsLightness_; }
    const Regions& keptRegions() const { return keptRegions_; }
    // The kept regions of one page (empty when none).
    const std::vector<NormalizedRect>& keptRegions(const ReaderPDFPage& page) const;

    bool sameDrawing(const ReaderPageInk& other) const {
        return invertsLightness_ == other.invertsLightness_ && keptRegions_ == other.keptRegions_;
    }

private:
    bool invertsLightness_ = false;
    Regions keptRegions_;
};

// One page of the reader's document: a page of the PDF, or a blank page
// whose boxes and rotation are set by whoever inserts it.
class ReaderPDFPage : public std::enable_shared_from_this<ReaderPDFPage> {
public:
    // A blank page (the spread layout's back-cover adjustment page).
    static std::shared_ptr<ReaderPDFPage> makeBlank(pdf::Rect mediaBox = {}, pdf::Rect cropBox = {}, int rotation = 0);
    // A blank page with the media box, crop box and rotation of `neighbour`.
    static std::shared_ptr<ReaderPDFPage> makeBlank(const ReaderPDFPage& neighbour) {
        return makeBlank(neighbour.mediaBox_, neighbour.cropBox_, neighbour.rotation_);
    }

    bool isBlank() const { return !pdf_; }
    // The poppler document and the page's index in it; none for a blank page.
    const std::shared_ptr<pdf::Document>& pdf() const { return pdf_; }
    std::optional<int> sourceIndex() const;

    // As the PDF gives them (poppler's coordinates, y upward).
    pdf::Rect mediaBox() const { return mediaBox_; }
    pdf::Rect cropBox() const { return cropBox_; }
    int rotation() const { return rotation_; }
    // The printed label from the page-label tree; empty for a blank page.
    const std::string& label() const { return label_; }
    void setMediaBox(pdf::Rect box) { mediaBox_ = box; }
    void setCropBox(pdf::Rect box) { cropBox_ = box; }
    // Normalised to 0, 90, 180 or 270.
    void setRotation(int degrees);

    // The document holding the page now; null when none does.
    std::shared_ptr<ReaderPDFDocument> document() const { return document_.lock(); }

    // Words and lines of the text layer, in page space; none for a blank page.
    // Read from the PDF once (a search boxes its hits on them, page by page);
    // safe from any thread.
    std::vector<ReaderPDFTextLine> textLines() const;
    // The whole text, lines joined with line breaks.
    std::string string() const;

    // Main actor only. Adds the pending annotations first (below).
    const std::vector<std::shared_ptr<const ReaderPageAnnotation>>& annotations() const;
    void addAnnotation(std::shared_ptr<const ReaderPageAnnotation> annotation);
    // Annotations made only once someone reads the page's annotations (a
    // search's highlights on a page not shown yet): `add` runs then, once,
    // with this page. One at a time: a later one replaces it; none clears it.
    void setPendingAnnotations(std::function<void(ReaderPDFPage&)> add);
    bool hasPendingAnnotations() const { return static_cast<bool>(pendingAnnotations_); }
    // Removes that very item; false when the page doesn't hold it.
    bool removeAnnotation(const std::shared_ptr<const ReaderPageAnnotation>& annotation);

    // Converts a rectangle of the text layer (points from the top-left of
    // the page as shown, rotation applied) into page space.
    ReaderPageRect pageSpaceRect(const pdf::Rect& shownRect) const;

private:
    friend class ReaderPDFDocument;
    ReaderPDFPage() = default;
    std::vector<ReaderPDFTextLine> readTextLines() const;

    std::shared_ptr<pdf::Document> pdf_;
    int sourceIndex_ = -1;
    pdf::Rect mediaBox_;
    pdf::Rect cropBox_;
    int rotation_ = 0;
    std::string label_;
    std::weak_ptr<ReaderPDFDocument> document_;
    std::vector<std::shared_ptr<const ReaderPageAnnotation>> annotations_;
    mutable std::function<void(ReaderPDFPage&)> pendingAnnotations_;
    struct TextLinesCache {
        std::mutex mutex;
        std::optional<std::vector<ReaderPDFTextLine>> lines;
    };
    std::shared_ptr<TextLinesCache> textLinesCache_ = std::make_shared<TextLinesCache>();
};

class ReaderPDFDocument : public std::enable_shared_from_this<ReaderPDFDocument> {
public:
    // Throw pdf::PdfOpenError (missing, damaged or locked; locked documents
    // are refused before any page is read).
    static std::shared_ptr<ReaderPDFDocument> open(const std::filesystem::path& path);
    static std::shared_ptr<ReaderPDFDocument> openBytes(std::string bytes);

    const std::shared_ptr<pdf::Document>& pdf() const { return pdf_; }

    int pageCount() const { return static_cast<int>(pages_.size()); }
    // Null outside 0..pageCount-1.
    std::shared_ptr<ReaderPDFPage> page(int index) const;
    // Where the page stands now; none when this document doesn't hold it.
    std::optional<int> indexOf(const ReaderPDFPage& page) const;
    // Where page `sourceIndex` of the PDF stands now (pages inserted before
    // it move it); none when this document doesn't hold it.
    std::optional<int> indexOfSource(int sourceIndex) const;
    // Puts the page before `index` (clamped to 0..pageCount); a page held by
    // another document is taken from it first. Main actor only.
    void insertPage(const std::shared_ptr<ReaderPDFPage>& page, int index);
    // Takes the page at `index` out of the list; null when there is none.
    std::shared_ptr<ReaderPDFPage> removePage(int index);

    // The current ink, for drawing (acquire; any thread).
    const ReaderPageInk& ink() const { return *inkStorage_.load(std::memory_order_acquire); }
    // Installs the ink unless it draws exactly like the current one (same
    // inversion, same pages with the same rectangles in the same order).
    // True when it changed: the view must then draw every page again.
    // Main actor only.
    bool setInk(std::shared_ptr<const ReaderPageInk> ink);
    const std::vector<std::shared_ptr<const ReaderPageInk>>& retainedInks() const { return retainedInks_; }

private:
    explicit ReaderPDFDocument(std::shared_ptr<pdf::Document> pdf);
    void loadPages();

    std::shared_ptr<pdf::Document> pdf_;
    std::vector<std::shared_ptr<ReaderPDFPage>> pages_;
    std::shared_ptr<const ReaderPageInk> originalInk_;
    std::atomic<const ReaderPageInk*> inkStorage_{nullptr};
    std::vector<std::shared_ptr<const ReaderPageInk>> retainedInks_;
};

} // namespace tomelet
