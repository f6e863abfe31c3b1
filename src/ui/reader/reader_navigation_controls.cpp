/*
 * Connects a reader view's toolbar, page bar and sheets to the reader's store. Actions and
 * controls write to the store or ask the view for a sheet; the store's change signals lead back to
 * refresh, which redraws the toolbar and page bar and updates open sheets. Dialogs are opened in
 * sheetChanged, the handler of the view's sheet signal, and sheets_ remembers the open one of each
 * kind. makeSheet gives a dialog its starting data and callbacks, and later changes reach it
 * through refreshSheets. Jumps from the contents and figure sheets pass through jump, which
 * records the way back.
 */
#include "ui/reader/reader_navigation_controls.h"

#include "platform/core/localization.h"
#include "reader/reader_display_mode.h"
#include "reader/reader_progress_text.h"
#include "reader/reader_shortcut.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/book_contents_view.h"
#include "ui/reader/reader_error_alert.h"
#include "ui/reader/reader_go_to_page_view.h"
#include "ui/reader/reader_page_bar_controls.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString ql(std::string_view japanese) { return qs(localized(japanese)); }

constexpr const char* kObjectName = "reader-navigation-controls";

// The enum value is the sheet's slot in sheets_.
int index(ReaderView::Sheet sheet) { return static_cast<int>(sheet); }

} // namespace

// A second call for the same view returns the first controls, so signals and buttons aren't
// doubled. The new object is a child of the view, which deletes it.
ReaderNavigationControls* ReaderNavigationControls::mount(ReaderView& view) {
    if (auto* mounted = of(view)) return mounted;
    return new ReaderNavigationControls(view);
}

ReaderNavigationControls* ReaderNavigationControls::of(const ReaderView& view) {
    for (QObject* child : view.children()) {
        if (auto* controls = dynamic_cast<ReaderNavigationControls*>(child)) return controls;
    }
    return nullptr;
}

ReaderNavigationControls::ReaderNavigationControls(ReaderView& view)
    : QObject(&view), view_(view), store_(view.store()) {
    setObjectName(kObjectName);
    showSearchBar = [this] {
        store_.searchBarVisible = true;
        // The bar exists once the view has rendered it; its field takes focus then.
        QTimer::singleShot(0, this, [this] {
            if (focusSearchField) focusSearchField();
        });
    };
    focusSearchField = [this] {
        if (!view_.searchBlock()) return;
        if (auto* field = view_.searchBlock()->findChild<QLineEdit*>()) field->setFocus(Qt::OtherFocusReason);
    };
    buildToolbar();
    buildPageBar();
    alert_ = new ReaderErrorAlert(view.sharedStore(), &view);

    auto& s = store_;
    // One action may fire several of these signals; refresh then simply runs again, since it
    // derives what it shows from the store's present state.
    for (Signal<>* changed :
         {&s.document.changed, &s.currentPage.changed, &s.displayMode.changed, &s.readingPosition.changed,
          &s.doclingStructure.changed, &s.figures.changed, &s.pageLabels.changed, &s.readingPaceSamples.changed,
          &s.inspectorPanel.changed, &s.isLoading.changed, &s.isGeneratingFigureDescriptions.changed}) {
        connections_.push_back(changed->connect([this] { refresh(); }));
    }
    connections_.push_back(view.sheetChanged.connect(
        [this](ReaderView::Sheet sheet, bool showing) { sheetChanged(sheet, showing); }));
    connections_.push_back(view.bookChanged.connect([this] { refresh(); }));
    // The signals report later changes; this draws the state the store already has.
    refresh();
}

ReaderNavigationControls::~ReaderNavigationControls() {
    // Cut first, so none of these signals can call refresh while the sheets are being taken down.
    connections_.clear();
    // The sheets and the alert call back into these controls and the store.
    for (auto& sheet : sheets_) delete sheet.data();
    delete alert_;
}

// ---- toolbar

