// The page view contract: every view operation the reader's PDF bridge uses,
// so the bridge runs against the Qt widget in the window and against a small
// plain implementation in tests. Page geometry is in PDF page space (points,
// origin at the lower-left corner of the page's media box, y upward); view
// geometry in view points (origin at the top-left of the visible area, y
// downward), independent of the scale.
#pragma once

#include "platform/pdf/bitmap.h"

namespace tomelet::pdf {
class Document;
}

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct PdfPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PdfPoint&, const PdfPoint&) = default;
};

struct PdfSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const PdfSize&, const PdfSize&) = default;
};

struct PdfRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool contains(PdfPoint p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    // The common part, or an empty rectangle.
    PdfRect intersected(const PdfRect& other) const;
    friend bool operator==(const PdfRect&, const PdfRect&) = default;
};

enum class PdfDisplayBox { mediaBox, cropBox };

// A point of page space in the page as displayed: points from the top-left
// of `box` once turned clockwise by `rotation` degrees; and back.
PdfPoint pageToDisplayed(PdfPoint pagePoint, const PdfRect& box, int rotation);
PdfPoint displayedToPage(PdfPoint displayedPoint, const PdfRect& box, int rotation);
// How pages are laid out: one or two columns, paged or scrolled.
enum class PdfDisplayMode { singlePage, singlePageContinuous, twoUp, twoUpContinuous };
enum class PdfDisplayDirection { vertical, horizontal };

// A place in the document: a page and, optionally, a point on it. A missing
// coordinate is left unspecified (the view keeps what it has on that axis).
struct PdfDestination {
    int pageIndex = -1;
    std::optional<double> x;
    std::optional<double> y;
    friend bool operator==(const PdfDestination&, const PdfDestination&) = default;
};

// sRGB 0…1 with alpha.
struct PdfColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const PdfColor&, const PdfColor&) = default;
};

// An annotation of a page as the view reports it under a point.
struct PdfAnnotationInfo {
    std::string type; // "Link", "Highlight", …
    std::optional<std::string> url;
    bool hasAction = false;
    // Links: the action's kind ("URI", "GoTo", …) and, for a place in this
    // document, where it leads.
    std::string action;
    std::optional<PdfDestination> destination;
    PdfRect bounds; // page space
    // Highlights: their rectangles (page space) and colour (0…1, alpha included).
    std::vector<PdfRect> rects;
    double red = 1, green = 1, blue = 0, alpha = 0.4;
    // Squares: their fill (none leaves them open) and stroke width.
    std::optional<PdfColor> interior;
    double borderWidth = 1;
};

// A rectangle of pixels of a page's drawing at some scale (origin top-left).
struct PdfPixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PdfPixelRect&, const PdfPixelRect&) = default;
};

// The document a page view shows. Main thread only, except the render jobs.
class PdfPageSource {
public:
    virtual ~PdfPageSource() = default;
    virtual int pageCount() const = 0;
    // The page's box in page space; nothing for a missing page.
    virtual std::optional<PdfRect> pageBounds(int index, PdfDisplayBox box) const = 0;
    // 0, 90, 180 or 270 degrees clockwise.
    virtual int pageRotation(int index) const = 0;
    // Drawing the page's content for the display box, turned by its rotation,
    // at `scale` pixels per point, as the document's current ink asks; the
    // job gives nothing when it can't be drawn within `maximumPixels`. Made on
    // the main thread (it takes what it needs of the document then); it runs
    // on any thread.
    using RenderJob = std::function<std::optional<pdf::Bitmap>()>;
    virtual RenderJob renderJob(int index, double scale, std::int64_t maximumPixels) const = 0;
    // Drawing the pixels `region` of what renderJob would draw at `scale`,
    // the region cut to the page (a tile of a large drawing; the cap holds
    // per tile). Made on the main thread like renderJob; the job runs on a
    // drawing thread, given that thread's own copy of the book's PDF when it
    // has one (pages are drawn from it instead of the shared document, so
    // threads never wait for each other), else null. This default draws the
    // whole page and cuts the region out of it.
    using TileJob = std::function<std::optional<pdf::Bitmap>(const pdf::Document* ownCopy)>;
    virtual TileJob tileJob(int index, double scale, PdfPixelRect region, std::int64_t maximumPixels) const;
    // The page's text lines, each a list of character boxes (page space) with
    // the characters they hold, in reading order.
    struct TextCharacter {
        std::string text;
        PdfRect box;
    };
    using TextLine = std::vector<TextCharacter>;
    virtual std::vector<TextLine> textLines(int index) const = 0;
    virtual std::vector<PdfAnnotationInfo> annotations(int index) const = 0;
    // Identity of the document's drawing: changes whenever pages must be drawn
    // again (a new ink). Views key their cached pages by it.
    virtual std::uint64_t drawingRevision() const { return 0; }
    // Identity of the page at `index`: changes when another page comes to
    // stand there (a page inserted before it).
    virtual std::uint64_t pageIdentity(int index) const { return static_cast<std::uint64_t>(index); }
};

// A text selection, line by line; each line may run over several pages.
struct PdfSelection {
    struct LinePart {
        int pageIndex = -1;
        PdfRect bounds; // page space
    };
    std::vector<std::vector<LinePart>> lines;
    std::string text;
    bool isEmpty() const { return text.empty(); }
};

class PdfPageView;

