/*
 * Keeps a reading window in step with one store: the store holds the reading state, and its change
 * signals lead to render(), which copies that state into the page view, the inspector, the bars
 * and the page buttons. User actions go the other way: they write to the store, and the screen
 * follows through the signals. The constructor makes the store first, then the widgets, the theme
 * and the mounted aids, and subscribes last, because the handlers touch what was built before. The
 * book is opened on the first show; show, hide and window events tell the store whether the reader
 * is visible and active.
 */
#include "ui/reader/reader_view.h"
#include "ui/reader/reader_navigation_controls.h"

#include "library/figure_description_queue.h"
#include "model/processing_queue_item.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "reader/reader_display_preference_store.h"
#include "reader/reader_shortcut.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_announcer.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/mpris_now_playing.h"
#include "ui/reader/reader_display_settings_panel.h"
#include "ui/reader/reader_overlay_host.h"
#include "ui/reader/reader_page_bar_widget_layout.h"
#include "ui/reader/reader_page_turn_button.h"
#include "ui/reader/reader_pdf_bridge.h"
#include "ui/reader/reader_pdf_view.h"
#include "ui/reader/reader_position_overlay.h"
#include "ui/reader/reader_ruler_stepper.h"
#include "ui/reader/reader_speech_bar.h"
#include "ui/reader/reader_speech_toolbar_button.h"
#include "ui/reader/reader_theme_widgets.h"
#include "ui/reader/reader_window_search.h"

#include <QAction>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QSplitter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// The Japanese text is itself the lookup key, so changing a literal passed here also changes which
// translation is found.
QString ql(std::string_view japanese) { return qs(localized(japanese)); }
// The display keys of a shortcut of the window's table.
QString keysOf(const char* shortcut) { return qs(ReaderShortcut::withId(shortcut).displayKeys()); }

// A container whose children are stacked top to bottom without margins.
QWidget* makeSlot(QWidget* parent, const char* identifier) {
    // replaceInSlot() adds content through the container's layout, so a slot must have one from
    // the start.
    auto* slot = new QWidget(parent);
    slot->setObjectName(identifier);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

} // namespace

// Chooses the layout the book opens in, then makes its store. The layout saved for the book
// applies unless the environment variable names a display mode exactly; such an override holds for
// this store and turns its saving of preferences off, so a forced mode does not replace the
// reader's own choice.
std::shared_ptr<NativeReaderStore> ReaderView::makeStore(const Book& book, std::optional<std::int64_t> page,
                                                         std::optional<std::string> query, SearchScope scope,
                                                         const ReaderViewServices& services) {
    auto preferenceStore = services.store.displayPreferenceStore ? services.store.displayPreferenceStore
                                                                 : ReaderDisplayPreferenceStore::shared();
    const auto stored = preferenceStore->load(book.id);
    // Only the layout can be overridden; the stored fit is handed to the store either way.
    auto layout = stored.layout;
    bool persists = true;
    // Matched exactly: another spelling is no override, and saving stays on.
    if (auto raw = services.environment.get(kDisplayModeVariable)) {
        if (auto mode = readerDisplayModeFromRawValue(*raw)) {
            layout = *mode;
            persists = false;
        }
    }
    // Works on a copy, so the caller's services stay as they were, and puts the resolved
    // preference store into it: what was read above and what is saved later then go through the
    // same one.
    auto storeServices = services.store;
    storeServices.displayPreferenceStore = preferenceStore;
    auto store = NativeReaderStore::create(book, page, std::move(query), scope, layout, stored.fit, storeServices);
    store->persistsDisplayPreferences = persists;
    store->observeRulerPreferences();
    return store;
}

// Members are initialised in the order the class declares them, not in the order written here.
// book_ copies the argument before displayedBook_ moves it away, and settings_, appearance_ and
// notifications_ read services_, so those declarations must keep this order.
ReaderView::ReaderView(Book book, ReaderViewCallbacks callbacks, std::optional<ReaderWindowRequest> request,
                       ReaderViewServices services, QWidget* parent)
    : QWidget(parent),
      book_(book),
      displayedBook_(std::move(book)),
      callbacks_(std::move(callbacks)),
      services_(std::move(services)),
      settings_(services_.settings ? services_.settings : Settings::shared()),
      appearance_(services_.appearance ? *services_.appearance : Appearance::shared()),
      notifications_(services_.notifications ? *services_.notifications : NotificationCenter::shared()) {
    setObjectName("reader-view");
    // Without a request the store gets no page and no query, and searches in every scope.
    store_ = makeStore(book_, request ? request->pageNumber : std::nullopt, request ? request->query : std::nullopt,
                       request ? request->searchScope : SearchScope::all, services_);
    // The store was just made from this request, so its id counts as handled:
    // setNavigationRequest() with the same id does nothing.
    if (request) navigationRequestId_ = request->id;
    // Starting values for the handlers in observeStore(), which compare against them and act only
    // on a real difference.
    lastChromeHidden_ = store_->chromeHidden.get();
    lastQuery_ = store_->query.get();
    lastScope_ = store_->searchScope.get();
    lastMode_ = store_->searchMode.get();

    announcer_ = std::make_unique<ReaderAnnouncer>(this);
    // The toolbar comes before the column, since buildColumn() puts it into the outer layout.
    buildToolbar();
    buildColumn();

    escapeShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escapeShortcut_->setObjectName("reader-end-reading-mode");
    escapeShortcut_->setContext(Qt::WindowShortcut);
    connect(escapeShortcut_, &QShortcut::activated, this, [this] {
        // Writing the store is enough: its signal shows the controls again, removes the hint and
        // makes the announcement.
        if (store_->chromeHidden.get()) store_->chromeHidden = false;
    });
    // The zoom key of the table binds "+" (Ctrl+Shift+= on most layouts);
    // Ctrl+= zooms in as well, without a control of its own.
    zoomShortcut_ = new QShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Equal), this);
    zoomShortcut_->setObjectName("reader-hidden-zoom-in");
    zoomShortcut_->setContext(Qt::WindowShortcut);
    connect(zoomShortcut_, &QShortcut::activated, this, [this] {
        // Two presses in a row leave zoomAction at the same value; the raised revision is what
        // tells the second press from the first.
        store_->zoomAction = ReaderZoomAction::zoomIn;
        store_->zoomRevision = store_->zoomRevision.get() + 1;
    });

    // Needed before the reading aids are mounted: setting an overlay there already calls render(),
    // and renderPdfView() reads theme_ once there is a document.
    theme_ = std::make_unique<ReaderThemeBinding>(settings_, appearance_, this);
    theme_->onChange = [this] { applyTheme(); };
    mountReadingAids();
    // Toolbar entries, the page bar's content, the sheets and the error alert.
    auto* navigation = ReaderNavigationControls::mount(*this);
    // The toolbar's search button opens the search bar, and the page-grid
    // buttons join the toolbar and the page indicator.
    if (auto* search = ReaderWindowSearch::of(*this)) {
        // A search block set in place of the bar keeps the plain behaviour.
        navigation->showSearchBar = [this, search, plain = navigation->showSearchBar] {
            // plain is a copy of the handler that stood here before, taken before the assignment
            // replaces it, so the fallback calls the earlier handler and not this one.
            showsWindowSearchBar() ? search->showSearchBar() : plain();
        };
        navigation->focusSearchField = [this, search, plain = navigation->focusSearchField] {
            showsWindowSearchBar() ? search->showSearchBar() : plain();
        };
        navigation->setPageGridToolbarButton(search->makePageGridButton(false));
        navigation->setPageGridBarButton(search->makePageGridButton(true));
    }
    // Subscribed after the mounting, as the handlers render widgets that must exist by then; state
    // changed in the meantime is picked up by the render at the end.
    observeStore();
    observeCommandState();
    observeNotifications();
    setWindowTitle(qs(displayedBook_.title));
    applyTheme();
    render();
}