void ReaderNavigationControls::buildToolbar() {
    // Returns the action together with its translated hint, since the hint belongs on the toolbar
    // button, which isn't there until add has run. A null hint becomes an empty text.
    auto make = [this](const char* symbol, std::string_view title, const char* identifier, const char* hint,
                       const QString& help = {}) {
        auto* action = new QAction(readerIcon(symbol), ql(title), this);
        action->setObjectName(identifier);
        if (!help.isEmpty()) action->setToolTip(help);
        return std::pair{action, QString::fromUtf8(hint ? localized(hint).c_str() : "")};
    };
    auto add = [this](int entry, std::pair<QAction*, QString> made) {
        view_.addToolbarEntry(entry, made.first);
        // The toolbar makes its button when the action is added, so the accessibility data can't
        // be set earlier; widgetForAction may return null.
        if (auto* button = view_.toolbar()->widgetForAction(made.first)) {
            setAccessibility(button, made.first->objectName(), made.first->text(), made.second,
                             made.first->toolTip());
        }
        return made.first;
    };
    search_ = add(2, make("magnifyingglass", "本の中を検索", "reader-search-toggle", "本の中の語句を探します"));
    connect(search_, &QAction::triggered, this, [this] { toggleSearch(); });

    const QString contentsHelp =
        ql("目次（") + qs(ReaderShortcut::withId("contents").displayKeys()) + ql("）");
    contents_ = add(4, make("list.bullet.indent", "目次", "book-contents-button", "章と節の一覧を開きます", contentsHelp));
    connect(contents_, &QAction::triggered, this, [this] { view_.setShowingSheet(ReaderView::Sheet::contents, true); });

    figures_ = add(5, make("rectangle.grid.2x2", "図表", "book-figures-button", nullptr));
    connect(figures_, &QAction::triggered, this, [this] { view_.setShowingSheet(ReaderView::Sheet::figures, true); });

    structure_ = add(6, make("square.3.layers.3d", "文書構成", "book-structure-button", nullptr));
    connect(structure_, &QAction::triggered, this,
            [this] { view_.setShowingSheet(ReaderView::Sheet::structureInspector, true); });

    displaySettings_ = add(9, make("textformat.size", "表示設定", "reader-display-settings-button",
                                   "ページの並べ方、表示サイズ、テーマ、リーディングルーラー、読み上げを変えます"));
    connect(displaySettings_, &QAction::triggered, this,
            [this] { store_.setShowingDisplaySettings(!store_.isShowingDisplaySettings()); });

    metadata_ = add(10, make("info.circle", "書誌情報", "book-metadata-button", nullptr));
    connect(metadata_, &QAction::triggered, this, [this] { view_.setShowingSheet(ReaderView::Sheet::metadata, true); });
}

void ReaderNavigationControls::setPageGridToolbarButton(QWidget* button) {
    if (gridToolbarButton_ && gridToolbarButton_ != button) gridToolbarButton_->deleteLater();
    gridToolbarButton_ = button;
    if (button) view_.toolbar()->insertWidget(figures_, button);
}

void ReaderNavigationControls::setPageGridBarButton(QWidget* button) { indicator_->setGridButton(button); }

// An open bar isn't closed: a second call moves the focus to its field.
void ReaderNavigationControls::toggleSearch() {
    if (store_.searchBarVisible.get()) {
        if (focusSearchField) focusSearchField();
    } else if (showSearchBar) {
        showSearchBar();
    }
}

void ReaderNavigationControls::refreshToolbar() {
    const auto& structure = store_.doclingStructure.get();
    // A missing structure and a structure without sections both hide the action.
    contents_->setVisible(structure && !structure->sections.empty());
    const auto count = static_cast<std::int64_t>(store_.figures.get().size());
    // 12 figures give "図表 12", none gives plain "図表".
    figures_->setText(count > 0 ? qs(localizedFormat("図表 %lld", {count})) : ql("図表"));
    figures_->setEnabled(store_.document.get() != nullptr);
    // Drawn in the view's colours as they are when drawn, so a change of theme shows at once.
    const bool overlay = store_.structureOverlayEnabled;
    structure_->setIcon(readerIcon("square.3.layers.3d", &view_, overlay ? QPalette::Highlight : QPalette::ButtonText));
    structure_->setProperty("tinted", overlay);
    for (auto [action, symbol] : {std::pair{search_, "magnifyingglass"}, std::pair{contents_, "list.bullet.indent"},
                                  std::pair{figures_, "rectangle.grid.2x2"}, std::pair{displaySettings_, "textformat.size"},
                                  std::pair{metadata_, "info.circle"}}) {
        action->setIcon(readerIcon(symbol, &view_, QPalette::ButtonText));
    }
    // add gave the button a fixed accessible name, which doesn't follow setText; without this line
    // the old figure count would still be read out.
    if (auto* button = view_.toolbar()->widgetForAction(figures_)) button->setAccessibleName(figures_->text());
}

// ---- page bar