// A reference to a view that does not keep it alive: get() gives nothing once
// the view is gone. Main thread only, like the view.
class PdfPageViewRef {
public:
    PdfPageViewRef() = default;
    PdfPageViewRef(PdfPageView* view, std::weak_ptr<void> alive) : view_(view), alive_(std::move(alive)) {}
    PdfPageView* get() const { return alive_.expired() ? nullptr : view_; }
    bool operator==(const PdfPageViewRef& other) const { return get() == other.get(); }

private:
    PdfPageView* view_ = nullptr;
    std::weak_ptr<void> alive_;
};

class PdfPageView {
public:
    virtual ~PdfPageView() = default;
    PdfPageViewRef weakRef() { return {this, alive_}; }

    // Document and place.
    virtual void setDocument(std::shared_ptr<const PdfPageSource> document) = 0;
    virtual std::shared_ptr<const PdfPageSource> document() const = 0;
    // The page mostly shown, or nothing without a document.
    virtual std::optional<int> currentPage() const = 0;
    // The point of the current page shown at the top-left of the view.
    virtual std::optional<PdfDestination> currentDestination() const = 0;
    virtual std::optional<PdfSelection> currentSelection() const = 0;
    // Selects whole lines: on page `pageIndex`, lines first…last (0-based,
    // clamped). Nothing selected when the page has no text.
    virtual void selectLines(int pageIndex, int firstLine, int lastLine) = 0;
    virtual void clearSelection() = 0;
    virtual PdfDisplayBox displayBox() const = 0;
    virtual void goToPage(int pageIndex) = 0;
    virtual void goToDestination(const PdfDestination& destination) = 0;

    // Layout.
    virtual void layoutDocumentView() = 0;
    // The visible area in view points, and the size of the whole laid out
    // content at the current scale.
    virtual PdfSize viewportSize() const = 0;
    virtual PdfSize contentSize() const = 0;
    virtual bool autoScales() const = 0;
    virtual void setAutoScales(bool on) = 0;
    virtual double scaleFactor() const = 0;
    virtual void setScaleFactor(double scale) = 0;
    // The scale at which the current page fits the view (the auto-scale).
    virtual double scaleFactorForSizeToFit() const = 0;
    virtual double minScaleFactor() const = 0;
    virtual double maxScaleFactor() const = 0;
    virtual void setMinScaleFactor(double scale) = 0;
    virtual void setMaxScaleFactor(double scale) = 0;
    virtual void zoomIn() = 0;
    virtual void zoomOut() = 0;
    struct Margins {
        double top = 0, left = 0, bottom = 0, right = 0;
    };
    virtual Margins pageBreakMargins() const = 0;
    virtual void setDisplayMode(PdfDisplayMode mode) = 0;
    virtual PdfDisplayMode displayMode() const = 0;
    virtual void setDisplaysAsBook(bool on) = 0;
    virtual void setDisplayDirection(PdfDisplayDirection direction) = 0;
    virtual void setDisplaysRTL(bool on) = 0;
    virtual void setDisplaysPageBreaks(bool on) = 0;
    // Drawing over pages: the marks to paint per page index (nothing when the
    // page has none). The provider is asked whenever a page is painted.
    struct PageMarkRect {
        PdfRect rect; // 0…1 of the page box, origin lower-left, y upward
        double red = 0, green = 0, blue = 0, opacity = 0;
        friend bool operator==(const PageMarkRect&, const PageMarkRect&) = default;
    };
    using OverlayProvider = std::function<std::vector<PageMarkRect>(int pageIndex)>;
    virtual void setOverlayProvider(OverlayProvider provider) = 0;
    // Repaints the overlay of one page (after its marks changed).
    virtual void redisplayOverlay(int pageIndex) = 0;
    // sRGB 0…1; nothing is the clear background.
    using Color = PdfColor;
    virtual std::optional<Color> backgroundColor() const = 0;
    virtual void setBackgroundColor(std::optional<Color> color) = 0;
    // Draws every page again (a new ink).
    virtual void redisplay() = 0;
    // The page under a view point (the nearest when `nearest`), and a view
    // point in the page's space.
    virtual std::optional<int> pageForPoint(PdfPoint viewPoint, bool nearest) const = 0;
    virtual PdfPoint convertPointToPage(PdfPoint viewPoint, int pageIndex) const = 0;
    // Of a page.
    virtual std::optional<PdfRect> pageBounds(int pageIndex, PdfDisplayBox box) const = 0;
    virtual int pageRotation(int pageIndex) const = 0;
    virtual std::optional<PdfAnnotationInfo> annotationAtPoint(int pageIndex, PdfPoint pagePoint) const = 0;
    // The view's bounds in view points (its whole area, scroll bars included).
    virtual PdfSize boundsSize() const = 0;

    // Notifications; each returns a token that removes the observer when reset.
    using Observer = std::function<void()>;
    using ObserverToken = std::shared_ptr<void>;
    virtual ObserverToken observePageChanged(Observer observer) = 0;
    virtual ObserverToken observeScaleChanged(Observer observer) = 0;
    virtual ObserverToken observeSelectionChanged(Observer observer) = 0;

private:
    std::shared_ptr<void> alive_ = std::make_shared<char>(0);
};

// A list of observers handed out as tokens, for implementations of the view.
class PdfViewObservers {
public:
    PdfPageView::ObserverToken add(PdfPageView::Observer observer);
    void notify() const;

private:
    struct Entry {
        PdfPageView::Observer observer;
    };
    std::vector<std::weak_ptr<Entry>> entries_;
};

// The link subtype of annotations.
inline constexpr const char* kPdfLinkAnnotationType = "Link";

} // namespace tomelet