ReaderView::~ReaderView() {
    // Gone before the store they follow.
    delete ReaderNavigationControls::of(*this);
    // The handlers capture this and call render(), so they go while the members they use still
    // exist.
    connections_.clear();
}

// The view posts its work to the actor the store was given, and to the shared one when the
// services name none.
MainActor& ReaderView::actor() const {
    return services_.store.actor ? *services_.store.actor : MainActor::shared();
}

void ReaderView::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("reader-toolbar");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(18, 18));
    // One text serves as both the tooltip and the accessible help; the placeholder takes the
    // shortcut's display keys from the shortcut table.
    const QString help = qs(localizedFormat("操作を隠して紙面だけにします（%@）",
                                            {ReaderShortcut::withId("reading-mode").displayKeys()}));
    // Added straight to the toolbar and not recorded in toolbarEntries_. Entries are inserted
    // before another entry or appended, so they all come after this button.
    readingModeAction_ = toolbar_->addAction(readerIcon("book"), ql("読書モード"));
    readingModeAction_->setObjectName("reader-reading-mode-action");
    readingModeAction_->setToolTip(help);
    connect(readingModeAction_, &QAction::triggered, this, [this] { toggleChrome(); });
    if (auto* button = toolbar_->widgetForAction(readingModeAction_)) {
        setAccessibility(button, "reader-reading-mode-button", ql("読書モード"), ql("紙面の中央をクリックするか、escキーで戻ります"),
                         help);
    }
}

// Fills the overlay places and the toolbar with the parts that work on the store. Runs after
// buildColumn() and after theme_ is set, because placing the trailing overlay renders.
void ReaderView::mountReadingAids() {
    // The media keys and the desktop's now-playing display reach whichever
    // window reads aloud; one player on the process-wide coordinator serves
    // them all, made with the first window that speaks through it (a window
    // given a coordinator of its own speaks without it).
    if (!services_.store.speechCoordinator) MprisNowPlaying::installOnSharedCoordinator(actor());

    // The closures live in widgets, so they hold the store weakly and do nothing once it is gone.
    std::weak_ptr<NativeReaderStore> weak = store_;
    auto toggleSpeech = [weak] {
        if (auto store = weak.lock()) store->toggleSpeech();
    };
    speechButton_ = new ReaderSpeechToolbarButton(store_->speech(), toggleSpeech, keysOf("toggle-speech"));
    addToolbarEntry(7, speechButton_);
    // The rate is the one the settings panel writes.
    speechBar_ = new ReaderSpeechBar(store_->speech(), store_->displayPreferenceStore()->defaults(),
                                     [weak]() -> std::int64_t {
                                         auto store = weak.lock();
                                         // With the store gone the bar is told there are no pages.
                                         return store ? store->logicalPageCount() : 0;
                                     },
                                     toggleSpeech);
    setTopOverlay(speechBar_);
    rulerStepper_ = new ReaderRulerStepper(*store_);
    setTrailingOverlay(rulerStepper_);
    // The other device's offer, the slider's preview and the way back over
    // jumps, with the toolbar's back and forward buttons.
    ReaderPositionOverlay::mount(*this);

    // The in-book search and the page grid.
    ReaderWindowSearch::mount(*this);

    // The maker is kept and runs from renderInspector() each time the panel is opened, so the
    // panel takes the book's binding side as it is at that moment.
    setInspectorContent(ReaderInspectorPanel::displaySettings, [this]() -> QWidget* {
        return new ReaderDisplaySettingsPanel(*store_, displayedBook_.bindsOnRight(), appearance_, actor(),
                                              {keysOf("reading-mode"), keysOf("ruler-next-line"),
                                               keysOf("ruler-previous-line")});
    });
}

ReaderSpeechToolbarButton* ReaderView::speechButton() const { return speechButton_; }
ReaderSpeechBar* ReaderView::speechBar() const { return speechBar_; }
ReaderRulerStepper* ReaderView::rulerStepper() const { return rulerStepper_; }

// Entry numbers set the order and may have gaps. The action goes before the first action of the
// next higher number, or to the end if there is none, so equal numbers stay in the order they were
// added. With 2 and 7 present, a new 3 lands before 7, and a second 7 goes after the first.
// Numbers below 1 count as 1.
void ReaderView::addToolbarEntry(int entry, QAction* action) {
    entry = std::max(entry, 1);
    QAction* before = nullptr;
    auto next = toolbarEntries_.upper_bound(entry);
    if (next != toolbarEntries_.end() && !next->second.empty()) before = next->second.front();
    toolbar_->insertAction(before, action);
    toolbarEntries_[entry].push_back(action);
    // The button the toolbar makes answers to the action's identifier.
    if (auto* button = toolbar_->widgetForAction(action); button && !action->objectName().isEmpty()) {
        button->setObjectName(action->objectName());
    }
}

