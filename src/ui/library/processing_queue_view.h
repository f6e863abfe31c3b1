// The processing queue's two views: the one-line status bar along the
// library window's bottom edge while work is unfinished, and the panel of
// the queue button's popup with the import and figure jobs, pause and
// resume, retry, removal and clearing. Both keep no state: they redraw from
// the library store's and the figure queue's published state, and every
// button calls one of their operations.
#pragma once

#include "library/figure_description_queue.h"
#include "library/library_store.h"
#include "platform/core/signal.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tomelet {

class ProcessingQueueStatusBar final : public QWidget {
public:
    ProcessingQueueStatusBar(LibraryStore& store, FigureDescriptionQueue& figureQueue, std::function<void()> showQueue,
                             QWidget* parent = nullptr);

    void refresh();
    QProgressBar* progress() const { return progress_; }
    QLabel* remaining() const { return remaining_; }
    // The activity's first and second line (the warning or pause text in
    // the first).
    QLabel* headline() const { return headline_; }
    QLabel* detail() const { return detail_; }
    QLabel* symbol() const { return symbol_; }
    QPushButton* showButton() const { return show_; }

private:
    LibraryStore& store_;
    FigureDescriptionQueue& figureQueue_;
    QProgressBar* progress_;
    QWidget* spinner_;
    QLabel* symbol_;
    QLabel* headline_;
    QLabel* detail_;
    QLabel* remaining_;
    QPushButton* show_;
    std::vector<Connection> connections_;
};

class ProcessingQueueView final : public QWidget {
public:
    ProcessingQueueView(LibraryStore& store, FigureDescriptionQueue& figureQueue, QWidget* parent = nullptr);

    void refresh();
    QPushButton* pauseResumeButton() const { return pauseResume_; }
    QPushButton* clearButton() const { return clear_; }
    // The "キューは空です" view.
    QWidget* emptyView() const { return empty_; }
    QSize sizeHint() const override;

private:
    QWidget* importRow(const ImportQueueItem& item);
    QWidget* figureRow(const FigureDescriptionQueue::Item& item);

    LibraryStore& store_;
    FigureDescriptionQueue& figureQueue_;
    QPushButton* pauseResume_;
    QWidget* empty_;
    QScrollArea* scroll_;
    QWidget* list_ = nullptr;
    QWidget* clearRow_;
    QPushButton* clear_;
    bool scheduled_ = false;
    std::vector<Connection> connections_;
};

} // namespace tomelet
