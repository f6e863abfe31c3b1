// The two chip bars above the shelf (reading state, device copy or
// processing state; then the collections with "新しいコレクション") and the
// heading of the selected collection with its actions. They keep no state:
// every change of the window's filter or selection, or of the store's
// collections, draws them afresh; every click only sets window state.
#pragma once

#include "library/library_window_model.h"
#include "platform/core/signal.h"

#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace tomelet {

class LibraryChipBars final : public QWidget {
public:
    explicit LibraryChipBars(LibraryWindowModel& model, QWidget* parent = nullptr);

    void refresh();
    QScrollArea* filterRow() const { return filterRow_; }
    QScrollArea* collectionRow() const { return collectionRow_; }
    // The selected collection's heading; hidden without one.
    QWidget* heading() const { return heading_; }
    QToolButton* headingMenuButton() const { return headingMenu_; }
    // "名前を変更…" and "コレクションを削除…" for one collection, as the chip's
    // context menu and the heading's menu show them.
    void fillCollectionActions(QMenu* menu, const LibraryCollection& collection);

private:
    QScrollArea* makeRow(const QString& identifier);
    void refreshFilters();
    void refreshCollections();
    void refreshHeading();

    LibraryWindowModel& model_;
    LibraryStore& store_;
    QScrollArea* filterRow_;
    QScrollArea* collectionRow_;
    QWidget* heading_;
    QLabel* headingTitle_;
    QLabel* headingCount_;
    QToolButton* headingMenu_;
    bool scheduled_ = false;
    std::vector<Connection> connections_;
};

} // namespace tomelet