// Same placing as for an action. What is recorded is the action that insertWidget() returns, since
// the toolbar takes an action, not a widget, as the place to insert before.
void ReaderView::addToolbarEntry(int entry, QWidget* widget) {
    entry = std::max(entry, 1);
    QAction* before = nullptr;
    auto next = toolbarEntries_.upper_bound(entry);
    if (next != toolbarEntries_.end() && !next->second.empty()) before = next->second.front();
    toolbarEntries_[entry].push_back(toolbar_->insertWidget(before, widget));
}

void ReaderView::setInspectorContent(ReaderInspectorPanel panel, std::function<QWidget*()> make) {
    // An earlier maker for the same panel is replaced.
    inspectorContents_[panel] = std::move(make);
    // Shown again from the new maker when its panel is open now.
    if (shownPanel_ == panel) shownPanel_.reset();
    // With shownPanel_ cleared above, renderInspector() no longer takes the open panel for current
    // and calls the new maker.
    render();
}

// Runs the callback at once when the page view exists. Otherwise it waits in pageViewMounts_ until
// the task that renderPdfView() posts after making the view. A call between the making and that
// task runs at once, ahead of those waiting, so callbacks must not rely on their order.
void ReaderView::whenPageViewExists(std::function<void(ReaderPdfView&)> mounted) {
    if (pdfView_) {
        mounted(*pdfView_);
        return;
    }
    pageViewMounts_.push_back(std::move(mounted));
}

// Brings the inspector in line with the store's chosen panel, building content only when the panel
// differs from the one shown. It runs inside render(), so the render() call in replaceInSlot()
// merely asks for another pass.
void ReaderView::renderInspector() {
    auto panel = store_->inspectorPanel.get();
    // The search results show only while there are hits; the choice stays.
    if (panel == ReaderInspectorPanel::searchResults && store_->hits.get().empty()) panel.reset();
    // Keeps the panel's widget, and whatever state it holds, through the many renders that do not
    // change the panel.
    if (panel && panel == shownPanel_) return;
    auto made = panel ? inspectorContents_.find(*panel) : inspectorContents_.end();
    if (made != inspectorContents_.end() && made->second) {
        // Recorded so that the extra pass replaceInSlot() asks for returns early above and does
        // not build the panel a second time.
        shownPanel_ = panel;
        replaceInSlot(inspectorHost_, inspector_, made->second());
    } else if (shownPanel_) {
        // Another panel or none: what the makers put there goes.
        shownPanel_.reset();
        // Reached only when a maker's panel was showing. Content set through setInspector() leaves
        // shownPanel_ empty, so it stays when no panel is chosen.
        replaceInSlot(inspectorHost_, inspector_, nullptr);
    }
}

