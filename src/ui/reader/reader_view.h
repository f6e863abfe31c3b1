// ReaderView: the content of one reader window for one book. It makes the
// book's NativeReaderStore once, shows the page view on its themed backdrop
// (or the loading or error state), turns pages, tells the store whether the
// reader is on screen, follows the figure-queue and metadata notifications,
// and carries out reading mode (toolbar and bars hidden, a hint, spoken
// announcements, Escape to leave).
//
// The pieces other parts of the window add are slots here: the toolbar
// (reading-mode button first), the search block above the reading area, the
// search-hit bar and the page bar below it, the inspector beside it, and
// over the reading area the annotation layer and the bottom, top and
// trailing overlays. The view shows or leaves out each slot by the store's
// state; the pieces themselves only read and write the store. It fills the
// reading aids' slots itself (read-aloud button and bar, ruler stepper,
// display settings in the inspector) and the position overlay with the
// toolbar's back and forward; the annotation pieces, which build on this
// view, are mounted from outside (ReaderWindowAnnotations). The menu bar
// reaches the view through commandActions() and the display commands.
//
// Main actor (the GUI thread) only.
#pragma once

#include "model/book.h"
#include "model/export_manifest.h"
#include "platform/core/environment.h"
#include "platform/core/notification_center.h"
#include "platform/core/settings.h"
#include "platform/core/signal.h"
#include "platform/core/worker_pool.h"
#include "reader/native_reader_store.h"
#include "reader/pdf_page_view.h"
#include "reader/reader_page_turn.h"
#include "reader/reader_window_request.h"
#include "ui/qt/appearance.h"
#include "ui/reader/reader_command_actions.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QAction;
class QLabel;
class QPropertyAnimation;
class QShortcut;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QVBoxLayout;

namespace tomelet {

class ReaderAnnouncer;
class ReaderOverlayHost;
class ReaderPageBackdrop;
class ReaderPageTurnButton;
class ReaderPageBarWidgetLayout;
class ReaderPdfView;
class ReaderPDFCoordinator;
class ReaderRulerStepper;
class ReaderSpeechBar;
class ReaderSpeechToolbarButton;
class ReaderThemeBinding;

// What the window's owner wants to hear about the book.
struct ReaderViewCallbacks {
    // The book's record changed (a metadata save or notification).
    std::function<void(const Book&)> didUpdateBook;
    // The book was deleted from the metadata editor; true when it went.
    std::function<bool(const Book&)> didDeleteBook;
    // Optional actions the sheets offer.
    std::function<void(const Book&)> regenerateBibliographicMetadata;
    std::function<void(const Book&, const std::set<BookExportFormat>&)> generateExports;
};

// What the view takes from the application; empty members take the shared ones.
struct ReaderViewServices {
    NativeReaderStoreServices store;
    std::shared_ptr<Settings> settings;
    Environment environment = Environment::process();
    Appearance* appearance = nullptr;
    NotificationCenter* notifications = nullptr;
    std::shared_ptr<WorkerPool> renderWorkers;
    // Opens a web or mail address of a link in the desktop's handler;
    // nothing sets the desktop's own.
    std::function<void(const QUrl&)> openURL;
};

class ReaderView : public QWidget {
public:
    // The environment variable that opens every book in one layout and keeps
    // this window's layout and fit choices from being saved.
    static constexpr const char* kDisplayModeVariable = "TOMELET_READER_DISPLAY_MODE";
    static constexpr const char* kEdgeTapTurnsPagesKey = "TomeletReaderEdgeTapTurnsPages";
    static constexpr const char* kThemeKey = "TomeletReaderTheme";
    // How long the reading-mode hint stays.
    static constexpr Duration kHintDuration = std::chrono::milliseconds(2500);

    // The window's sheets; any of them presented hides the reader from the store.
    enum class Sheet { contents, figures, structureInspector, metadata, goToPage };
    // Where the window's scene is, as the visibility report needs it.
    enum class ScenePhase { active, inactive, background };

    ReaderView(Book book, ReaderViewCallbacks callbacks, std::optional<ReaderWindowRequest> request,
               ReaderViewServices services = {}, QWidget* parent = nullptr);
    ~ReaderView() override;

    // The store for `book`: its saved layout and fit, the layout replaced by
    // the environment variable when it names one exactly (and then nothing
    // is saved), following the stored ruler settings.
    static std::shared_ptr<NativeReaderStore> makeStore(const Book& book, std::optional<std::int64_t> page,
                                                        std::optional<std::string> query, SearchScope scope,
                                                        const ReaderViewServices& services);

    NativeReaderStore& store() const { return *store_; }
    const std::shared_ptr<NativeReaderStore>& sharedStore() const { return store_; }
    const Book& book() const { return book_; }
    // The book as shown: its title and binding follow metadata changes.
    const Book& displayedBook() const { return displayedBook_; }
    // Where the window's tasks run: the store's actor.
    MainActor& actor() const;
    // Where the window hears about the book's changes.
    NotificationCenter& notifications() const { return notifications_; }
    Appearance& appearance() const { return appearance_; }
    const std::shared_ptr<Settings>& settings() const { return settings_; }

