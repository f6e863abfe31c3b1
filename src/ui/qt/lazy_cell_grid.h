// LazyCellGrid: a grid (or a one-column list) of equally sized cells inside a
// scroll area that makes cell widgets only for the rows near the scroll
// area's viewport and hands them over to other rows as the user scrolls, so
// a shelf of thousands of items keeps a few dozen widgets alive.
//
// The items may be split into sections, each starting on a new row under a
// header of its own; the header of the section at the top of the viewport
// stays pinned there until the next one pushes it away. Headers are made
// lazily and reused too. Rows can run right to left.
#pragma once

#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAbstractScrollArea;

namespace tomelet {

class LazyCellGrid : public QWidget {
public:
    // Makes an empty cell widget (parented to the grid by the grid).
    using MakeCell = std::function<QWidget*()>;
    // Shows item `index` in a cell made by MakeCell (new or reused).
    using BindCell = std::function<void(QWidget* cell, std::size_t index)>;
    // Makes an empty section header; shows section `section` in one.
    using MakeHeader = std::function<QWidget*()>;
    using BindHeader = std::function<void(QWidget* header, std::size_t section)>;

    struct Metrics {
        // Width of a column; in a one-column list the cells take the whole width.
        int cellWidth = 180;
        int cellHeight = 300;
        int columnSpacing = 22;
        int rowSpacing = 26;
        bool singleColumn = false;
        // A fixed number of columns when above 0, else as many as fit.
        int columns = 0;
        // The first cell of a row is the rightmost.
        bool rightToLeft = false;
        // The columns are centred in the width instead of starting at the left.
        bool centred = false;
        // Height of a section header (with sections only).
        int headerHeight = 0;
    };

    LazyCellGrid(MakeCell make, BindCell bind, QWidget* parent = nullptr);

    void setMetrics(Metrics metrics);
    const Metrics& metrics() const { return metrics_; }
    // Sets the number of items and binds every live cell again (the items
    // behind the indices may have changed).
    void setCount(std::size_t count);
    std::size_t count() const { return count_; }
    // Splits the items into sections of these sizes (the count becomes their
    // sum), each under a header made by `make` and shown by `bind`.
    void setSections(std::vector<std::size_t> sizes, MakeHeader make, BindHeader bind);
    std::size_t sectionCount() const { return sections_.size(); }
    // The header showing `section`, or null when it has none now.
    QWidget* headerAt(std::size_t section) const;
    // The section pinned at the top of the viewport, if any.
    std::optional<std::size_t> pinnedSection() const { return pinned_; }
    // Where item `index` lies in the grid, whether or not it has a cell.
    QRect itemRect(std::size_t index) const;

    // Columns that fit the current width (at least one).
    int columns() const;
    // Cell widgets made since the grid was built (never more than a few
    // screens' worth, whatever the count).
    std::size_t cellsMade() const { return made_; }
    // The cell showing `index`, or null when that row has no cell now.
    QWidget* cellAt(std::size_t index) const;
    // Lays the cells out for the current viewport at once (the grid does it
    // by itself on scrolling, resizing and showing).
    void updateCells();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Section {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    struct Placed {
        int headerTop = 0;
        int rowsTop = 0;
        int bottom = 0;  // one past the last row
    };
    int columnsFor(int width) const;
    int headerSpace() const;
    // Where each section lies for `columns`.
    std::vector<Placed> place(int columns) const;
    std::size_t sectionOf(std::size_t index) const;
    QRect cellRect(std::size_t index, int columns, const std::vector<Placed>& placed) const;
    void updateHeaders(const std::vector<Placed>& placed, const QRect& area);
    QRect visibleArea() const;
    void watchScrollArea();

    MakeCell make_;
    BindCell bind_;
    Metrics metrics_;
    std::size_t count_ = 0;
    std::size_t made_ = 0;
    std::map<std::size_t, QWidget*> live_;
    std::vector<QWidget*> spare_;
    // Always at least one section; a header only with makeHeader_.
    std::vector<Section> sections_{Section{}};
    MakeHeader makeHeader_;
    BindHeader bindHeader_;
    std::map<std::size_t, QWidget*> liveHeaders_;
    std::vector<QWidget*> spareHeaders_;
    std::optional<std::size_t> pinned_;
    QAbstractScrollArea* scrollArea_ = nullptr;
    QWidget* viewport_ = nullptr;  // scrollArea_'s, when it was watched
    QMetaObject::Connection scrolled_;
};

} // namespace tomelet