// Builds the fixed frame: the toolbar on top, below it a splitter with the reading column on the
// left and the inspector on the right. The column stacks the search block, the reading area, the
// search hit bar and the page bar. Parts without content start hidden, and renderChrome() decides
// later what shows.
void ReaderView::buildColumn() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(toolbar_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    outer->addLayout(row, 1);

    // The inspector is the right pane of a splitter: 260 to 440 points, 320 at first.
    inspectorSplitter_ = new QSplitter(Qt::Horizontal, this);
    inspectorSplitter_->setObjectName("reader-inspector-splitter");
    inspectorSplitter_->setHandleWidth(1);
    row->addWidget(inspectorSplitter_, 1);
    auto* column = new QWidget(inspectorSplitter_);
    column->setObjectName("reader-reading-column");
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    inspectorSplitter_->addWidget(column);
    inspectorHost_ = makeSlot(inspectorSplitter_, "reader-inspector-slot");
    inspectorHost_->setMinimumWidth(260);
    inspectorHost_->setMaximumWidth(440);
    inspectorHost_->hide();
    inspectorSplitter_->addWidget(inspectorHost_);
    // When the window changes width the reading column takes the difference and the inspector
    // keeps its own.
    inspectorSplitter_->setStretchFactor(0, 1);
    inspectorSplitter_->setStretchFactor(1, 0);
    inspectorSplitter_->setCollapsible(0, false);
    // Lets the inspector be dragged shut in spite of its minimum width; the column can not be.
    inspectorSplitter_->setCollapsible(1, true);
    // splitterMoved comes from moving the handle, not from setSizes(), so renderChrome() giving
    // the inspector its width does not end up here. Clearing the choice in the store renders
    // again, which removes the panel and hides its slot.
    connect(inspectorSplitter_, &QSplitter::splitterMoved, this, [this] {
        // Dragged shut: no panel is open any more.
        if (inspector_ && inspectorSplitter_->sizes().value(1) == 0) store_->inspectorPanel = std::nullopt;
    });

    searchBlock_ = makeSlot(column, "reader-search-block");
    searchBlock_->hide();
    stack->addWidget(searchBlock_);

    area_ = new ReaderOverlayHost(column);
    area_->setObjectName("reader-reading-area");
    // eventFilter() passes this area's new width to the store on every resize.
    area_->installEventFilter(this);
    // The only stretched item of the column: it takes the height the bars leave, and grows when
    // they hide.
    stack->addWidget(area_, 1);
    backdrop_ = new ReaderPageBackdrop;
    area_->setWidget(ReaderOverlayHost::Slot::backdrop, backdrop_);

    // Shows one of three pages: loading, error or the page view. The page view is added by
    // renderPdfView() once there is a document.
    contentStack_ = new QStackedWidget;
    contentStack_->setObjectName("reader-content");
    area_->setWidget(ReaderOverlayHost::Slot::content, contentStack_);

    loading_ = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading_);
    loadingLayout->setSpacing(14);
    loadingLayout->addStretch(1);
    auto* progress = new QProgressBar(loading_);
    progress->setRange(0, 0); // indeterminate
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    loadingLayout->addWidget(progress, 0, Qt::AlignHCenter);
    loadingMessage_ = new QLabel(loading_);
    loadingMessage_->setAlignment(Qt::AlignCenter);
    loadingMessage_->setWordWrap(true);
    loadingMessage_->setForegroundRole(QPalette::PlaceholderText);
    loadingLayout->addWidget(loadingMessage_);
    loadingLayout->addStretch(1);
    setAccessibility(loading_, "native-reader-loading");
    contentStack_->addWidget(loading_);

    error_ = new QWidget;
    auto* errorLayout = new QVBoxLayout(error_);
    errorLayout->setSpacing(10);
    errorLayout->addStretch(1);
    auto* symbol = new QLabel(error_);
    symbol->setPixmap(readerIcon("exclamationmark.triangle").pixmap(48, 48));
    symbol->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(symbol);
    auto* errorTitle = new QLabel(ql("本を開けませんでした"), error_);
    QFont titleFont = errorTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    errorTitle->setFont(titleFont);
    errorTitle->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorTitle);
    errorDescription_ = new QLabel(error_);
    errorDescription_->setObjectName("native-reader-error-description");
    errorDescription_->setAlignment(Qt::AlignCenter);
    errorDescription_->setWordWrap(true);
    errorDescription_->setForegroundRole(QPalette::PlaceholderText);
    errorLayout->addWidget(errorDescription_);
    errorLayout->addStretch(1);
    setAccessibility(error_, "native-reader-error", ql("本を開けませんでした"));
    contentStack_->addWidget(error_);
    // Nothing is open yet, so the loading page stands until renderContent() knows more.
    contentStack_->setCurrentWidget(loading_);

    hint_ = new QLabel(ql("紙面の中央をクリックするか、escキーで操作を表示します"));
    hint_->setObjectName("reader-chrome-hint");
    hint_->setAlignment(Qt::AlignCenter);
    // Clicks where the hint lies reach the page; the announcement speaks instead of it.
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint_->setAccessibleName(QString());
    // The colours are palette roles and not fixed values, so the light and dark themes share this
    // one sheet.
    hint_->setStyleSheet("QLabel { background-color: palette(window); color: palette(window-text);"
                         " border: 1px solid palette(mid); border-radius: 15px; padding: 8px 14px; }");
    area_->setWidget(ReaderOverlayHost::Slot::hint, hint_);
    hint_->hide();

    searchHitBar_ = new QWidget(column);
    searchHitBar_->setObjectName("reader-search-hit-bar");
    auto* hitLayout = new QHBoxLayout(searchHitBar_);
    hitLayout->setContentsMargins(14, 9, 14, 9);
    hitLayout->setSpacing(12);
    hitLayout->setAlignment(Qt::AlignCenter);
    // The fill is the Window colour of the bar's own palette, which applyTheme() sets to a faint
    // highlight.
    searchHitBar_->setAutoFillBackground(true);
    searchHitBar_->hide();
    stack->addWidget(searchHitBar_);

    pageBar_ = new QWidget(column);
    pageBar_->setObjectName("reader-page-bar");
    pageBar_->setAutoFillBackground(true);
    auto* barLayout = new QVBoxLayout(pageBar_);
    barLayout->setContentsMargins(16, 8, 16, 8);
    barLayout->setSpacing(4);
    auto* controls = new QWidget(pageBar_);
    controls->setObjectName("reader-page-bar-controls");
    pageBarLayout_ = new ReaderPageBarWidgetLayout(controls);
    barLayout->addWidget(controls);
    stack->addWidget(pageBar_);

    // A step counts in reading order: +1 is the next page in a left-bound and in a right-bound
    // book alike.
    auto turn = [this](std::int64_t step) { turnPage(step); };
    // These steps are starting values; renderPageTurns() sets them again for the book's binding.
    leadingTurn_ = new ReaderPageTurnButton(-1, turn, controls);
    trailingTurn_ = new ReaderPageTurnButton(+1, turn, controls);
    // Kept for the life of the page bar: setPageIndicator() goes back to it when given no widget.
    defaultIndicator_ = new QLabel(controls);
    defaultIndicator_->setObjectName("native-reader-page-indicator");
    defaultIndicator_->setAlignment(Qt::AlignCenter);
    defaultIndicator_->setMinimumWidth(78);
    pageIndicator_ = defaultIndicator_;
    pageSlider_ = new QWidget(controls);
    pageSlider_->setObjectName("reader-page-slider-slot");
    rebuildPageBarRow();
}

// Lays the row out anew in the order leading button, indicator, slider, trailing button. Deleting
// what takeAt() returns frees the layout's item, not the widget in it, so the widgets can be added
// again.
void ReaderView::rebuildPageBarRow() {
    while (pageBarLayout_->count() > 0) delete pageBarLayout_->takeAt(0);
    for (QWidget* child : {static_cast<QWidget*>(leadingTurn_), pageIndicator_.data(), pageSlider_.data(),
                           static_cast<QWidget*>(trailingTurn_)}) {
        // An empty widget fills the gap of a missing part, so the row keeps four items and the
        // trailing button stays the fourth.
        if (!child) child = new QWidget(pageBarLayout_->parentWidget());
        pageBarLayout_->addWidget(child);
    }
    pageBarLayout_->invalidate();
}