    // ---- slots for the window's other pieces (owned once set; null removes)
    QToolBar* toolbar() const { return toolbar_; }
    QAction* readingModeAction() const { return readingModeAction_; }
    void setSearchBlock(QWidget* widget);
    void setSearchHitBar(QWidget* widget);
    void setInspector(QWidget* widget);
    // The page bar's middle children (indicator, slider); its ends are the turn buttons.
    void setPageIndicator(QWidget* widget);
    void setPageSlider(QWidget* widget);
    void setAnnotationLayer(QWidget* widget);
    void setBottomOverlay(QWidget* widget);
    void setTopOverlay(QWidget* widget);
    void setTrailingOverlay(QWidget* widget);
    // Toolbar entries after the reading-mode button (entry 0), ordered by
    // their numbers whatever order they are added in; one entry may hold
    // several controls, kept in the order added.
    void addToolbarEntry(int entry, QAction* action);
    void addToolbarEntry(int entry, QWidget* widget);
    // What the inspector shows while `panel` is the store's open panel, made
    // fresh each time the panel opens and removed when it closes. The
    // display settings are the view's own.
    void setInspectorContent(ReaderInspectorPanel panel, std::function<QWidget*()> make);
    // Runs `mounted` once the page view exists: at once when it does already,
    // else when the book's document first shows.
    void whenPageViewExists(std::function<void(ReaderPdfView&)> mounted);

    // ---- the reading aids the view mounts itself
    // Null once replaced through the slots.
    ReaderSpeechToolbarButton* speechButton() const;
    ReaderSpeechBar* speechBar() const;
    ReaderRulerStepper* rulerStepper() const;

    // ---- parts, for the window's other pieces and for tests
    ReaderPdfView* pdfView() const { return pdfView_; }
    QWidget* searchBlock() const { return searchBlock_; }
    QWidget* searchHitBar() const { return searchHitBar_; }
    QWidget* pageBar() const { return pageBar_; }
    ReaderOverlayHost* readingArea() const { return area_; }
    QWidget* inspectorHost() const { return inspectorHost_; }
    // The inspector is the splitter's second pane; collapsing it closes the panel.
    QSplitter* inspectorSplitter() const { return inspectorSplitter_; }
    // The content shown now: the page view, the loading or the error state.
    QWidget* currentContent() const;
    ReaderPageTurnButton* leadingTurnButton() const { return leadingTurn_; }
    ReaderPageTurnButton* trailingTurnButton() const { return trailingTurn_; }
    QLabel* hint() const { return hint_; }
    bool hintVisible() const { return hintVisible_; }
    ReaderAnnouncer& announcer() const { return *announcer_; }
    // The text the error state shows.
    QString errorText() const;

    // ---- actions
    // Turns by a page or spread: +1 forward, -1 back (the store's goToPage).
    void turnPage(std::int64_t step);
    void toggleChrome();
    // A new request from the shell; applied when its id differs from the last.
    void setNavigationRequest(std::optional<ReaderWindowRequest> request);
    void setShowingSheet(Sheet sheet, bool showing);
    bool isShowingSheet(Sheet sheet) const;
    bool isPresentingSheet() const;
    // A sheet's flag changed (the pieces that present the sheets follow it).
    Signal<Sheet, bool> sheetChanged;
    // The metadata editor saved `book`: shown at once, then handed to didUpdateBook.
    void saveEditedBook(const Book& book);
    // `displayedBook` changed (a save or a notification).
    Signal<> bookChanged;
    const ReaderViewCallbacks& callbacks() const { return callbacks_; }
    ScenePhase scenePhase() const;
    // Reports visibility and the scene's phase to the store.
    void updateReaderVisibility();
    // Whether Escape currently ends reading mode.
    bool escapeEndsReadingMode() const;

