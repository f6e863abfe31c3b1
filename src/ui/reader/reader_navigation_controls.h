// The reader window's controls for moving through the book, mounted into the
// view's slots: the toolbar's own entries (search, contents, figures,
// structure, display settings, metadata), the page bar's indicator, slider
// and progress line, the five sheets bound to the view's sheet flags, and
// the error alert.
//
// Main actor (the GUI thread) only.
#pragma once

#include "platform/core/signal.h"
#include "ui/editing/book_figure_gallery_view.h"
#include "ui/editing/book_metadata_editor_view.h"
#include "ui/editing/book_structure_inspector_view.h"
#include "ui/reader/reader_view.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <vector>

class QAction;
class QDialog;

namespace tomelet {

class BookContentsView;
class ReaderErrorAlert;
class ReaderPageIndicator;
class ReaderPageSlider;
class ReaderShrinkingLabel;

class ReaderNavigationControls : public QObject {
public:
    // Mounts the controls in `view` (once; a second call returns the first).
    static ReaderNavigationControls* mount(ReaderView& view);
    // The controls mounted in `view`, or null.
    static ReaderNavigationControls* of(const ReaderView& view);
    ~ReaderNavigationControls() override;

    // ---- the editing sheets' makers (tests look at what they are given)
    struct SheetMakers {
        std::function<QDialog*(BookFigureGalleryInput, QWidget*)> figures = makeBookFigureGallery;
        std::function<QDialog*(BookStructureInspectorInput, QWidget*)> structure = makeBookStructureInspector;
        std::function<QDialog*(BookMetadataEditorInput, QWidget*)> metadata = makeBookMetadataEditor;
    };
    SheetMakers sheetMakers;

    // ---- hooks for the pieces that join later
    // Shows the search bar and focuses its field; until the bar is built it only shows it.
    std::function<void()> showSearchBar;
    // Focuses the search field of a shown bar.
    std::function<void()> focusSearchField;
    // The page-grid button in the toolbar, before the figures button.
    void setPageGridToolbarButton(QWidget* button);
    // The page-grid button in the page indicator.
    void setPageGridBarButton(QWidget* button);

    // ---- actions
    void toggleSearch();
    // The contents sheet's page choice: a `contents` jump, then the sheet closes.
    void openContentsPage(std::int64_t page);
    // The figure gallery's page choice: a `figure` jump; the gallery stays open.
    void openFigurePage(std::int64_t page);
    // The PDF page showing `page` in the current layout; none without a document.
    std::shared_ptr<ReaderPDFPage> figurePage(std::int64_t page) const;
    // A saved metadata record: shown at once and handed on.
    void saveEditedBook(const Book& book);
    void setStructureOverlayEnabled(bool enabled);
    // The progress line's text for the indicated page.
    std::string readingProgressText() const;

    // ---- parts, for tests
    QAction* searchAction() const { return search_; }
    QAction* contentsAction() const { return contents_; }
    QAction* figuresAction() const { return figures_; }
    QAction* structureAction() const { return structure_; }
    QAction* displaySettingsAction() const { return displaySettings_; }
    QAction* metadataAction() const { return metadata_; }
    ReaderPageIndicator* indicator() const { return indicator_; }
    ReaderPageSlider* slider() const { return slider_; }
    ReaderShrinkingLabel* progressLine() const { return progress_; }
    // The dialog of `sheet` while it is shown.
    QDialog* sheet(ReaderView::Sheet sheet) const;
    ReaderErrorAlert* errorAlert() const { return alert_; }

private:
    explicit ReaderNavigationControls(ReaderView& view);
    void buildToolbar();
    void buildPageBar();
    void refresh();
    void refreshSheets();
    void refreshToolbar();
    void refreshPageBar();
    void sheetChanged(ReaderView::Sheet sheet, bool showing);
    QDialog* makeSheet(ReaderView::Sheet sheet);
    void jump(std::int64_t page, ReaderJumpReason reason);

    ReaderView& view_;
    NativeReaderStore& store_;
    QAction* search_ = nullptr;
    QAction* contents_ = nullptr;
    QAction* figures_ = nullptr;
    QAction* structure_ = nullptr;
    QAction* displaySettings_ = nullptr;
    QAction* metadata_ = nullptr;
    QPointer<QWidget> gridToolbarButton_;
    ReaderPageIndicator* indicator_ = nullptr;
    ReaderPageSlider* slider_ = nullptr;
    ReaderShrinkingLabel* progress_ = nullptr;
    std::array<QPointer<QDialog>, 5> sheets_{};
    ReaderErrorAlert* alert_ = nullptr;
    std::vector<Connection> connections_;
};

} // namespace tomelet