// Most store signals need nothing but a render. The others do something first: a load error is
// kept for the error page, hidden controls bring the announcement and the hint, and changes to the
// search clear its results or run it again.
void ReaderView::observeStore() {
    auto& s = *store_;
    auto watch = [this](Signal<>& changed) { connections_.push_back(changed.connect([this] { render(); })); };
    for (Signal<>* changed :
         {&s.document.changed, &s.isLoading.changed, &s.statusMessage.changed, &s.currentPage.changed,
          &s.targetPageIndex.changed, &s.annotationRevision.changed, &s.displayMode.changed, &s.zoomAction.changed,
          &s.zoomRevision.changed, &s.fitMode.changed, &s.fitRevision.changed, &s.readingMarks.changed,
          &s.pictureRegions.changed, &s.inspectorPanel.changed, &s.searchBarVisible.changed, &s.hits.changed,
          &s.customZoomScale.changed, &s.canvasWidth.changed, &s.preferredDisplayMode.changed}) {
        watch(*changed);
    }
    connections_.push_back(s.errorMessage.changed.connect([this] {
        // A failure while no document is shown is what the error state describes.
        if (!store_->document.get() && store_->errorMessage.get() && loadFinished_) loadFailure_ = store_->errorMessage.get();
        render();
    }));
    connections_.push_back(s.chromeHidden.changed.connect([this] {
        const bool hidden = store_->chromeHidden.get();
        // Announces and shows the hint only when the value really flipped, not whenever the signal
        // fires.
        if (hidden != lastChromeHidden_) {
            lastChromeHidden_ = hidden;
            chromeHiddenChanged(hidden);
        }
        render();
    }));
    // New text alone starts no search here; the store is only asked to drop the old search once
    // the query is empty.
    connections_.push_back(s.query.changed.connect([this] {
        if (store_->query.get() == lastQuery_) return;
        lastQuery_ = store_->query.get();
        store_->resetSearchIfQueryEmpty();
    }));
    // A changed scope or mode runs the same query again from the current page; a query of nothing
    // but blanks is left alone.
    auto searchAgain = [this] {
        if (!text::isBlank(store_->query.get())) store_->search(store_->currentPage.get());
    };
    connections_.push_back(s.searchScope.changed.connect([this, searchAgain] {
        if (store_->searchScope.get() == lastScope_) return;
        lastScope_ = store_->searchScope.get();
        searchAgain();
    }));
    connections_.push_back(s.searchMode.changed.connect([this, searchAgain] {
        if (store_->searchMode.get() == lastMode_) return;
        lastMode_ = store_->searchMode.get();
        searchAgain();
    }));
}

void ReaderView::observeNotifications() {
    connections_.push_back(notifications_.subscribe(
        FigureDescriptionQueue::kDidChangeNotification, [this](const NotificationCenter::Payload& payload) {
            // The pointer form of any_cast gives null for a payload of another type, so such a
            // notification is ignored, as is one about another book.
            const auto* id = std::any_cast<std::string>(&payload);
            if (!id || *id != displayedBook_.id) return;
            // Not tied to the window: the store finishes it even after a close.
            store_->syncFigureQueueStatus();
        }));
    connections_.push_back(notifications_.subscribe(
        kBibliographicMetadataDidChangeNotification, [this](const NotificationCenter::Payload& payload) {
            // Here the payload is the whole updated book, which replaces the displayed one.
            const auto* updated = std::any_cast<Book>(&payload);
            if (!updated || updated->id != displayedBook_.id) return;
            bookDidChange(*updated);
        }));
}

// Takes over new details of the open book. displayedBook_ changes first, because the title and the
// render read it, the latter for the binding side. Listeners and the owner's callback hear of it
// after the window is up to date.
void ReaderView::bookDidChange(const Book& book) {
    displayedBook_ = book;
    store_->replaceBook(book);
    setWindowTitle(qs(displayedBook_.title));
    render();
    bookChanged.emit();
    if (callbacks_.didUpdateBook) callbacks_.didUpdateBook(book);
}

// An edited book takes the same way as one announced by a notification.
void ReaderView::saveEditedBook(const Book& book) { bookDidChange(book); }

// Copies the store's state to the screen. Its steps can set off signals that call it again; such a
// nested call only sets renderAgain_ and returns, and the running call then does another pass. At
// most four passes run, so parts that keep changing each other can not loop forever; a request
// raised in the fourth waits for the next render().
void ReaderView::render() {
    if (rendering_) {
        renderAgain_ = true;
        return;
    }
    rendering_ = true;
    // The page view may report back while it is updated; a few passes settle it.
    for (int pass = 0; pass < 4; ++pass) {
        // Cleared before the steps, so only a request raised during this pass leads to another
        // one.
        renderAgain_ = false;
        renderContent();
        // Before renderChrome(), which shows or hides the inspector's slot by whether it has
        // content.
        renderInspector();
        renderChrome();
        renderPageTurns();
        if (!renderAgain_) break;
    }
    rendering_ = false;
}

QString ReaderView::errorText() const {
    if (loadFailure_) return qs(*loadFailure_);
    return ql("不明なエラー");
}

QWidget* ReaderView::currentContent() const { return contentStack_->currentWidget(); }

// A document wins over everything else, so an error that comes while a book is shown does not
// replace its pages.
void ReaderView::renderContent() {
    if (store_->document.get()) {
        renderPdfView();
        contentStack_->setCurrentWidget(pdfView_);
        return;
    }
    // loadFinished_ covers the time before the load begins: isLoading may still be false then, and
    // without this check the error page would show for a book not yet tried.
    if (store_->isLoading.get() || !loadFinished_) {
        loadingMessage_->setText(qs(store_->statusMessage.get()));
        contentStack_->setCurrentWidget(loading_);
        return;
    }
    errorDescription_->setText(errorText());
    contentStack_->setCurrentWidget(error_);
}

// A destination inside the book goes first. One with a negative page index counts as none, and the
// link's address is tried instead.
void ReaderView::followLink(const PdfAnnotationInfo& link) {
    if (link.destination && link.destination->pageIndex >= 0) {
        store_->followDocumentLink(link.destination->pageIndex);
        // The point on the page, once the store's page is shown.
        if (pdfView_ && (link.destination->x || link.destination->y)) pdfView_->goToDestination(*link.destination);
        return;
    }
    if (!link.url) return;
    // The address comes from the book: only the web and mail open, in the
    // desktop's handler; any other scheme (javascript:, file:, …) opens nothing.
    const QUrl url(QString::fromStdString(*link.url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Strict parsing makes a malformed address invalid, and it is dropped here together with other
    // schemes.
    if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "mailto")) return;
    if (scheme != "mailto" && url.host().isEmpty()) return;
    // A handler given in the services takes the place of the desktop's.
    if (services_.openURL) services_.openURL(url);
    else QDesktopServices::openUrl(url);
}