void ReaderNavigationControls::buildPageBar() {
    indicator_ = new ReaderPageIndicator();
    indicator_->onClick = [this] {
        if (!store_.document.get()) return;
        // A second click closes the panel: with the grid open the value becomes nullopt, otherwise
        // pageGrid, which also takes the place of another chosen panel.
        store_.inspectorPanel = store_.isPageGridOpen() ? std::nullopt
                                                        : std::optional(ReaderInspectorPanel::pageGrid);
    };
    view_.setPageIndicator(indicator_);

    slider_ = new ReaderPageSlider();
    // A scrub runs in this order: the flag is raised, pages follow as the slider moves, and
    // endPageSliderScrub finishes it.
    slider_->onScrubBegan = [this] { store_.positionSession().isScrubbingPageSlider = true; };
    slider_->onScrub = [this](std::int64_t page) { store_.scrubPageSlider(page); };
    slider_->onScrubEnded = [this] { store_.endPageSliderScrub(); };
    view_.setPageSlider(slider_);

    progress_ = new ReaderShrinkingLabel(view_.pageBar());
    progress_->setObjectName("native-reader-progress");
    QFont caption = progress_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    progress_->setFont(caption);
    if (auto* layout = qobject_cast<QVBoxLayout*>(view_.pageBar()->layout())) layout->addWidget(progress_);
}

std::string ReaderNavigationControls::readingProgressText() const {
    const auto end = readerChapterEndPage(store_.doclingStructure.get(), store_.indicatedPage());
    // The tomelet:: prefix is needed: inside the class the bare name finds this method, which
    // takes no argument.
    return tomelet::readingProgressText(store_.readingProgress(end));
}

void ReaderNavigationControls::refreshPageBar() {
    const auto page = store_.indicatedPage();
    const auto count = store_.logicalPageCount();
    indicator_->showPages(readerPageIndicatorText(page, count, store_.displayMode.get()), store_.printedPageLabelText(),
                     store_.readingPosition.get().preview.has_value());
    slider_->showPage(page, count, view_.displayedBook().bindsOnRight());
    const bool loaded = store_.document.get() != nullptr;
    // Without a document there is no progress to tell, so the label is hidden and its text left as
    // it was.
    progress_->setVisible(loaded);
    if (loaded) {
        progress_->setText(qs(readingProgressText()));
        progress_->setAccessibleName(progress_->text());
    }
}

void ReaderNavigationControls::refresh() {
    refreshToolbar();
    refreshPageBar();
    refreshSheets();
}

// Open sheets follow the store: a figure added, edited or deleted, a run of
// figure work starting or ending, the structure or the page record arriving.
void ReaderNavigationControls::refreshSheets() {
    // The cast gives null for a closed sheet and for the plain dialog makeSheet returns when data
    // is lacking, so both are passed over.
    if (auto* contents = dynamic_cast<BookContentsView*>(sheet(ReaderView::Sheet::contents))) {
        contents->setCurrentPage(store_.currentPage.get());
    }
    if (auto* gallery = dynamic_cast<BookFigureGalleryView*>(sheet(ReaderView::Sheet::figures))) {
        gallery->setFigures(store_.figures.get());
        gallery->setCurrentPage(store_.currentPage.get());
        gallery->setGeneratingDescriptions(store_.isGeneratingFigureDescriptions.get());
    }
    if (auto* inspector = dynamic_cast<BookStructureInspectorView*>(sheet(ReaderView::Sheet::structureInspector))) {
        inspector->setStructure(store_.doclingStructure.get());
        inspector->setPage(store_.readerPage());
    }
}

// ---- sheets

QDialog* ReaderNavigationControls::sheet(ReaderView::Sheet sheet) const { return sheets_[index(sheet)]; }

// Handles both directions of the view's flag: showing builds and opens the dialog, hiding closes
// it from code. A dialog the user closes goes through finished instead, which empties the slot and
// resets the flag, so a hide signal that follows finds nothing to do.
void ReaderNavigationControls::sheetChanged(ReaderView::Sheet sheet, bool showing) {
    QPointer<QDialog>& shown = sheets_[index(sheet)];
    if (!showing) {
        if (shown) {
            QPointer<QDialog> dialog = shown;
            // The slot is emptied before close(), because closing an open dialog emits finished:
            // the handler below then sees a different pointer and returns, instead of resetting
            // the flag and asking for deletion a second time.
            shown = nullptr;
            dialog->close();
            dialog->deleteLater();
        }
        return;
    }
    if (shown) return;
    QDialog* dialog = makeSheet(sheet);
    // Stored before open(), so the finished handler can recognise the dialog as the current one.
    shown = dialog;
    // A sheet is a window of its own: it takes the reader's theme from the view.
    dialog->setAttribute(Qt::WA_WindowPropagation);
    dialog->setPalette(view_.palette());
    dialog->setWindowModality(Qt::WindowModal);
    // Closed in any way, the sheet's flag goes back to false.
    connect(dialog, &QDialog::finished, this, [this, sheet, dialog] {
        // No longer the current dialog: sheetChanged has let go of it and is removing it.
        if (sheets_[index(sheet)] != dialog) return;
        // Emptied before the flag is reset, so the signal that may follow finds nothing left to
        // close.
        sheets_[index(sheet)] = nullptr;
        // Deleted later, as the dialog is still emitting this signal.
        dialog->deleteLater();
        view_.setShowingSheet(sheet, false);
    });
    dialog->open();
}

