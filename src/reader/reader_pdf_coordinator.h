// The bridge between the reader's published state and its page view. The
// window builds a `NativePDFView` value on every render; the coordinator,
// made once per window, applies each request of that value once (a new
// counter), keeps the reading place through resizes and layout changes, and
// reports page changes, page turns, chrome toggles and custom zoom back
// through the value's callbacks. Main actor only; every deferred step goes
// through the main actor's timers, and every callback it hands out holds the
// coordinator and the view weakly.
#pragma once

#include "model/normalized_rect.h"
#include "platform/core/main_actor.h"
#include "reader/pdf_page_view_model.h"
#include "reader/reader_display_mode.h"
#include "reader/reader_edge_click_navigator.h"
#include "reader/reader_marks_overlay.h"
#include "reader/reader_menu_model.h"
#include "reader/reader_page_mark.h"
#include "reader/reader_pdf_document.h"
#include "reader/reader_rgb.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

class ReaderViewportBridge;
class ReaderPDFDocumentPageSource;

// What the view's context menu offers, built by the window on every render.
struct ReaderPDFContextMenu {
    ReaderDisplayMode layout = ReaderDisplayMode::single;
    // Why the spread layout can't be chosen now; none when it can.
    std::optional<std::string> spreadUnavailableReason;
    ReaderFitMode fit = ReaderFitMode::fitPage;
    // The view is zoomed away from its fit, so no fit is current.
    bool hasCustomZoom = false;
    // Reading mode: the window's toolbars and panels are hidden.
    bool chromeHidden = false;
    std::function<void(ReaderDisplayMode)> selectLayout;
    std::function<void(ReaderFitMode)> selectFit;
    std::function<void(ReaderZoomAction)> zoom;
    std::function<void()> toggleReadingMode;
    std::function<void()> showSettings;
};

// The reader's ten items, built afresh for each menu.
std::vector<ReaderMenuItem> readerMenuItems(const ReaderPDFContextMenu& menu);

// The view's background: the opaque colour, or clear for none; set only
// when it differs from the view's.
void applyReaderBackground(const std::optional<ReaderRGB>& background, PdfPageView& view);

// Marks standing in for the selection highlight while pages are inverted:
// one per line and page, the line's bounds within the page box, as fractions
// of that box; lines outside the box give none.
std::vector<ReaderPageMark> readerSelectionMarks(const PdfSelection& selection, const PdfPageView& view,
                                                 PdfDisplayBox box, ReaderRGB color);

// The value the window builds on every render.
struct NativePDFView {
    std::shared_ptr<ReaderPDFDocument> document;
    int targetPageIndex = 0;
    std::int64_t annotationRevision = 0;
    bool displaysRTL = false;
    ReaderDisplayMode displayMode = ReaderDisplayMode::single;
    std::optional<ReaderZoomAction> zoomAction;
    std::int64_t zoomRevision = 0;
    std::function<void(int)> onPageChanged;
    std::function<void(int)> onPageTurn;
    ReaderFitMode fitMode = ReaderFitMode::fitPage;
    std::int64_t fitRevision = 0;
    // The user's edge-click setting: off, edge clicks turn no page.
    bool edgeTapTurnsPages = true;
    std::function<void()> onToggleChrome;
    // A plain click on a link of the book: follow it.
    std::function<void(const PdfAnnotationInfo&)> onFollowLink;
    std::function<void(std::optional<double>)> onCustomZoomChanged;
    std::optional<ReaderPDFContextMenu> contextMenu;
    std::optional<ReaderPDFTextSource> printSource;
    bool arrowKeysTurnPages = true;
    std::shared_ptr<ReaderViewportBridge> viewportBridge;
    std::vector<ReaderPageMark> readingMarks;
    // Picture regions by page index, kept in their colours on inverted pages.
    std::map<int, std::vector<NormalizedRect>> pictureRegions;

    // From the window's environment.
    bool invertsPageLightness = false;
    std::optional<ReaderRGB> pdfBackground;
    // The selection colour, for the selection marks on inverted pages.
    ReaderRGB selectionColor{0.0, 122.0 / 255.0, 1.0};
};