// Gathers everything the page view needs into one value and hands it to the coordinator. The view
// and its coordinator are made on the first call and kept; later calls only update them, so this
// can run on every render.
void ReaderView::renderPdfView() {
    auto& s = *store_;
    NativePDFView value;
    value.document = s.document.get();
    value.targetPageIndex = static_cast<int>(s.targetPageIndex.get());
    value.annotationRevision = s.annotationRevision.get();
    value.displaysRTL = displayedBook_.bindsOnRight();
    value.displayMode = s.displayMode.get();
    value.zoomAction = s.zoomAction.get();
    value.zoomRevision = s.zoomRevision.get();
    // The callbacks stay with the page view's side, so they hold the store and this view weakly
    // and do nothing when either is gone.
    std::weak_ptr<NativeReaderStore> weak = store_;
    QPointer<ReaderView> self(this);
    value.onPageChanged = [weak](int index) {
        if (auto store = weak.lock()) store->pdfViewDidChangePage(index);
    };
    // Arrow keys and edge clicks turn by the page's direction: reversed in a
    // book bound on the right.
    value.onPageTurn = [self](int step) {
        // In a right-bound book the right arrow's step +1 becomes -1 and goes back a page, as that
        // side holds the earlier pages.
        if (self) self->turnPage(self->displayedBook_.bindsOnRight() ? -step : step);
    };
    value.fitMode = s.fitMode.get();
    value.fitRevision = s.fitRevision.get();
    // Edge clicks turn pages unless the setting was stored as false.
    value.edgeTapTurnsPages = settings_->boolean(kEdgeTapTurnsPagesKey).value_or(true);
    value.onToggleChrome = [self] {
        if (self) self->toggleChrome();
    };
    value.onFollowLink = [self](const PdfAnnotationInfo& link) {
        if (self) self->followLink(link);
    };
    value.onCustomZoomChanged = [weak](std::optional<double> scale) {
        auto store = weak.lock();
        // A reported scale equal to the stored one is not written again. Each write renders and
        // updates the page view, which may report once more, so this comparison ends the circle.
        if (store && store->customZoomScale.get() != scale) store->customZoomScale = scale;
    };
    value.contextMenu = pdfContextMenu();
    value.printSource = s.pdfTextSource();
    // Off while the page grid is the open panel, so an arrow key does not turn the page then.
    value.arrowKeysTurnPages = s.inspectorPanel.get() != ReaderInspectorPanel::pageGrid;
    value.viewportBridge = s.positionSession().viewport;
    value.readingMarks = s.readingMarks.get();
    for (const auto& [index, regions] : s.displayedPictureRegions()) value.pictureRegions[static_cast<int>(index)] = regions;
    value.selectionColor = readerSelectionColor(*this);

    if (!pdfView_) {
        coordinator_ = makeReaderPDFCoordinator(value, actor());
        pdfView_ = makeReaderPdfView(coordinator_, services_.renderWorkers, contentStack_);
        setAccessibility(pdfView_, "native-reader-pdf");
        // The list is built on each call, so the titles match the moment: whether the controls are
        // hidden and whether speech is playing.
        pdfView_->accessibilityActions = [self] {
            std::vector<ReaderPdfView::AccessibilityAction> actions;
            if (!self) return actions;
            ReaderView* view = self;
            const bool hidden = view->store_->chromeHidden.get();
            actions.push_back({ql(hidden ? "操作を表示" : "操作を隠す"), [self] {
                                   if (self) self->toggleChrome();
                               }});
            // Not mirrored: "next" goes forward in every binding.
            actions.push_back({ql("次のページ"), [self] {
                                   if (self) self->turnPage(+1);
                               }});
            actions.push_back({ql("前のページ"), [self] {
                                   if (self) self->turnPage(-1);
                               }});
            const bool playing = view->store_->speech().state.get() == ReaderSpeechController::State::playing;
            actions.push_back({ql(playing ? "読み上げを一時停止" : "今のページから読み上げる"), [self] {
                                   if (self) self->store_->toggleSpeech();
                               }});
            return actions;
        };
        contentStack_->addWidget(pdfView_);
        // After this pass: the mounted pieces may read the view as it stands.
        QPointer<ReaderPdfView> created(pdfView_);
        actor().post([self, created] {
            if (!self || !created) return;
            // Taken out of the member before the loop, so the list being walked is not the one
            // that whenPageViewExists() adds to.
            auto mounts = std::move(self->pageViewMounts_);
            self->pageViewMounts_.clear();
            for (auto& mounted : mounts) mounted(*created);
        });
    }
    // Must come before update(): it writes the inversion flag into value, which is moved away in
    // the next line.
    applyReaderPageAppearance(theme_->pageAppearance(), value, *pdfView_);
    coordinator_->update(std::move(value));
}

// Shows or hides the parts around the page. Reading mode hides the toolbar, the search parts, the
// page bar and the bottom and trailing overlays; the inspector does not follow it and shows
// whenever it has content.
void ReaderView::renderChrome() {
    auto& s = *store_;
    const bool hidden = s.chromeHidden.get();
    toolbar_->setVisible(!hidden);
    // Escape is bound only in reading mode; at other times the key stays free for whatever has the
    // focus.
    escapeShortcut_->setEnabled(hidden);
    // Needs all three: content in the slot, the search bar switched on and the controls shown.
    searchBlock_->setVisible(searchBlockContent_ && s.searchBarVisible.get() && !hidden);
    searchHitBar_->setVisible(searchHitBarContent_ && !s.hits.get().empty() && !hidden);
    pageBar_->setVisible(!hidden);
    if (bottomOverlay_) bottomOverlay_->setVisible(!hidden);
    if (trailingOverlay_) trailingOverlay_->setVisible(!hidden);
    const bool showsInspector = inspector_ != nullptr;
    // The width is set only when the slot goes from hidden to shown, so one dragged by the user
    // survives later renders. isVisibleTo() ignores whether the window itself is on screen, so a
    // hidden window does not count as a closed inspector.
    if (showsInspector && !inspectorHost_->isVisibleTo(this)) {
        inspectorHost_->setVisible(true);
        const int total = inspectorSplitter_->width();
        // A splitter 1200 wide gives 880 to the column and 320 to the inspector; below 320 the
        // column's share is 0 instead of negative.
        inspectorSplitter_->setSizes({std::max(0, total - 320), 320});
    } else if (!showsInspector) {
        inspectorHost_->setVisible(false);
    }
}

