// The notebook panel of the reader's inspector: every highlight, note and
// bookmark of the book, filtered by kind and colour, opened, recoloured,
// deleted, synced by hand and exported as Markdown. It keeps only its
// filters and the copied flag; everything else follows the annotations
// model and the store. The list makes row widgets only near its viewport,
// so notebooks of thousands of entries stay light. Main actor only.
#pragma once

#include "annotations/reader_notebook.h"
#include "platform/core/main_actor.h"
#include "platform/core/signal.h"
#include "reader/native_reader_store.h"
#include "ui/annotations/share_menu.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tomelet {

class LazyCellGrid;
class ReaderNotebookRow;
class ReaderSwatchButton;

struct ReaderNotebookServices {
    // Where the panel's tasks run; the process's main actor when null.
    MainActor* actor = nullptr;
    ShareServices share{};
    // The export date; the system clock when empty.
    std::function<SystemTime()> now{};
};

class ReaderNotebookView : public QWidget {
public:
    ReaderNotebookView(std::shared_ptr<NativeReaderStore> store, std::function<void()> didOpenItem,
                       std::function<void()> close, ReaderNotebookServices services = {}, QWidget* parent = nullptr);
    ~ReaderNotebookView() override;

    // ---- state
    ReaderNotebookKindFilter kind() const { return kind_; }
    const std::set<HighlightColor>& colors() const { return colors_; }
    bool copiedMarkdown() const { return copiedMarkdown_; }
    const std::vector<ReaderNotebookItem>& allItems() const { return items_; }
    const std::vector<ReaderNotebookItem>& filteredItems() const { return filtered_; }
    QString markdown() const;

    // ---- actions
    void setKind(ReaderNotebookKindFilter kind);
    void toggleColor(HighlightColor color);
    void clearColors();
    void copyMarkdown();
    void openItem(const ReaderNotebookItem& item);
    // The entry's context menu, as the list shows it.
    QMenu* itemMenu(const ReaderNotebookItem& item, QWidget* parent);

    // ---- parts, for the window and tests
    QLabel* countLabel() const { return count_; }
    QToolButton* exportButton() const { return export_; }
    QAction* copyMarkdownAction() const { return copyMarkdown_; }
    QLabel* syncIcon() const { return syncIcon_; }
    QLabel* syncStatusLabel() const { return syncStatus_; }
    QLabel* rejectedLabel() const { return rejected_; }
    QPushButton* syncButton() const { return syncButton_; }
    QPushButton* clearColorsButton() const { return clearColors_; }
    ReaderSwatchButton* colorChip(HighlightColor color) const;
    QAbstractButton* kindButton(ReaderNotebookKindFilter kind) const;
    // The scrolling list ("reader-notebook-list") and the grid of its rows.
    QScrollArea* list() const { return list_; }
    LazyCellGrid* rows() const { return rows_; }
    // The row showing filtered entry `index`, or null while it is far from
    // the viewport.
    ReaderNotebookRow* row(std::size_t index) const;
    // The empty state shown (its title), or none while the list shows.
    std::optional<QString> emptyStateTitle() const;
    QString emptyStateDescription() const;
    // The symbol name the sync line shows.
    const QString& syncSymbol() const { return syncSymbol_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    ReaderAnnotationsModel& model() const { return store_->userAnnotations(); }
    QWidget* makeHeader();
    void refreshEntries();
    void refreshFilters();
    void refreshSync();
    void post(std::function<void()> task);
    void deleteItem(const ReaderNotebookItem& item);
    QWidget* makeRow();
    void bindRow(QWidget* row, std::size_t index);
    void updateRowMetrics();
    bool stepFocus(std::size_t from, int step, bool tab);
    void focusRow(std::size_t index, Qt::FocusReason reason);
    void leaveList(bool forward);

    std::shared_ptr<NativeReaderStore> store_;
    std::function<void()> didOpenItem_;
    std::function<void()> close_;
    ReaderNotebookServices services_;
    MainActor& actor_;

    ReaderNotebookKindFilter kind_ = ReaderNotebookKindFilter::all;
    std::set<HighlightColor> colors_;
    bool copiedMarkdown_ = false;
    std::vector<ReaderNotebookItem> items_;
    std::vector<ReaderNotebookItem> filtered_;
    bool hasFiltered_ = false;

    QLabel* count_ = nullptr;
    QToolButton* export_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QAction* copyMarkdown_ = nullptr;
    QPointer<ShareMenu> shareMenu_;
    QLabel* syncIcon_ = nullptr;
    QLabel* syncStatus_ = nullptr;
    QLabel* rejected_ = nullptr;
    QPushButton* syncButton_ = nullptr;
    std::array<QAbstractButton*, 4> kindButtons_{};
    std::array<ReaderSwatchButton*, 5> chips_{};
    QPushButton* clearColors_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QScrollArea* list_ = nullptr;
    LazyCellGrid* rows_ = nullptr;
    // The page text of each filtered entry.
    std::vector<QString> pages_;
    // Set while the list itself moves the focus between its rows.
    bool movingFocus_ = false;
    QString syncSymbol_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
