// The library window's toolbar items ("PDFを追加", the processing-queue
// button with its popup, the layout and sort menu, "更新", the account menu),
// tool buttons of the window's fixed tool bar, and the status area along its
// bottom edge (the queue's status bar while work is unfinished, then the
// store's status line). They hold no state: the counts, symbols and enabled items are read
// from the stores whenever those publish a change or a menu opens.
#pragma once

#include "backend/authentication_mode.h"
#include "library/figure_description_queue.h"
#include "library/library_window_model.h"
#include "platform/core/signal.h"

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QToolBar;
class QToolButton;

namespace tomelet {

class AuthenticationStore;
class ProcessingQueueStatusBar;
class ProcessingQueueView;

// One line of text, elided at its end when it doesn't fit.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

class LibraryToolbar final : public QObject {
public:
    struct Dependencies {
        AuthenticationStore* authentication = nullptr;
        // resolveAuthenticationMode() when empty; read each time the account
        // menu opens.
        std::function<AuthenticationMode()> authenticationMode{};
    };

    // Adds the five items to `bar`, in order.
    LibraryToolbar(LibraryWindowModel& model, FigureDescriptionQueue& figureQueue, Dependencies dependencies,
                   QToolBar* bar, QWidget* window);
    ~LibraryToolbar() override;

    QToolButton* addPDFButton() const { return addPDF_; }
    QToolButton* queueButton() const { return queue_; }
    QToolButton* viewOptionsButton() const { return viewOptions_; }
    QMenu* viewOptionsMenu() const { return viewOptionsMenu_; }
    QToolButton* reloadButton() const { return reload_; }
    QToolButton* accountButton() const { return account_; }
    QMenu* accountMenu() const { return accountMenu_; }
    // The queue popup while shown.
    QFrame* queuePopup() const { return popup_; }
    ProcessingQueueView* queueView() const;

    // Fills the account menu as opening it does.
    void rebuildAccountMenu();

private:
    void refreshQueueButton();
    void refreshViewOptions();
    void showingImportQueueChanged();

    LibraryWindowModel& model_;
    LibraryStore& store_;
    FigureDescriptionQueue& figureQueue_;
    Dependencies deps_;
    QWidget* window_;
    QToolButton* addPDF_;
    QToolButton* queue_;
    QToolButton* viewOptions_;
    QMenu* viewOptionsMenu_;
    std::vector<QAction*> layoutActions_;
    std::vector<QAction*> sortActions_;
    QToolButton* reload_;
    QToolButton* account_;
    QMenu* accountMenu_;
    QFrame* popup_ = nullptr;
    std::vector<Connection> connections_;
};

// The bottom of the library window: the queue's status bar and a divider
// while the queue count is at least 1, then "processing-status".
class LibraryStatusArea final : public QWidget {
public:
    LibraryStatusArea(LibraryWindowModel& model, FigureDescriptionQueue& figureQueue, QWidget* parent = nullptr);

    ProcessingQueueStatusBar* statusBar() const { return bar_; }
    ElidedLabel* statusLine() const { return status_; }
    void refresh();

private:
    LibraryStore& store_;
    FigureDescriptionQueue& figureQueue_;
    ProcessingQueueStatusBar* bar_;
    QFrame* divider_;
    ElidedLabel* status_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
