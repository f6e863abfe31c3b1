// LazyCellGrid: a grid (or a one-column list) of equally sized cells inside a
// scroll area that makes cell widgets only for the rows near the scroll
// area's viewport and hands them over to other rows as the user scrolls, so
// a shelf of thousands of items keeps a few dozen widgets alive.
#pragma once

#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

class QAbstractScrollArea;

namespace tomelet {

class LazyCellGrid : public QWidget {
public:
    // Makes an empty cell widget (parented to the grid by the grid).
    using MakeCell = std::function<QWidget*()>;
    // Shows item `index` in a cell made by MakeCell (new or reused).
    using BindCell = std::function<void(QWidget* cell, std::size_t index)>;

    struct Metrics {
        // Width of a column; in a one-column list the cells take the whole width.
        int cellWidth = 180;
        int cellHeight = 300;
        int columnSpacing = 22;
        int rowSpacing = 26;
        bool singleColumn = false;
    };

    LazyCellGrid(MakeCell make, BindCell bind, QWidget* parent = nullptr);

    void setMetrics(Metrics metrics);
    const Metrics& metrics() const { return metrics_; }
    // Sets the number of items and binds every live cell again (the items
    // behind the indices may have changed).
    void setCount(std::size_t count);
    std::size_t count() const { return count_; }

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
    int columnsFor(int width) const;
    QRect cellRect(std::size_t index, int columns) const;
    QRect visibleArea() const;
    void watchScrollArea();

    MakeCell make_;
    BindCell bind_;
    Metrics metrics_;
    std::size_t count_ = 0;
    std::size_t made_ = 0;
    std::map<std::size_t, QWidget*> live_;
    std::vector<QWidget*> spare_;
    QAbstractScrollArea* scrollArea_ = nullptr;
    QMetaObject::Connection scrolled_;
};

} // namespace tomelet
