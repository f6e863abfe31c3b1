// LibraryView: the main window's content while a user is signed in. A
// toolbar row with the search field over the shelf's scroll area, the drop
// target shown while files are dragged over it, and every dialog the shelf
// asks for: the error alerts, the deletion confirmations and the series
// sheet, all window-modal. The rules live in LibraryWindowModel; this view
// draws it and forwards what the user does.
#pragma once

#include "backend/authentication_mode.h"
#include "library/library_window_model.h"
#include "platform/core/signal.h"
#include "ui/reader/reader_open_action.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QMenu;
class QMessageBox;
class QScrollArea;

namespace tomelet {

class AuthenticationStore;
class FigureDescriptionQueue;
class LibraryShelfView;
class LibraryStatusArea;
class LibraryChipBars;
class LibraryOnboardingView;
class CollectionEditorAlert;
class SeriesCreationAlert;
class ProcessingFailureReview;
class LibraryToolbar;
class SeriesActions;
class SeriesDetailSheet;

class LibraryView final : public QWidget {
public:
    // Asks the user for PDF files; an empty list when the user cancelled.
    using FilePicker = std::function<std::vector<QUrl>(QWidget* parent)>;

    struct Dependencies {
        LibraryWindowModel::Dependencies model{};
        // Account operations and their error alert; none leaves them out.
        AuthenticationStore* authentication = nullptr;
        // QFileDialog::getOpenFileUrls for PDF files when empty.
        FilePicker filePicker{};
        // Installed on the view for everything inside it; none keeps the
        // ancestors' action.
        ReaderOpenAction openReader{};
        // The figure jobs shown with the processing queue; the shared queue
        // when null.
        FigureDescriptionQueue* figureQueue = nullptr;
        // resolveAuthenticationMode() when empty.
        std::function<AuthenticationMode()> authenticationMode{};
    };

    explicit LibraryView(LibraryStore& store, QWidget* parent = nullptr);
    LibraryView(LibraryStore& store, Dependencies dependencies, QWidget* parent = nullptr);
    ~LibraryView() override;

    LibraryWindowModel& model() { return *model_; }
    LibraryShelfView& shelf() { return *shelf_; }
    SeriesActions& seriesActions() { return *seriesActions_; }
    QLineEdit* searchField() const { return search_; }
    // The series sheet while one is open.
    SeriesDetailSheet* seriesSheet() const { return sheet_; }
    // The review of a book whose processing left issues, while one is shown.
    ProcessingFailureReview* failureReview() const { return review_; }
    // The first-run card while the store yields a sample for it.
    LibraryOnboardingView* onboarding() const { return onboarding_; }
    // The drop target overlay (shown while files are dragged over).
    QWidget* dropTarget() const { return dropTarget_; }

    LibraryToolbar& toolbar() { return *toolbar_; }
    LibraryStatusArea& statusArea() { return *statusArea_; }
    LibraryChipBars& chipBars() { return *bars_; }
    CollectionEditorAlert& collectionEditorAlert() { return *collectionEditor_; }
    SeriesCreationAlert& seriesCreationAlert() { return *seriesCreation_; }
    // The menu a secondary click on the book opens, filled from the store
    // as it is now (what the shelf's cells show).
    void fillBookContextMenu(QMenu* menu, const Book& book);
    FigureDescriptionQueue& figureQueue() { return figureQueue_; }

    // Hands dropped URLs to the model (what a drop on the window does).
    void dropURLs(const std::vector<QUrl>& urls);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showErrorAlert();
    void showNotice();
    void showAccountErrorAlert();
    void showAccountDeletion();
    void showBookDeletion();
    void showCollectionDeletion();
    void showSeriesSheet();
    void showFailureReview();
    void refreshOnboarding();
    void placeOnboarding();
    void pickFiles();
    void openFromSheet(const Book& book);

    LibraryStore& store_;
    Dependencies deps_;
    FigureDescriptionQueue& figureQueue_;
    std::unique_ptr<LibraryWindowModel> model_;
    std::unique_ptr<SeriesActions> seriesActions_;
    QLineEdit* search_;
    QScrollArea* scroll_;
    LibraryShelfView* shelf_;
    QWidget* dropTarget_;
    LibraryToolbar* toolbar_ = nullptr;
    LibraryStatusArea* statusArea_ = nullptr;
    LibraryChipBars* bars_ = nullptr;
    CollectionEditorAlert* collectionEditor_ = nullptr;
    SeriesCreationAlert* seriesCreation_ = nullptr;
    LibraryOnboardingView* onboarding_ = nullptr;
    QWidget* toolbarRow_ = nullptr;
    SeriesDetailSheet* sheet_ = nullptr;
    ProcessingFailureReview* review_ = nullptr;
    QMessageBox* errorAlert_ = nullptr;
    QMessageBox* notice_ = nullptr;
    QMessageBox* accountErrorAlert_ = nullptr;
    QMessageBox* bookDeletion_ = nullptr;
    QMessageBox* collectionDeletion_ = nullptr;
    QMessageBox* accountDeletion_ = nullptr;
    std::vector<Connection> connections_;
};

} // namespace tomelet
