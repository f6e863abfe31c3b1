// Where the reading position stands, over the bottom of the page: another
// device's newer position offered above, then either the page the slider
// previews or the way back (and forward) over the reader's jumps. Plus the
// back and forward buttons of the window's toolbar. They show the store's
// position state and act only through the store; dismissing the return
// banner empties both sides of the history in one change.
#pragma once

#include "platform/core/iso8601.h"
#include "platform/core/signal.h"
#include "reader/native_reader_store.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;

namespace tomelet {

class ReaderView;

// The shared look of the three capsules: the reader's ink colour nearly
// opaque, a faint white line inside its edge, light text, a soft black shadow.
class ReaderOverlayCapsule : public QWidget {
public:
    explicit ReaderOverlayCapsule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Empties the back and forward lists of the return history in one change.
void dismissReturnBanner(NativeReaderStore& store);

// The toolbar's back button (its menu the history) and forward button,
// disabled on an empty side, their help naming the page and the keys.
class ReaderReturnToolbar {
public:
    ReaderReturnToolbar(std::shared_ptr<NativeReaderStore> store, QWidget* parent);
    void refresh();
    QToolButton* back() const { return back_; }
    QToolButton* forward() const { return forward_; }

private:
    std::weak_ptr<NativeReaderStore> store_;
    // The toolbar owns the buttons; they may go before this.
    QPointer<QToolButton> back_;
    QPointer<QToolButton> forward_;
};

class ReaderPositionOverlay : public QWidget {
public:
    // The toolbar entry the back and forward buttons take.
    static constexpr int kToolbarEntry = 3;

    // `now` dates the offer's "yesterday"; the wall clock by default.
    explicit ReaderPositionOverlay(std::shared_ptr<NativeReaderStore> store,
                                   std::function<SystemTime()> now = {}, QWidget* parent = nullptr);
    ~ReaderPositionOverlay() override;

    // Puts the overlay into the view's bottom slot and the back and forward
    // buttons into its toolbar.
    static ReaderPositionOverlay* mount(ReaderView& view);
    // The toolbar buttons this overlay keeps up to date, once mounted.
    ReaderReturnToolbar* toolbar() const { return toolbar_.get(); }

    // Brings every capsule up to the store's position state.
    void refresh();

    ReaderOverlayCapsule* offer() const { return offer_; }
    ReaderOverlayCapsule* preview() const { return preview_; }
    ReaderOverlayCapsule* banner() const { return banner_; }
    QToolButton* returnButton() const { return returnButton_; }
    QToolButton* forwardButton() const { return forwardButton_; }
    QFrame* divider() const { return divider_; }
    QToolButton* dismissButton() const { return dismissButton_; }
    QPushButton* moveButton() const { return moveButton_; }
    QToolButton* offerDismissButton() const { return offerDismissButton_; }
    QLabel* returnTitle() const { return returnTitle_; }
    QLabel* returnReason() const { return returnReason_; }
    QLabel* previewTitle() const { return previewTitle_; }
    QLabel* previewDetail() const { return previewDetail_; }
    QLabel* offerTitle() const { return offerTitle_; }
    QLabel* offerTime() const { return offerTime_; }
    // The history menu of the return button's context menu, as it would open now.
    QMenu* historyMenu();

private:
    void buildOffer();
    void buildPreview();
    void buildBanner();

    std::shared_ptr<NativeReaderStore> store_;
    std::function<SystemTime()> now_;
    ReaderOverlayCapsule* offer_ = nullptr;
    ReaderOverlayCapsule* preview_ = nullptr;
    ReaderOverlayCapsule* banner_ = nullptr;
    QToolButton* returnButton_ = nullptr;
    QLabel* returnTitle_ = nullptr;
    QLabel* returnReason_ = nullptr;
    QFrame* divider_ = nullptr;
    QToolButton* forwardButton_ = nullptr;
    QToolButton* dismissButton_ = nullptr;
    QLabel* previewTitle_ = nullptr;
    QLabel* previewDetail_ = nullptr;
    QLabel* offerTitle_ = nullptr;
    QLabel* offerTime_ = nullptr;
    QPushButton* moveButton_ = nullptr;
    QToolButton* offerDismissButton_ = nullptr;
    QMenu* historyMenu_ = nullptr;
    std::unique_ptr<ReaderReturnToolbar> toolbar_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
