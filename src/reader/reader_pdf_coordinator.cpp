/*
 * Keeps a PDF page view in step with the value its owner hands over, and reports what the user
 * does in the view through that value's callbacks. Each new value passes through one state step
 * that settles document and ink, then layout and fit, then the target page, then the marks.
 * Changes of fit, layout or size would lose the reading place, so it is taken beforehand as an
 * anchor and restored in several passes. Hooks and posted work hold the coordinator weakly and do
 * nothing once it is gone. A view has to be attached before any state reaches it.
 */
#include "reader/reader_pdf_coordinator.h"

#include "platform/core/localization.h"
#include "reader/reader_pdf_document_page_source.h"
#include "reader/reader_viewport_bridge.h"

#include <cmath>

namespace tomelet {

namespace {

// A key press or click with any of these held down is left alone: it neither turns a page nor
// toggles the chrome.
constexpr ReaderModifiers kBlockingModifiers =
    readerModifierShift | readerModifierControl | readerModifierOption | readerModifierCommand;

PdfDisplayMode displayModeOf(ReaderPDFConfiguration::PageDisplay display) {
    switch (display) {
    case ReaderPDFConfiguration::PageDisplay::singlePageContinuous: return PdfDisplayMode::singlePageContinuous;
    case ReaderPDFConfiguration::PageDisplay::twoUp: return PdfDisplayMode::twoUp;
    case ReaderPDFConfiguration::PageDisplay::singlePage: break;
    }
    return PdfDisplayMode::singlePage;
}

bool hasSelection(const PdfPageView& view) {
    auto selection = view.currentSelection();
    return selection && !selection->isEmpty();
}

// Pairs the handler with the run action; an item that must not be chosen has to lose both.
ReaderMenuItem menuItem(std::string title, std::function<void()> handler, bool checked = false) {
    ReaderMenuItem item;
    item.title = std::move(title);
    item.action = kReaderMenuRunAction;
    item.handler = std::move(handler);
    item.checked = checked;
    return item;
}

} // namespace

// The handlers capture copies of the menu or of its callbacks, so the items stay usable after the
// value passed in is gone. Callbacks that were not set are skipped when the item is chosen.
std::vector<ReaderMenuItem> readerMenuItems(const ReaderPDFContextMenu& menu) {
    std::vector<ReaderMenuItem> items;
    for (auto layout : {ReaderDisplayMode::single, ReaderDisplayMode::spread, ReaderDisplayMode::continuous}) {
        auto item = menuItem(title(layout), [menu, layout] {
            if (menu.selectLayout) menu.selectLayout(layout);
        }, menu.layout == layout);
        if (layout == ReaderDisplayMode::spread && menu.spreadUnavailableReason) {
            // Shown, but it can't be chosen: no action, the reason beneath.
            item.action.reset();
            item.handler = nullptr;
            item.subtitle = menu.spreadUnavailableReason;
        }
        items.push_back(std::move(item));
    }
    items.push_back(ReaderMenuItem::makeSeparator());
    for (auto fit : {ReaderFitMode::fitWidth, ReaderFitMode::fitPage, ReaderFitMode::actualSize}) {
        // With a custom zoom no fit is checked, because none describes the current scale; choosing
        // one still calls back.
        items.push_back(menuItem(title(fit), [menu, fit] {
            if (menu.selectFit) menu.selectFit(fit);
        }, !menu.hasCustomZoom && menu.fit == fit));
    }
    items.push_back(menuItem(localized("拡大"), [menu] {
        if (menu.zoom) menu.zoom(ReaderZoomAction::zoomIn);
    }));
    items.push_back(menuItem(localized("縮小"), [menu] {
        if (menu.zoom) menu.zoom(ReaderZoomAction::zoomOut);
    }));
    items.push_back(ReaderMenuItem::makeSeparator());
    items.push_back(menuItem(localized(menu.chromeHidden ? "読書モードを終える" : "読書モードにする"),
                             [toggle = menu.toggleReadingMode] {
                                 if (toggle) toggle();
                             }));
    items.push_back(menuItem(localized("表示設定…"), [show = menu.showSettings] {
        if (show) show();
    }));
    return items;
}

// A colour with a NaN or infinite component counts as no colour. The view is touched only when the
// result differs from what it already has.
void applyReaderBackground(const std::optional<ReaderRGB>& background, PdfPageView& view) {
    std::optional<PdfColor> wanted;
    if (background) {
        bool valid = std::isfinite(background->red) && std::isfinite(background->green) &&
                     std::isfinite(background->blue);
        if (valid) wanted = PdfColor{background->red, background->green, background->blue, 1.0};
    }
    if (view.backgroundColor() != wanted) view.setBackgroundColor(wanted);
}

// Gives each selected part as fractions of its page's box, independent of the scale. In a box that
// starts at x 10 and is 600 wide, a part at x 160 with width 300 becomes 0.25 and 0.5.
std::vector<ReaderPageMark> readerSelectionMarks(const PdfSelection& selection, const PdfPageView& view,
                                                 PdfDisplayBox box, ReaderRGB color) {
    std::vector<ReaderPageMark> marks;
    for (const auto& line : selection.lines) {
        for (const auto& part : line) {
            auto pageBox = view.pageBounds(part.pageIndex, box);
            if (!pageBox || pageBox->isEmpty()) continue;
            // Clipping to the page box keeps the fractions between 0 and 1; the emptiness test on
            // the box above rules out dividing by zero.
            PdfRect r = part.bounds.intersected(*pageBox);
            if (r.isEmpty()) continue;
            ReaderPageMark mark;
            mark.kind = ReaderPageMark::Kind::selection;
            mark.pageIndex = part.pageIndex;
            mark.rect = {(r.x - pageBox->x) / pageBox->width, (r.y - pageBox->y) / pageBox->height,
                         r.width / pageBox->width, r.height / pageBox->height};
            mark.color = color;
            mark.opacity = 0.45;
            marks.push_back(mark);
        }
    }
    return marks;
}

// Creation goes through a shared pointer because the hooks rely on weak_from_this, which yields
// nothing usable inside the constructor. Hooks are therefore installed later, on attaching.
std::shared_ptr<ReaderPDFCoordinator> ReaderPDFCoordinator::make(NativePDFView parent, MainActor& actor,
                                                                 std::chrono::milliseconds doubleClickInterval) {
    return std::shared_ptr<ReaderPDFCoordinator>(new ReaderPDFCoordinator(std::move(parent), actor, doubleClickInterval));
}

ReaderPDFCoordinator::ReaderPDFCoordinator(NativePDFView parent, MainActor& actor,
                                           std::chrono::milliseconds doubleClickInterval)
    : parent_(std::move(parent)), actor_(actor), doubleClickInterval_(doubleClickInterval) {}

ReaderPDFCoordinator::~ReaderPDFCoordinator() {
    // The observers go with their tokens; the key monitor is taken off the view.
    observers_.clear();
    if (auto* v = view()) v->hooks().keyMonitor = nullptr;
}

// Returns the same source for as long as the document stays the same. applyDocumentAndInk compares
// source pointers to tell whether the view already shows the document, so a fresh source per call
// would set the document again at each update.
std::shared_ptr<const PdfPageSource> ReaderPDFCoordinator::sourceFor(const std::shared_ptr<ReaderPDFDocument>& document) {
    if (!document) return nullptr;
    if (!source_ || source_->readerDocument() != document) {
        source_ = std::make_shared<ReaderPDFDocumentPageSource>(document);
    }
    return source_;
}

// Connects a view in a fixed order: the coordinator's own hooks, the viewport bridge, the edge
// clicks, and the state last. The coordinator's click recognizer is therefore registered ahead of
// the edge clicks' one, which is why handleClick postpones following a link.
void ReaderPDFCoordinator::attachView(PdfPageViewModel& view) {
    configureView(view);
    if (parent_.viewportBridge) parent_.viewportBridge->attach(view);
    std::weak_ptr<ReaderPDFCoordinator> weak = weak_from_this();
    edgeClicks_.attach(view.weakRef(), [weak](int direction) {
        auto self = weak.lock();
        // The user's setting decides whether edge clicks turn pages at all.
        if (self && self->parent_.edgeTapTurnsPages && self->parent_.onPageTurn) self->parent_.onPageTurn(direction);
    });
    view.hooks().clickRecognizers.push_back({
        [weak](const ReaderMouseDown& e) {
            if (auto self = weak.lock()) self->edgeClicks_.recordMouseDown(e);
        },
        [weak](const ReaderClick& c) {
            if (auto self = weak.lock()) self->edgeClicks_.handleClick(c);
        },
    });
    // Order of configuration: the bridge's hooks, then the state.
    applyState();
}

// Prepares the view without applying layout or fit, which attachView leaves to applyState. The
// view reference is stored first, since the steps below look the view up through it.
void ReaderPDFCoordinator::configureView(PdfPageViewModel& view) {
    std::weak_ptr<ReaderPDFCoordinator> weak = weak_from_this();
    viewRef_ = view.weakRef();
    view_ = &view;
    // Asks for the marks of a page when the view wants them, so the view holds no copy that could
    // go stale.
    view.setOverlayProvider([weak](int page) {
        auto self = weak.lock();
        return self ? self->marksOverlay_.drawnMarks(page) : std::vector<PdfPageView::PageMarkRect>{};
    });
    updateMarksOverlay();
    // The ink is chosen before the view receives the document, so the view never holds it with the
    // previous ink.
    if (parent_.document) {
        parent_.document->setInk(
            ReaderPageInk::make(invertsPageLightness_, parent_.pictureRegions, *parent_.document));
    }
    view.setDocument(sourceFor(parent_.document));
    view.setDisplaysPageBreaks(true);
    // These are the starting zoom limits; applyFit widens them when a fit falls outside.
    view.setMinScaleFactor(0.1);
    view.setMaxScaleFactor(8);
    view.setBackgroundColor(std::nullopt);
    // A zoom asked for before the view existed is never performed.
    appliedZoomRevision_ = parent_.zoomRevision;
    view.hooks().contextMenuProvider = [weak] {
        auto self = weak.lock();
        return self ? self->contextMenuItems() : std::vector<ReaderMenuItem>{};
    };
    view.hooks().willResize = [weak] {
        if (auto self = weak.lock()) self->viewWillResize();
    };
    view.hooks().didLayout = [weak] {
        if (auto self = weak.lock()) self->viewDidLayout();
    };
    installObservers(view);
    view.hooks().clickRecognizers.push_back({
        [weak](const ReaderMouseDown& e) {
            if (auto self = weak.lock()) self->recordMouseDown(e);
        },
        [weak](const ReaderClick& c) {
            if (auto self = weak.lock()) self->handleClick(c);
        },
    });
    // Lets the bridge ask for the custom zoom and reapply the selected fit without knowing how
    // either is worked out. Reapplying the fit also ends the custom zoom, so that is reported too.
    if (parent_.viewportBridge) {
        // The coordinator's own view is meant, whatever view is passed.
        parent_.viewportBridge->customZoomScale = [weak](PdfPageView&) -> std::optional<double> {
            auto self = weak.lock();
            return self ? self->currentCustomZoom() : std::nullopt;
        };
        parent_.viewportBridge->applySelectedFit = [weak](PdfPageView&) {
            if (auto self = weak.lock()) {
                self->applyFit();
                self->reportCustomZoom(std::nullopt);
            }
        };
    }
    edgeClicks_.isZoomedIn = [weak](PdfPageView&) {
        auto self = weak.lock();
        return self && self->currentCustomZoom().has_value();
    };
}

// The observer tokens are kept in observers_, which the destructor clears. The key monitor is a
// plain hook rather than a token, so the destructor has to take it off separately.
void ReaderPDFCoordinator::installObservers(PdfPageViewModel& view) {
    std::weak_ptr<ReaderPDFCoordinator> weak = weak_from_this();
    observers_.push_back(view.observePageChanged([weak] {
        if (auto self = weak.lock()) self->pageDidChange();
    }));
    observers_.push_back(view.observeScaleChanged([weak] {
        if (auto self = weak.lock()) self->scaleDidChange();
    }));
    observers_.push_back(view.observeSelectionChanged([weak] {
        if (auto self = weak.lock()) self->selectionDidChange();
    }));
    view.hooks().keyMonitor = [weak](const ReaderKeyEvent& event) {
        auto self = weak.lock();
        return self && self->handleKeyDown(event);
    };
}

// Takes over a new value from the owner. The lightness flag is copied before applyState because
// the ink is made from it there. The zoom comes last, so a step in or out starts from the fit just
// applied rather than being overwritten by it.
void ReaderPDFCoordinator::update(NativePDFView value) {
    parent_ = std::move(value);
    auto* v = view();
    if (v) applyReaderBackground(parent_.pdfBackground, *v);
    invertsPageLightness_ = parent_.invertsPageLightness;
    if (v) v->hooks().printSource = parent_.printSource;
    applyState();
    // A zoom is performed once per revision, so passing the same value again doesn't zoom twice.
    // The revision is recorded even when there is no view or no action, and that request is then
    // dropped.
    if (appliedZoomRevision_ != parent_.zoomRevision) {
        appliedZoomRevision_ = parent_.zoomRevision;
        if (!parent_.zoomAction || !(v = view())) return;
        switch (*parent_.zoomAction) {
        case ReaderZoomAction::zoomIn: v->zoomIn(); break;
        case ReaderZoomAction::zoomOut: v->zoomOut(); break;
        case ReaderZoomAction::fit:
            applyFit();
            reportCustomZoom(std::nullopt);
            break;
        }
    }
}

// Keeps the view's document when it is already the wanted one and only swaps the ink, redrawing if
// the ink really changed. Otherwise the ink is set first and the document handed over afterwards.
// A null document never counts as the same, so it reaches setDocument and clears the view.
void ReaderPDFCoordinator::applyDocumentAndInk(PdfPageViewModel& v, bool redisplayOnInkChange) {
    auto& document = parent_.document;
    bool same = document && source_ && source_->readerDocument() == document && v.document() == source_;
    if (same) {
        bool changed =
            document->setInk(ReaderPageInk::make(invertsPageLightness_, parent_.pictureRegions, *document));
        if (changed && redisplayOnInkChange) {
            v.redisplay();
            v.layoutDocumentView();
        }
        return;
    }
    if (document) {
        document->setInk(ReaderPageInk::make(invertsPageLightness_, parent_.pictureRegions, *document));
    }
    v.setDocument(sourceFor(document));
}

// The configuration is remembered only after a view has received it. Without a view it stays
// unset, and the next applyState still sees it as due.
void ReaderPDFCoordinator::applyConfiguration(const ReaderPDFConfiguration& configuration) {
    auto* v = view();
    if (!v) return;
    v->setDisplayMode(displayModeOf(configuration.displayMode));
    v->setDisplaysAsBook(configuration.displaysAsBook);
    v->setDisplayDirection(configuration.displayDirection == ReaderPDFConfiguration::Direction::vertical
                               ? PdfDisplayDirection::vertical
                               : PdfDisplayDirection::horizontal);
    v->setDisplaysRTL(configuration.displaysRTL);
    configuration_ = configuration;
}

// Brings the view to the owner's current value; safe to repeat, since layout and fit run only when
// something differs. The order matters: the fit needs the document and the layout, and the target
// page is compared with where the view stands after the anchor was put back.
void ReaderPDFCoordinator::applyState() {
    auto* v = view();
    if (!v) return;
    applyDocumentAndInk(*v, true);

    auto wanted = ReaderPDFConfiguration::make(parent_.displayMode, parent_.fitMode, parent_.displaysRTL);
    // The revision lets the owner ask for the same fit again, for instance to leave a custom zoom
    // while the fit mode itself is unchanged.
    bool fitDue = !appliedFit_ || *appliedFit_ != parent_.fitMode || appliedFitRevision_ != parent_.fitRevision;
    bool ran = false;
    std::optional<PdfDestination> anchor;
    // On the first configuration there is no earlier place to hold, so no anchor is taken.
    if (!configuration_) {
        applyConfiguration(wanted);
        ran = true;
    } else if (!(*configuration_ == wanted) || fitDue) {
        // Must be read before the layout changes, which may move the view. While a restore is
        // still running its goal is used instead, because the view may not have arrived there yet.
        anchor = restoringAnchor_ ? restoringAnchor_ : currentAnchor();
        if (!(*configuration_ == wanted)) applyConfiguration(wanted);
        ran = true;
    }
    if (ran) {
        appliedFit_ = parent_.fitMode;
        appliedFitRevision_ = parent_.fitRevision;
        applyFit();
        if (anchor) restoreAnchor(*anchor);
        // Applying a fit ends a custom zoom, so the owner is told there is none.
        reportCustomZoom(std::nullopt);
    }

    if (!(v = view())) return;
    auto document = v->document();
    // An index outside the document is ignored and not recorded, so it still counts as a new
    // target once a document has that page.
    if (document && parent_.targetPageIndex >= 0 && parent_.targetPageIndex < document->pageCount()) {
        const bool newTarget = appliedTargetPage_ != parent_.targetPageIndex;
        appliedTargetPage_ = parent_.targetPageIndex;
        if (v->currentPage() != parent_.targetPageIndex) {
            // A page asked for anew (a search hit, a jump) wins over the
            // place held across a resize of the same turn: the panel that
            // opens with the results must not put the old page back.
            if (newTarget && restoringAnchor_) {
                restoringAnchor_.reset();
                ++restoreGeneration_;
            }
            v->goToPage(parent_.targetPageIndex);
            // A resize under way would otherwise put the old page back when its layout finishes,
            // so its anchor is taken again from the new page.
            if (newTarget && pendingAnchor_) pendingAnchor_ = currentAnchor();
        }
    }
    updateMarksOverlay();
    if ((v = view())) v->redisplay();
}

// Gives the scale at which the selected fit holds, or none when it can't be known. A 600 × 800
// page in a 1000 × 820 viewport with margins of 10 on each side gives (1000 − 20) / 600 ≈ 1.63 by
// width, and min(1.63, 800 / 800) = 1 for the whole page. In a spread the width is shared by two
// columns: (1000 − 40) / 1200 = 0.8.
std::optional<double> ReaderPDFCoordinator::fitScale() const {
    auto* v = view();
    if (!v || !configuration_) return std::nullopt;
    if (configuration_->autoScales) return v->scaleFactorForSizeToFit();
    auto document = v->document();
    if (!document || document->pageCount() == 0) return std::nullopt;
    int page = v->currentPage().value_or(0);
    auto bounds = v->pageBounds(page, v->displayBox());
    if (!bounds) return std::nullopt;
    double pageWidth = bounds->width, pageHeight = bounds->height;
    // Page bounds are unrotated, so a page turned by 90 or 270 swaps its sides here.
    if (v->pageRotation(page) % 180 != 0) std::swap(pageWidth, pageHeight);
    PdfSize viewport = v->viewportSize();
    auto m = v->pageBreakMargins();
    if (!(pageWidth > 0) || !(pageHeight > 0) || !(viewport.width > 0) || !(viewport.height > 0)) return std::nullopt;
    double columns = parent_.displayMode == ReaderDisplayMode::spread ? 2 : 1;
    double widthScale = (viewport.width - (m.left + m.right) * columns) / (pageWidth * columns);
    switch (parent_.fitMode) {
    // In a viewport narrower than the margins the computed scale is zero or negative; the floor
    // keeps it usable.
    case ReaderFitMode::fitWidth: return std::max(widthScale, 0.05);
    case ReaderFitMode::fitPage:
        return std::max(std::min(widthScale, (viewport.height - (m.top + m.bottom)) / pageHeight), 0.05);
    case ReaderFitMode::actualSize: return 1.0;
    }
    return std::nullopt;
}

// The flag marks scale changes made here, so that scaleDidChange doesn't report them as the user's
// zoom. It has to be cleared again at the end, or later zooms by the user would go unnoticed.
void ReaderPDFCoordinator::applyFit() {
    auto* v = view();
    if (!v || !configuration_) return;
    isApplyingScale_ = true;
    if (configuration_->autoScales) {
        v->setAutoScales(true);
    } else {
        v->setAutoScales(false);
        if (auto s = fitScale()) {
            // The limits are widened before the scale is set, so they can't cut it off: a fit of
            // 0.05 lowers the minimum to 0.05, and one of 9.5 raises the maximum to 9.5.
            v->setMinScaleFactor(std::min(*s, 0.1));
            v->setMaxScaleFactor(std::max(*s, 8.0));
            v->setScaleFactor(*s);
        }
    }
    isApplyingScale_ = false;
}

// The zoom is custom only when it is more than 1% away from the fit, which absorbs rounding. With
// a fit of 1.5, a scale of 1.51 is 0.7% off and gives none, while 1.6 is returned. A view that
// scales itself never has one.
std::optional<double> ReaderPDFCoordinator::currentCustomZoom() const {
    auto* v = view();
    if (!v || v->autoScales()) return std::nullopt;
    auto fit = fitScale();
    if (!fit || !(*fit > 0)) return std::nullopt;
    double scale = v->scaleFactor();
    if (std::abs(scale - *fit) / *fit > 0.01) return scale;
    return std::nullopt;
}

// Remembers the value and tells the owner only when it changed. The remembered value is set at
// once, before the callback runs, because viewDidLayout reads it to decide whether the fit should
// follow the window.
void ReaderPDFCoordinator::reportCustomZoom(std::optional<double> value) {
    bool changed = reportedCustomScale_.has_value() != value.has_value() ||
                   (value && *reportedCustomScale_ != *value);
    if (!changed) return;
    reportedCustomScale_ = value;
    // Reported on a later turn, with the callback of this moment.
    actor_.post([callback = parent_.onCustomZoomChanged, value] {
        if (callback) callback(value);
    });
}

// Handles scale changes that applyFit didn't make.
void ReaderPDFCoordinator::scaleDidChange() {
    if (isApplyingScale_) return;
    auto* v = view();
    if (!v) return;
    // The view has switched to scaling itself although the configuration doesn't want that. The
    // chosen fit is put back on a later turn rather than from inside the view's own notification.
    if (v->autoScales() && configuration_ && !configuration_->autoScales) {
        std::weak_ptr<ReaderPDFCoordinator> weak = weak_from_this();
        actor_.post([weak] {
            if (auto self = weak.lock()) {
                self->applyFit();
                self->reportCustomZoom(std::nullopt);
            }
        });
        return;
    }
    reportCustomZoom(currentCustomZoom());
}

// Stays silent during a restore, when the view may pass through other pages on its way;
// repeatRestore reports the page once the restore ends.
void ReaderPDFCoordinator::pageDidChange() {
    if (restoringAnchor_) return;
    auto* v = view();
    if (!v || !v->document()) return;
    if (auto page = v->currentPage(); page && parent_.onPageChanged) parent_.onPageChanged(*page);
}

void ReaderPDFCoordinator::selectionDidChange() { updateMarksOverlay(); }

// Describes the reading place so that it can be found again after a change of layout. The view's
// own destination is used when it lies on the current page. When it names another page, the upper
// edge of the current page takes its place, so that a restore doesn't land on a neighbour. If the
// page's bounds are unknown, the view's destination is returned after all.
std::optional<PdfDestination> ReaderPDFCoordinator::currentAnchor() const {
    auto* v = view();
    if (!v) return std::nullopt;
    auto destination = v->currentDestination();
    auto page = v->currentPage();
    if (!page) return destination;
    if (destination && destination->pageIndex == *page) return destination;
    auto bounds = v->pageBounds(*page, v->displayBox());
    if (!bounds) return destination;
    return PdfDestination{*page, std::nullopt, bounds->maxY()};
}

// Goes to the place at once, again on a later turn and a last time after the settle time, because
// layout that is still running can move the view away. restoringAnchor_ stays set until the last
// pass and keeps page reports back meanwhile. The new generation number makes passes left over
// from an earlier restore end without effect.
void ReaderPDFCoordinator::restoreAnchor(const PdfDestination& destination) {
    restoringAnchor_ = destination;
    std::uint64_t generation = ++restoreGeneration_;
    if (auto* v = view()) {
        v->layoutDocumentView();
        v->goToDestination(destination);
    }
    std::weak_ptr<ReaderPDFCoordinator> weak = weak_from_this();
    actor_.postAfter(Duration::zero(), [weak, generation, destination] {
        if (auto self = weak.lock()) self->repeatRestore(generation, destination, false);
    });
    actor_.postAfter(kRestoreSettleTime, [weak, generation, destination] {
        if (auto self = weak.lock()) self->repeatRestore(generation, destination, true);
    });
}

// A pass moves the view only if it has left the page, so scrolling within that page is kept.
void ReaderPDFCoordinator::repeatRestore(std::uint64_t generation, const PdfDestination& destination, bool last) {
    if (restoreGeneration_ != generation) return;
    auto* v = view();
    if (!v) return;
    if (v->currentPage() != destination.pageIndex) v->goToDestination(destination);
    if (!last) return;
    restoringAnchor_.reset();
    // Page reports were held back during the restore, so the owner is told the final page here. A
    // negative index names no page, and the view's own page is reported instead.
    std::optional<int> page = destination.pageIndex >= 0 ? std::optional<int>(destination.pageIndex) : v->currentPage();
    if (page && parent_.onPageChanged) parent_.onPageChanged(*page);
}

// Notes the reading place before the size changes. An anchor already waiting is kept, so several
// size changes ahead of one layout hold the place from before the first of them.
void ReaderPDFCoordinator::viewWillResize() {
    auto* v = view();
    if (!v || !configuration_ || pendingAnchor_) return;
    PdfSize bounds = v->boundsSize();
    // A view of a pixel or less shows no meaningful place, so none is taken from it.
    if (bounds.width > 1 && bounds.height > 1) pendingAnchor_ = restoringAnchor_ ? restoringAnchor_ : currentAnchor();
}

// Completes a resize: first the fit for the new size, then the place noted in viewWillResize,
// since a later scale change could move the view off it. A layout that leaves the size unchanged
// only drops the waiting anchor.
void ReaderPDFCoordinator::viewDidLayout() {
    auto* v = view();
    if (!v) return;
    PdfSize size = v->viewportSize();
    if (size.width > 1 && size.height > 1 && size != lastLayoutSize_) {
        lastLayoutSize_ = size;
        // A zoom of the user's survives; otherwise the fit follows the window.
        if (!reportedCustomScale_) applyFit();
        if (pendingAnchor_) restoreAnchor(*pendingAnchor_);
    }
    pendingAnchor_.reset();
}

// The selection is added as marks of its own only while lightness is inverted. This runs on every
// selection change as well as with each new state, so the overlay always starts from the owner's
// reading marks and never piles up old selections.
void ReaderPDFCoordinator::updateMarksOverlay() {
    auto* v = view();
    std::vector<ReaderPageMark> marks = parent_.readingMarks;
    if (v && invertsPageLightness_ && v->document()) {
        if (auto selection = v->currentSelection()) {
            auto extra = readerSelectionMarks(*selection, *v, v->displayBox(), parent_.selectionColor);
            marks.insert(marks.end(), extra.begin(), extra.end());
        }
    }
    marksOverlay_.update(marks, v);
}

std::vector<ReaderMenuItem> ReaderPDFCoordinator::contextMenuItems() const {
    if (!parent_.contextMenu) return {};
    return readerMenuItems(*parent_.contextMenu);
}

// Returns true when the key was taken as a page turn and false to let it pass on. Keys typed into
// a text field, meant for another window or held with a modifier are not taken.
bool ReaderPDFCoordinator::handleKeyDown(const ReaderKeyEvent& event) {
    auto* v = view();
    if (!v || !event.inViewWindow || !parent_.arrowKeysTurnPages || event.textInputHasFocus) return false;
    if (event.modifiers & kBlockingModifiers) return false;
    int direction = event.key == ReaderKeyEvent::Key::leftArrow    ? -1
                    : event.key == ReaderKeyEvent::Key::rightArrow ? 1
                                                                   : 0;
    if (direction == 0) return false;
    // The arrows go back and forward whatever the binding direction.
    if (parent_.onPageTurn) parent_.onPageTurn(direction);
    return true;
}

// Notes whether text was selected at the moment of the press. The press itself may clear the
// selection, and handleClick could then no longer tell that the click was meant to deselect.
void ReaderPDFCoordinator::recordMouseDown(const ReaderMouseDown& event) {
    if (!event.primaryButton) return;
    auto* v = view();
    mouseDownHadSelection_ = v && hasSelection(*v);
    mouseDownClickCount_ = event.clickCount;
}

// Decides whether a click is a lone one that should toggle the chrome. The toggle waits for the
// double-click interval, and a further click cancels it. With an interval of 500 ms, clicks at 0
// and 300 ms toggle nothing: the second cancels the first and returns early because only 300 ms
// have passed. A third at 600 ms is again too close to the one before.
void ReaderPDFCoordinator::handleClick(const ReaderClick& click) {
    TimePoint now = actor_.clock().now();
    std::optional<Duration> sinceLast;
    if (lastClickAt_) sinceLast = now - *lastClickAt_;
    // Recorded for every click, even one ignored further down, so the gap is always measured from
    // the click directly before.
    lastClickAt_ = now;
    if (pendingClick_) {
        actor_.cancel(*pendingClick_);
        pendingClick_.reset();
    }
    if (sinceLast && *sinceLast < doubleClickInterval_) return;
    auto* v = view();
    if (!v) return;
    if (mouseDownClickCount_ != 1 || (click.modifiers & kBlockingModifiers)) return;
    // Neither a click that clears a selection nor one that leaves text selected should toggle the
    // chrome.
    if (mouseDownHadSelection_ || hasSelection(*v)) return;
    if (readerClickHitsLink(*v, click.location, true)) {
        // A link is followed and turns nothing; the chrome stays as it is.
        // Followed after this click has been handled everywhere: the edge
        // clicks must still find the link where the click was.
        if (auto page = v->pageForPoint(click.location, false)) {
            if (auto link = v->annotationAtPoint(*page, v->convertPointToPage(click.location, *page))) {
                std::weak_ptr<ReaderPDFCoordinator> weak = weak_from_this();
                actor_.post([weak, link = *link] {
                    auto self = weak.lock();
                    if (self && self->parent_.onFollowLink) self->parent_.onFollowLink(link);
                });
            }
        }
        return;
    }
    double width = v->boundsSize().width;
    // Clicks in the edge zones belong to the edge click navigator and must not toggle the chrome
    // as well.
    if (width > 0 && ReaderEdgeClickNavigator::edgeOf(click.location.x, width) != 0) return;
    std::weak_ptr<ReaderPDFCoordinator> weak = weak_from_this();
    pendingClick_ = actor_.postAfter(doubleClickInterval_, [weak] {
        if (auto self = weak.lock()) self->firePendingClick();
    });
}

// Checks the selection once more, since text may have been selected during the wait.
void ReaderPDFCoordinator::firePendingClick() {
    pendingClick_.reset();
    auto* v = view();
    if (v && hasSelection(*v)) return;
    if (parent_.onToggleChrome) parent_.onToggleChrome();
}

} // namespace tomelet
