// The page view's state and geometry without any window: pages laid out in
// rows (one page, or two as a spread), paged or scrolled, right to left when
// asked, scaled, scrolled, with a current page, a selection by lines and the
// view's notifications. The Qt widget draws what this holds; tests drive it
// with a viewport size of their choice.
#pragma once

#include "reader/pdf_page_view.h"
#include "reader/reader_menu_model.h"
#include "reader/reader_page_mark.h"
#include "reader/reader_view_events.h"

#include <functional>

#include <optional>
#include <vector>

namespace tomelet {

class PdfPageViewModel : public PdfPageView {
public:
    PdfPageViewModel();
    ~PdfPageViewModel() override;

    // The visible area in view points (the widget's viewport).
    void setViewportSize(PdfSize size);
    void setBoundsSize(PdfSize size);
    // A change of the view's size as the window system makes it: the
    // will-resize hook, the new sizes, then the did-layout hook.
    void resizeView(PdfSize bounds, PdfSize viewport);

    // What the view's owner hangs on it. Every hook is optional.
    struct Hooks {
        std::function<void()> willResize;
        std::function<void()> didLayout;
        std::function<std::vector<ReaderMenuItem>()> contextMenuProvider;
        // Sees every key press of the application; true swallows it.
        std::function<bool(const ReaderKeyEvent&)> keyMonitor;
        // Click recognisers: told of every primary press, then of each single click.
        struct ClickRecognizer {
            std::function<void(const ReaderMouseDown&)> mouseDown;
            std::function<void(const ReaderClick&)> clicked;
        };
        std::vector<ClickRecognizer> clickRecognizers;
        // Where printing opens its own plain copy of the book.
        std::optional<ReaderPDFTextSource> printSource;
    };
    Hooks& hooks() { return hooks_; }
    // Input as the window system delivers it: these run the hooks.
    bool deliverKey(const ReaderKeyEvent& event);
    void deliverMouseDown(const ReaderMouseDown& event);
    void deliverClick(const ReaderClick& click);
    // The context menu for the view's own default items.
    std::vector<ReaderMenuItem> contextMenu(std::vector<ReaderMenuItem> defaultItems) const;

    // One laid out page: where it sits in content coordinates (view points at
    // the current scale, origin top-left of the content).
    struct PlacedPage {
        int index = -1;
        PdfRect frame; // x, y from the top-left; width, height in view points
    };
    // Rows of pages in content order; paged modes show one row at a time.
    std::vector<std::vector<PlacedPage>> rows() const;
    // The pages to draw now with their frames in viewport coordinates.
    std::vector<PlacedPage> visiblePages() const;
    // Scroll position (top-left of the viewport in content coordinates) and
    // its range.
    PdfPoint scrollPosition() const { return scroll_; }
    void setScrollPosition(PdfPoint position);
    PdfSize scrollRange() const;
    // Page space → viewport point, and the rectangle of a page-space rect.
    PdfPoint convertPointFromPage(PdfPoint pagePoint, int pageIndex) const;
    PdfRect convertRectFromPage(const PdfRect& pageRect, int pageIndex) const;
    // Turns to the previous or next row in paged modes (scrolls by a row in continuous).
    void goToPreviousRow();
    void goToNextRow();
    const OverlayProvider& overlayProvider() const { return overlayProvider_; }
    bool displaysPageBreaks() const { return pageBreaks_; }
    bool displaysRTL() const { return rtl_; }
    bool displaysAsBook() const { return asBook_; }
    // A character of the text in poppler's order: page, line of the page,
    // character of the line.
    struct TextPosition {
        int page = -1;
        int line = 0;
        int character = 0;
        auto operator<=>(const TextPosition&) const = default;
    };
    // The character nearest to a view point: on the page under it (else the
    // nearest page shown), the line holding it (else the nearest line), the
    // character holding it (else the nearest of that line). Nothing when that
    // page has no text.
    std::optional<TextPosition> textPositionAt(PdfPoint viewPoint) const;
    // Selects every character from one position to the other, both included,
    // in text order whichever comes first (across lines and pages).
    void selectRange(TextPosition anchor, TextPosition focus);
    // The word (a run of characters of one kind: kanji, hiragana, katakana,
    // letters and digits; any other character alone) and the line holding a
    // position, as their first and last characters.
    std::optional<std::pair<TextPosition, TextPosition>> wordAt(TextPosition position) const;
    std::optional<std::pair<TextPosition, TextPosition>> lineAt(TextPosition position) const;
    // The text lines of a page that have characters, read once per page shown there.
    const std::vector<PdfPageSource::TextLine>& linesOf(int page) const;
    // The selection's first and last characters.
    std::optional<std::pair<TextPosition, TextPosition>> selectedRange() const { return selected_; }