// Copies the store's state into the sheet's input and wires its callbacks. Contents need a
// structure and figures a document; without it an empty titled dialog stands in, so sheetChanged
// still gets something to open.
QDialog* ReaderNavigationControls::makeSheet(ReaderView::Sheet sheet) {
    using Sheet = ReaderView::Sheet;
    auto emptySheet = [this](std::string_view title) {
        auto* dialog = new QDialog(&view_);
        dialog->setWindowTitle(ql(title));
        dialog->setMinimumSize(380, 200);
        return dialog;
    };
    switch (sheet) {
    case Sheet::contents: {
        const auto& structure = store_.doclingStructure.get();
        if (!structure) return emptySheet("目次");
        return new BookContentsView({*structure, store_.currentPage.get(), [this](std::int64_t page) {
                                         openContentsPage(page);
                                     }},
                                    &view_);
    }
    case Sheet::figures: {
        if (!store_.document.get()) return emptySheet("図表");
        BookFigureGalleryInput input;
        input.figures = store_.figures.get();
        // Turns a logical page into the PDF and the page's index there. The answer is nullopt
        // without a document, for a page out of range, or for one with no source index.
        input.pageForLogicalPage = [this](std::int64_t page) -> std::optional<EditingPdfPage> {
            const auto shown = figurePage(page);
            const auto index = shown ? shown->sourceIndex() : std::nullopt;
            if (!index) return std::nullopt;
            return EditingPdfPage{shown->pdf(), *index};
        };
        input.currentPage = store_.currentPage.get();
        input.pageCount = store_.logicalPageCount();
        input.selectPage = [this](std::int64_t page) { openFigurePage(page); };
        input.isGeneratingDescriptions = store_.isGeneratingFigureDescriptions.get();
        input.thumbnails.actor = &view_.actor();
        // The tasks outlive the sheet: they hold the store, not the dialog.
        std::weak_ptr<NativeReaderStore> weak = view_.sharedStore();
        MainActor* actor = &view_.actor();
        auto task = [weak, actor](std::function<void(NativeReaderStore&)> work) {
            // The work is posted, not run inside the dialog's call, and locks the store when its
            // turn comes; if the store is gone by then, the work is dropped.
            actor->post([weak, work = std::move(work)] {
                if (auto store = weak.lock()) work(*store);
            });
        };
        input.generateDescriptions = [task] { task([](NativeReaderStore& s) { s.regenerateFigureDescriptions(); }); };
        input.addManualFigure = [task](std::int64_t page, const NormalizedRect& crop, const std::string& instruction) {
            // Capturing by value matters: the references belong to the caller and may be gone when
            // the posted work runs.
            task([=](NativeReaderStore& s) { s.addManualFigure(page, crop, instruction); });
        };
        input.addCustomImage = [task](std::int64_t page, const std::string& title, const std::string& note,
                                      const QByteArray& image) {
            // Built with an explicit length, so zero bytes inside the image don't cut it short.
            std::string data(image.constData(), static_cast<std::size_t>(image.size()));
            task([=](NativeReaderStore& s) { s.addUploadedFigureImage(page, title, note, data); });
        };
        input.regenerateFigure = [task](const BookFigure& figure, const NormalizedRect& crop,
                                        const std::string& instruction) {
            task([=](NativeReaderStore& s) { s.reviseFigureDescription(figure, crop, instruction); });
        };
        input.saveFigureText = [task](const BookFigure& figure, const std::string& kind, const std::string& number,
                                      const std::string& title, const std::string& description,
                                      const std::string& purpose) {
            task([=](NativeReaderStore& s) { s.updateFigure(figure, kind, number, title, description, purpose); });
        };
        input.excludeFigure = [task](const BookFigure& figure) {
            task([=](NativeReaderStore& s) { s.deleteFigure(figure); });
        };
        return sheetMakers.figures(std::move(input), &view_);
    }
    case Sheet::structureInspector: {
        BookStructureInspectorInput input;
        input.book = view_.displayedBook();
        input.structure = store_.doclingStructure.get();
        input.page = store_.readerPage();
        // Read through a function at each call, so the inspector can get the present value, not
        // the one at opening.
        input.structureOverlayEnabled = [this] { return store_.structureOverlayEnabled; };
        // Goes through the method so that the overlay and the toolbar icon change with the flag.
        input.setStructureOverlayEnabled = [this](bool enabled) { setStructureOverlayEnabled(enabled); };
        input.generateExports = view_.callbacks().generateExports;
        input.actor = &view_.actor();
        input.notifications = &view_.notifications();
        return sheetMakers.structure(std::move(input), &view_);
    }
    case Sheet::goToPage: {
        ReaderGoToPageInput input;
        input.pageCount = store_.logicalPageCount();
        input.labels = store_.pageLabels.get();
        input.currentPage = store_.currentPage.get();
        // Called straight, not posted like the figure work: the go-to-page sheet needs the error
        // at once to decide whether to close.
        input.go = [this](std::string_view text, ReaderPageNumberKind kind) { return store_.goToPageInput(text, kind); };
        return new ReaderGoToPageView(std::move(input), &view_);
    }
    case Sheet::metadata: {
        BookMetadataEditorInput input;
        input.book = view_.displayedBook();
        input.didSave = [this](const Book& book) { saveEditedBook(book); };
        // The function is copied into the callback. Without one the answer is false, so the editor
        // hears that nothing was deleted; otherwise it gets deleteBook's result.
        input.didDelete = [deleteBook = view_.callbacks().didDeleteBook](const Book& book,
                                                                         std::function<void(bool)> answer) {
            answer(deleteBook && deleteBook(book));
        };
        input.regenerateBibliographicMetadata = view_.callbacks().regenerateBibliographicMetadata;
        input.actor = &view_.actor();
        return sheetMakers.metadata(std::move(input), &view_);
    }
    }
    return emptySheet("");
}