// The buttons keep their places and swap their steps: in a right-bound book the left one gets +1
// and the right one -1.
void ReaderView::renderPageTurns() {
    auto& s = *store_;
    const bool rtl = displayedBook_.bindsOnRight();
    // The left end goes forward in a book bound on the right.
    leadingTurn_->setStep(rtl ? +1 : -1);
    trailingTurn_->setStep(rtl ? -1 : +1);
    for (auto* button : {leadingTurn_, trailingTurn_}) {
        // Reads the step back from the button, so setStep() has to come first.
        button->apply(readerPageTurnButton(button->step(), rtl, s.currentPage.get(), s.logicalPageCount(),
                                           s.displayMode.get()));
    }
    // Written even while another indicator stands in its place, so its text is current when
    // setPageIndicator() brings it back.
    defaultIndicator_->setText(
        qs(readerPageIndicatorText(s.indicatedPage(), s.logicalPageCount(), s.displayMode.get())));
}

// Runs at the start, on every theme change, and when the view is shown in a window it has not
// themed yet. The palette is applied first, because the icon and the hit bar below take their
// colours from palette().
void ReaderView::applyTheme() {
    applyReaderTheme(this, theme_->themeRaw(), appearance_);
    // showEvent() compares this with the window it finds and applies the theme again when the view
    // has moved to another one.
    themedWindow_ = window();
    backdrop_->setColor(theme_->backdrop());
    readingModeAction_->setIcon(readerIcon("book", palette().color(QPalette::ButtonText)));
    QPalette bar = palette();
    QColor accent = bar.color(QPalette::Highlight);
    // The highlight at 8 percent opacity tints the hit bar. The bar has a palette of its own, so
    // it must be set again with every theme.
    accent.setAlphaF(0.08f);
    QPalette hits = bar;
    hits.setColor(QPalette::Window, accent);
    searchHitBar_->setPalette(hits);
    // Carries the new background, tint and inversion on to the page view.
    render();
}

// Takes a step in reading order; callers who think in left and right convert it first. The target
// depends on the display mode as well as on the current page and the page count.
void ReaderView::turnPage(std::int64_t step) {
    auto& s = *store_;
    s.goToPage(readerTurnTarget(s.currentPage.get(), s.logicalPageCount(), s.displayMode.get(), step));
}

// Only flips the store's value; its signal brings the announcement, the hint and the render.
void ReaderView::toggleChrome() { store_->chromeHidden = !store_->chromeHidden.get(); }

bool ReaderView::escapeEndsReadingMode() const { return escapeShortcut_->isEnabled(); }

// Called once per flip. Hiding the controls fades the hint in and starts a timer that fades it
// out; showing them removes the hint at once.
void ReaderView::chromeHiddenChanged(bool hidden) {
    announcer_->announce(ql(hidden ? "操作を隠しました" : "操作を表示しました"));
    if (!hidden) {
        setHintVisible(false, false, 0);
        return;
    }
    const bool animated = !appearance_.reducesMotion();
    setHintVisible(true, animated, 0.2);
    // Never cancelled: an earlier timer may end a later hint early, which is harmless.
    QPointer<ReaderView> self(this);
    // The desktop's motion setting is read again when the timer fires, as it may have changed
    // since.
    actor().postAfter(kHintDuration, [self] {
        if (self) self->setHintVisible(false, !self->appearance_.reducesMotion(), 0.3);
    });
}

// Shows or hides the hint, with a fade if asked. hintVisible_ holds the latest wish, and the end
// of a fade checks it before hiding the label.
void ReaderView::setHintVisible(bool visible, bool animated, double seconds) {
    hintVisible_ = visible;
    // stop() does not emit finished(), so a fade-out cut short here does not hide the label that
    // is about to show.
    if (hintAnimation_) hintAnimation_->stop();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(hint_->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(hint_);
        hint_->setGraphicsEffect(effect);
    }
    if (!animated) {
        // An earlier fade may have left the opacity below 1, and the label would show faint or not
        // at all.
        effect->setOpacity(1);
        hint_->setVisible(visible);
        return;
    }
    auto* animation = new QPropertyAnimation(effect, "opacity", hint_);
    animation->setDuration(int(seconds * 1000));
    // A fade-out starts from the opacity reached so far: cut in at 0.6 it goes from 0.6 to 0,
    // without a jump to full strength.
    animation->setStartValue(visible ? 0.0 : effect->opacity());
    animation->setEndValue(visible ? 1.0 : 0.0);
    animation->setEasingCurve(visible ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    // Shown before the fade begins, while on the way out the label stays until the fade has ended.
    if (visible) hint_->show();
    QPointer<QLabel> hint(hint_);
    connect(animation, &QPropertyAnimation::finished, hint_, [this, hint, visible] {
        if (hint && !visible && !hintVisible_) hint->hide();
    });
    hintAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Applies each request once, known by its id. The same id again does nothing, so the reader is not
// pulled back to a page already left. No request clears the remembered id, after which the same
// one would be applied anew.
void ReaderView::setNavigationRequest(std::optional<ReaderWindowRequest> request) {
    std::optional<std::string> id = request ? std::optional(request->id) : std::nullopt;
    if (id == navigationRequestId_) return;
    navigationRequestId_ = id;
    if (request) store_->applyNavigationRequest(*request);
}

// The store hears of it only when the first sheet opens or the last one closes: with one open, a
// second changes nothing for it. The signals go out on each real change. The enum's value is the
// index into sheets_, so a new sheet needs a place there.
void ReaderView::setShowingSheet(Sheet sheet, bool showing) {
    const bool before = isPresentingSheet();
    const bool changed = sheets_[static_cast<int>(sheet)] != showing;
    sheets_[static_cast<int>(sheet)] = showing;
    if (before != isPresentingSheet()) updateReaderVisibility();
    if (changed) {
        sheetChanged.emit(sheet, showing);
        commandsChanged.emit();
    }
}

bool ReaderView::isShowingSheet(Sheet sheet) const { return sheets_[static_cast<int>(sheet)]; }

bool ReaderView::isPresentingSheet() const {
    for (bool showing : sheets_) {
        if (showing) return true;
    }
    return false;
}

// A hidden or minimised window is in the background; a visible one is active or inactive by
// whether it has the focus of the desktop.
ReaderView::ScenePhase ReaderView::scenePhase() const {
    const QWidget* w = window();
    if (!w->isVisible() || w->isMinimized()) return ScenePhase::background;
    return w->isActiveWindow() ? ScenePhase::active : ScenePhase::inactive;
}

// An open sheet counts as the reader not being visible. lastPhase_ is noted here so that the event
// handlers can skip events that leave the phase as it was.
void ReaderView::updateReaderVisibility() {
    lastPhase_ = scenePhase();
    store_->updateReaderVisibility(readerViewVisible_ && !isPresentingSheet(), lastPhase_ == ScenePhase::active);
}

// Runs on every show, but loads once. After a finished load it only brings the figure queue's
// status up to date; while a load is running it just renews the token.
void ReaderView::startLoad() {
    // The store opens its book once; a later show only restarts what follows the open.
    auto token = std::make_shared<bool>(true);
    // hideEvent() sets the current token to false, and a later show puts a new one in its place.
    // The load's end looks at the member, so a window closed and shown again during the load still
    // gets its follow-up.
    loadToken_ = token;
    if (loadFinished_) {
        store_->syncFigureQueueStatus();
        return;
    }
    if (loadStarted_) return;
    loadStarted_ = true;
    std::weak_ptr<NativeReaderStore> weak = store_;
    QPointer<ReaderView> self(this);
    store_->load([weak, self] {
        auto store = weak.lock();
        if (!store || !self) return;
        // Set before render(), which would otherwise keep the loading page up.
        self->loadFinished_ = true;
        if (!store->document.get()) self->loadFailure_ = store->errorMessage.get();
        self->render();
        // The follow-up belongs to the window on screen: none after it closed.
        if (self->loadToken_ && *self->loadToken_) store->syncFigureQueueStatus();
    });
}

// Moves the event filter to the window the view stands in now, and takes it off the former one. A
// view that is its own window needs no filter, as event() sees the same events.
void ReaderView::watchWindow() {
    QWidget* w = window();
    if (w == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    if (w != this) w->installEventFilter(this);
}

void ReaderView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placed in a window since the theme was last applied: the window takes it.
    if (window() != themedWindow_) applyTheme();
    watchWindow();
    // A spontaneous show comes from the window system, such as restoring a minimised window;
    // readerViewVisible_ was not cleared then, so there is nothing to set.
    if (!event->spontaneous()) readerViewVisible_ = true;
    updateReaderVisibility();
    // After the visibility is reported, so the store knows the reader is on screen before the load
    // starts.
    startLoad();
}

void ReaderView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising hides the window spontaneously: the scene goes to the
    // background but the reader stays open.
    if (event->spontaneous()) {
        updateReaderVisibility();
        return;
    }
    // A hide from the program itself ends the reading: the store is told first, then speech stops
    // and the token keeps a running load from starting its follow-up.
    readerViewVisible_ = false;
    updateReaderVisibility();
    store_->stopSpeech();
    if (loadToken_) *loadToken_ = false;
}

// Watches the reading area for its width and the surrounding window for its phase. It passes the
// base class's answer on and so blocks no event.
bool ReaderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) {
        store_->updateCanvasWidth(area_->width());
    } else if (watched == watchedWindow_.data()) {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
            // One change of window often brings several of these events; the comparison lets only
            // the first that alters the phase through.
            if (scenePhase() != lastPhase_) updateReaderVisibility();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ReaderView::event(QEvent* event) {
    // A top-level reader view is its own window.
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
        if (window() == this && scenePhase() != lastPhase_) updateReaderVisibility();
        break;
    default: break;
    }
    return QWidget::event(event);
}