    // ---- what the menu bar and the page's context menu act through
    // (reader_view_commands.cpp)
    // The window's commands with their flags as they stand now.
    ReaderCommandActions commandActions();
    // The model the page view builds its context menu from.
    ReaderPDFContextMenu pdfContextMenu();
    // Emitted whenever a flag of commandActions() or of the display
    // commands may have changed.
    Signal<> commandsChanged;
    // The window's annotation commands, set by whoever mounts them; without
    // them the view toggles bookmarks itself and the notebook panel directly.
    void setAnnotationCommands(std::function<void()> toggleBookmark, std::function<void()> toggleNotebook);
    // Bookmarks the page shown, or removes its bookmark; a press while the
    // previous toggle hasn't run yet is dropped.
    void toggleBookmark();
    void toggleNotebook();
    // Leaves reading mode and puts the keyboard focus in the search field,
    // opening the search bar first when it is closed.
    void activateSearch();
    // Whether the search slot holds the window's own search bar (tests may set a block of their own).
    bool showsWindowSearchBar() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolbar();
    void buildColumn();
    void observeStore();
    void observeNotifications();
    // Brings every part up to the store's state.
    void render();
    void renderContent();
    void renderPdfView();
    // A plain click on a link: its page and point, or its web or mail address.
    void followLink(const PdfAnnotationInfo& link);
    void renderChrome();
    void renderInspector();
    void mountReadingAids();
    void renderPageTurns();
    void applyTheme();
    void chromeHiddenChanged(bool hidden);
    void setHintVisible(bool visible, bool animated, double seconds);
    void startLoad();
    void bookDidChange(const Book& book);
    void watchWindow();
    void replaceInSlot(QWidget* container, QPointer<QWidget>& current, QWidget* widget);
    void rebuildPageBarRow();
    // Re-emits commandsChanged on every store change the commands show.
    void observeCommandState();
    void focusSearchField();

    Book book_;
    Book displayedBook_;
    ReaderViewCallbacks callbacks_;
    ReaderViewServices services_;
    std::shared_ptr<Settings> settings_;
    Appearance& appearance_;
    NotificationCenter& notifications_;
    std::shared_ptr<NativeReaderStore> store_;
    std::optional<std::string> navigationRequestId_;

    QToolBar* toolbar_ = nullptr;
    QAction* readingModeAction_ = nullptr;
    QWidget* searchBlock_ = nullptr;
    QWidget* searchHitBar_ = nullptr;
    QWidget* pageBar_ = nullptr;
    QWidget* inspectorHost_ = nullptr;
    QSplitter* inspectorSplitter_ = nullptr;
    QPointer<QWidget> searchBlockContent_, searchHitBarContent_, inspector_;
    std::map<ReaderInspectorPanel, std::function<QWidget*()>> inspectorContents_;
    // The panel whose content the inspector shows, while it came from inspectorContents_.
    std::optional<ReaderInspectorPanel> shownPanel_;
    std::map<int, std::vector<QAction*>> toolbarEntries_;
    std::vector<std::function<void(ReaderPdfView&)>> pageViewMounts_;
    QPointer<ReaderSpeechToolbarButton> speechButton_;
    QPointer<ReaderSpeechBar> speechBar_;
    QPointer<ReaderRulerStepper> rulerStepper_;
    ReaderPageBarWidgetLayout* pageBarLayout_ = nullptr;
    ReaderPageTurnButton* leadingTurn_ = nullptr;
    ReaderPageTurnButton* trailingTurn_ = nullptr;
    QPointer<QWidget> pageIndicator_, pageSlider_;
    QLabel* defaultIndicator_ = nullptr;
    ReaderOverlayHost* area_ = nullptr;
    ReaderPageBackdrop* backdrop_ = nullptr;
    QStackedWidget* contentStack_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* loadingMessage_ = nullptr;
    QWidget* error_ = nullptr;
    QLabel* errorDescription_ = nullptr;
    ReaderPdfView* pdfView_ = nullptr;
    std::shared_ptr<ReaderPDFCoordinator> coordinator_;
    std::unique_ptr<ReaderThemeBinding> theme_;
    QPointer<QWidget> bottomOverlay_, trailingOverlay_;
    QLabel* hint_ = nullptr;
    QPointer<QPropertyAnimation> hintAnimation_;
    std::unique_ptr<ReaderAnnouncer> announcer_;
    QShortcut* escapeShortcut_ = nullptr;
    QShortcut* zoomShortcut_ = nullptr;

    bool readerViewVisible_ = false;
    bool sheets_[5] = {false, false, false, false, false};
    bool hintVisible_ = false;
    bool loadStarted_ = false;
    bool loadFinished_ = false;
    // The failure shown once a load ended without a document; kept when the
    // store's message is cleared (closing the error alert).
    std::optional<std::string> loadFailure_;
    // Live while the window that started the load task is shown.
    std::shared_ptr<bool> loadToken_;
    bool rendering_ = false;
    bool renderAgain_ = false;
    QPointer<QWidget> watchedWindow_;
    // The window the theme was last applied to.
    QPointer<QWidget> themedWindow_;
    ScenePhase lastPhase_ = ScenePhase::background;

    // Last values seen, so change hooks skip equal writes and the initial value.
    bool lastChromeHidden_ = false;
    std::string lastQuery_;
    SearchScope lastScope_ = SearchScope::all;
    ReaderSearchMode lastMode_ = ReaderSearchMode::exact;

    std::function<void()> bookmarkCommand_, notebookCommand_;
    // Live while a bookmark toggle of the view's own is waiting to run.
    std::shared_ptr<bool> bookmarkInFlight_ = std::make_shared<bool>(false);

    std::vector<Connection> connections_;
};

} // namespace tomelet