void ReaderNavigationControls::jump(std::int64_t page, ReaderJumpReason reason) {
    // With 120 pages, 130 becomes 120 and 0 becomes 1. The inner max keeps the upper bound at 1
    // when the count is 0, since clamp needs a lower bound not above the upper one.
    const auto target = std::clamp<std::int64_t>(page, 1, std::max<std::int64_t>(store_.logicalPageCount(), 1));
    auto position = store_.readingPosition.get();
    // Recorded before goToPage, while currentLocation still tells the place being left. The
    // history is changed on a copy and assigned back just when recordJump returns true, so
    // otherwise no new position is written.
    if (position.returnHistory.recordJump(store_.currentLocation(), target, reason)) {
        store_.readingPosition = std::move(position);
    }
    store_.goToPage(target);
}

void ReaderNavigationControls::openContentsPage(std::int64_t page) {
    jump(page, ReaderJumpReason::contents);
    // The contents sheet closes after its jump, unlike the figure gallery, which openFigurePage
    // leaves open.
    view_.setShowingSheet(ReaderView::Sheet::contents, false);
}

void ReaderNavigationControls::openFigurePage(std::int64_t page) { jump(page, ReaderJumpReason::figure); }

std::shared_ptr<ReaderPDFPage> ReaderNavigationControls::figurePage(std::int64_t page) const {
    const auto& document = store_.document.get();
    if (!document) return nullptr;
    // The index depends on the display mode as well as the page, so it is checked against the
    // document's own page count before use; outside that range the result is null.
    const auto index = readerDisplayPageIndex(page, store_.logicalPageCount(), store_.displayMode.get());
    if (index < 0 || index >= document->pageCount()) return nullptr;
    return document->page(static_cast<int>(index));
}

void ReaderNavigationControls::saveEditedBook(const Book& book) { view_.saveEditedBook(book); }

void ReaderNavigationControls::setStructureOverlayEnabled(bool enabled) {
    if (store_.structureOverlayEnabled == enabled) return;
    store_.structureOverlayEnabled = enabled;
    store_.updateStructureOverlay();
    // The flag isn't among the signals connected in the constructor, so the toolbar icon is
    // refreshed by hand.
    refreshToolbar();
}

} // namespace tomelet