// Swaps a slot's content and takes charge of it: the former widget is hidden at once but deleted
// later from the event loop, so the call may come from one of that widget's own handlers. Passing
// the widget already there does nothing; null empties the slot. The render at the end updates the
// slot's visibility.
void ReaderView::replaceInSlot(QWidget* container, QPointer<QWidget>& current, QWidget* widget) {
    if (current == widget) return;
    if (current) {
        current->hide();
        current->deleteLater();
    }
    current = widget;
    if (widget) container->layout()->addWidget(widget);
    render();
}

void ReaderView::setSearchBlock(QWidget* widget) { replaceInSlot(searchBlock_, searchBlockContent_, widget); }
void ReaderView::setSearchHitBar(QWidget* widget) { replaceInSlot(searchHitBar_, searchHitBarContent_, widget); }
void ReaderView::setInspector(QWidget* widget) {
    // Set from outside, the content is no panel's any more.
    shownPanel_.reset();
    replaceInSlot(inspectorHost_, inspector_, widget);
}

// Puts another indicator in the page bar; null brings the built-in one back. A replaced indicator
// is deleted, except the built-in one, which is just hidden to be used again.
void ReaderView::setPageIndicator(QWidget* widget) {
    if (pageIndicator_ && pageIndicator_ != widget) {
        pageIndicator_->hide();
        if (pageIndicator_ != defaultIndicator_) pageIndicator_->deleteLater();
    }
    pageIndicator_ = widget ? widget : defaultIndicator_;
    pageIndicator_->setParent(pageBarLayout_->parentWidget());
    // Needed because setParent() hides a widget, and because the built-in one was hidden when it
    // was replaced.
    pageIndicator_->show();
    rebuildPageBarRow();
}

// The former slider is deleted. With null the pointer stays empty, and rebuildPageBarRow() puts a
// blank widget in that place.
void ReaderView::setPageSlider(QWidget* widget) {
    if (pageSlider_ && pageSlider_ != widget) {
        pageSlider_->hide();
        pageSlider_->deleteLater();
    }
    pageSlider_ = widget;
    if (widget) {
        widget->setParent(pageBarLayout_->parentWidget());
        widget->show();
    }
    rebuildPageBarRow();
}

void ReaderView::setAnnotationLayer(QWidget* widget) { area_->setWidget(ReaderOverlayHost::Slot::annotationLayer, widget); }

void ReaderView::setBottomOverlay(QWidget* widget) {
    area_->setWidget(ReaderOverlayHost::Slot::bottom, widget);
    // Kept, unlike the top overlay and the annotation layer, because renderChrome() hides it in
    // reading mode.
    bottomOverlay_ = widget;
    render();
}

void ReaderView::setTopOverlay(QWidget* widget) { area_->setWidget(ReaderOverlayHost::Slot::top, widget); }

void ReaderView::setTrailingOverlay(QWidget* widget) {
    area_->setWidget(ReaderOverlayHost::Slot::trailing, widget);
    // Kept for renderChrome() as well; the render below gives a new overlay the right visibility
    // even when it is set during reading mode.
    trailingOverlay_ = widget;
    render();
}

} // namespace tomelet