class ReaderPDFCoordinator : public std::enable_shared_from_this<ReaderPDFCoordinator> {
public:
    // `doubleClickInterval`: the desktop's; a click waits that long before it
    // toggles the chrome.
    static std::shared_ptr<ReaderPDFCoordinator> make(NativePDFView parent, MainActor& actor,
                                                      std::chrono::milliseconds doubleClickInterval);
    ~ReaderPDFCoordinator();
    ReaderPDFCoordinator(const ReaderPDFCoordinator&) = delete;
    ReaderPDFCoordinator& operator=(const ReaderPDFCoordinator&) = delete;

    // Takes a freshly made view: configures it, attaches the viewport bridge
    // and the edge-click navigator, and applies the state once.
    void attachView(PdfPageViewModel& view);
    // A new value for the existing view.
    void update(NativePDFView value);

    // Pieces the bridge is built from, open to tests.
    std::optional<double> fitScale() const;
    void applyFit();
    std::optional<double> currentCustomZoom() const;
    void reportCustomZoom(std::optional<double> value);
    std::optional<PdfDestination> currentAnchor() const;
    void restoreAnchor(const PdfDestination& destination);
    std::vector<ReaderMenuItem> contextMenuItems() const;
    bool handleKeyDown(const ReaderKeyEvent& event);
    void recordMouseDown(const ReaderMouseDown& event);
    void handleClick(const ReaderClick& click);

    const NativePDFView& parent() const { return parent_; }
    const std::optional<ReaderPDFConfiguration>& configuration() const { return configuration_; }
    const std::optional<double>& reportedCustomScale() const { return reportedCustomScale_; }
    bool isRestoring() const { return restoringAnchor_.has_value(); }
    const ReaderMarksOverlay& marksOverlay() const { return marksOverlay_; }
    ReaderEdgeClickNavigator& edgeClicks() { return edgeClicks_; }

    // How long restoring the reading place keeps repeating itself.
    static constexpr std::chrono::milliseconds kRestoreSettleTime{500};

private:
    ReaderPDFCoordinator(NativePDFView parent, MainActor& actor, std::chrono::milliseconds doubleClickInterval);
    PdfPageViewModel* view() const { return viewRef_.get() ? view_ : nullptr; }
    void configureView(PdfPageViewModel& view);
    void installObservers(PdfPageViewModel& view);
    void applyState();
    void applyDocumentAndInk(PdfPageViewModel& view, bool redisplayOnInkChange);
    void applyConfiguration(const ReaderPDFConfiguration& configuration);
    void pageDidChange();
    void scaleDidChange();
    void selectionDidChange();
    void repeatRestore(std::uint64_t generation, const PdfDestination& destination, bool last);
    void viewWillResize();
    void viewDidLayout();
    void updateMarksOverlay();
    void firePendingClick();
    std::shared_ptr<const PdfPageSource> sourceFor(const std::shared_ptr<ReaderPDFDocument>& document);

    NativePDFView parent_;
    MainActor& actor_;
    std::chrono::milliseconds doubleClickInterval_;
    PdfPageViewRef viewRef_;
    PdfPageViewModel* view_ = nullptr;
    std::shared_ptr<ReaderPDFDocumentPageSource> source_;
    std::optional<ReaderPDFConfiguration> configuration_;
    std::optional<ReaderFitMode> appliedFit_;
    std::int64_t appliedFitRevision_ = 0;
    bool isApplyingScale_ = false;
    std::optional<PdfDestination> pendingAnchor_;
    // The store's page last applied, to tell a new target from the same one.
    int appliedTargetPage_ = -1;
    std::optional<PdfDestination> restoringAnchor_;
    std::uint64_t restoreGeneration_ = 0;
    PdfSize lastLayoutSize_;
    std::optional<double> reportedCustomScale_;
    std::vector<PdfPageView::ObserverToken> observers_;
    ReaderMarksOverlay marksOverlay_;
    bool invertsPageLightness_ = false;
    std::int64_t appliedZoomRevision_ = 0;
    ReaderEdgeClickNavigator edgeClicks_;
    std::optional<TimePoint> lastClickAt_;
    bool mouseDownHadSelection_ = false;
    int mouseDownClickCount_ = 1;
    std::optional<TimerId> pendingClick_;
};

} // namespace tomelet