    // PdfPageView
    void setDocument(std::shared_ptr<const PdfPageSource> document) override;
    std::shared_ptr<const PdfPageSource> document() const override { return document_; }
    std::optional<int> currentPage() const override;
    std::optional<PdfDestination> currentDestination() const override;
    std::optional<PdfSelection> currentSelection() const override;
    void selectLines(int pageIndex, int firstLine, int lastLine) override;
    void clearSelection() override;
    PdfDisplayBox displayBox() const override { return PdfDisplayBox::cropBox; }
    void goToPage(int pageIndex) override;
    void goToDestination(const PdfDestination& destination) override;
    void layoutDocumentView() override;
    PdfSize viewportSize() const override { return viewport_; }
    PdfSize contentSize() const override;
    bool autoScales() const override { return autoScales_; }
    void setAutoScales(bool on) override;
    double scaleFactor() const override { return scale_; }
    void setScaleFactor(double scale) override;
    double scaleFactorForSizeToFit() const override;
    double minScaleFactor() const override { return minScale_; }
    double maxScaleFactor() const override { return maxScale_; }
    void setMinScaleFactor(double scale) override;
    void setMaxScaleFactor(double scale) override;
    void zoomIn() override;
    void zoomOut() override;
    Margins pageBreakMargins() const override;
    void setDisplayMode(PdfDisplayMode mode) override;
    PdfDisplayMode displayMode() const override { return mode_; }
    void setDisplaysAsBook(bool on) override;
    void setDisplayDirection(PdfDisplayDirection direction) override;
    void setDisplaysRTL(bool on) override;
    void setDisplaysPageBreaks(bool on) override;
    void setOverlayProvider(OverlayProvider provider) override;
    void redisplayOverlay(int pageIndex) override;
    std::optional<Color> backgroundColor() const override { return background_; }
    void setBackgroundColor(std::optional<Color> color) override;
    void redisplay() override;
    std::optional<int> pageForPoint(PdfPoint viewPoint, bool nearest) const override;
    PdfPoint convertPointToPage(PdfPoint viewPoint, int pageIndex) const override;
    std::optional<PdfRect> pageBounds(int pageIndex, PdfDisplayBox box) const override;
    int pageRotation(int pageIndex) const override;
    std::optional<PdfAnnotationInfo> annotationAtPoint(int pageIndex, PdfPoint pagePoint) const override;
    PdfSize boundsSize() const override { return bounds_; }
    ObserverToken observePageChanged(Observer observer) override { return pageChanged_.add(std::move(observer)); }
    ObserverToken observeScaleChanged(Observer observer) override { return scaleChanged_.add(std::move(observer)); }
    ObserverToken observeSelectionChanged(Observer observer) override {
        return selectionChanged_.add(std::move(observer));
    }

    // Zoom steps of zoomIn and zoomOut.
    static constexpr double kZoomStep = 1.25;
    // Space around each page when page breaks are shown, in view points.
    static constexpr double kPageBreakMargin = 4;

protected:
    // Called after anything that changes what is shown (scroll, scale,
    // layout, document); `contentChanged` when page content must be drawn again.
    virtual void viewChanged(bool contentChanged) { (void)contentChanged; }
    virtual void overlayChanged(int pageIndex) { (void)pageIndex; }

private:
    PdfSize displayedPageSize(int index) const; // points, rotation applied
    std::vector<std::vector<int>> rowIndexes() const;
    std::optional<int> rowOfPage(int index) const;
    int currentRow() const;
    double fitScaleNow() const;
    void applyAutoScale();
    void setScaleInternal(double scale);
    void clampScroll();
    void afterMove(std::optional<int> previousPage);
    void relayoutKeeping(std::optional<int> page);
    std::optional<PlacedPage> placedPage(int index) const;
    bool paged() const;
    int columns() const;

    Hooks hooks_;
    std::shared_ptr<const PdfPageSource> document_;
    PdfSize viewport_;
    PdfSize bounds_;
    PdfPoint scroll_;
    PdfDisplayMode mode_ = PdfDisplayMode::singlePageContinuous;
    bool asBook_ = false;
    bool rtl_ = false;
    bool pageBreaks_ = true;
    PdfDisplayDirection direction_ = PdfDisplayDirection::vertical;
    bool autoScales_ = false;
    double scale_ = 1;
    double minScale_ = 0.1;
    double maxScale_ = 8;
    int pagedRow_ = 0;            // the row shown in paged modes
    std::optional<int> requested_; // the page last gone to, when still in view
    void setSelected(std::optional<std::pair<TextPosition, TextPosition>> range);

    std::optional<std::pair<TextPosition, TextPosition>> selected_;
    struct CachedLines {
        const PdfPageSource* document = nullptr;
        int page = -1;
        std::uint64_t identity = 0;
        std::vector<PdfPageSource::TextLine> lines;
    };
    mutable std::vector<CachedLines> linesCache_; // most recently read last
    std::optional<Color> background_;
    OverlayProvider overlayProvider_;
    PdfViewObservers pageChanged_;
    PdfViewObservers scaleChanged_;
    PdfViewObservers selectionChanged_;
};

} // namespace tomelet
