// The lazy grid inside a real scroll area: only rows near the viewport get
// cell widgets, and scrolling hands the same widgets to other rows.
#include "qt_test_application.h"
#include "ui/qt/lazy_cell_grid.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <set>

namespace tomelet {
namespace {

struct GridInScrollArea {
    explicit GridInScrollArea(LazyCellGrid::Metrics metrics, std::size_t count) {
        grid = new LazyCellGrid([] { return new QLabel; },
                                [this](QWidget* cell, std::size_t index) {
                                    static_cast<QLabel*>(cell)->setText(QString::number(index));
                                    ++binds;
                                });
        grid->setMetrics(metrics);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(new QLabel("above the grid"));
        column->addWidget(grid);
        column->addStretch(1);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(800, 600);
        grid->setCount(count);
        area.show();
        testing::processQtEvents();
    }
    std::set<int> shownIndices() const {
        std::set<int> shown;
        for (auto* label : grid->findChildren<QLabel*>()) {
            if (label->isVisible()) shown.insert(label->text().toInt());
        }
        return shown;
    }
    QScrollArea area;
    LazyCellGrid* grid;
    int binds = 0;
};

TEST(LazyCellGridTest, OnlyRowsNearTheViewportHaveCellsAndScrollingReusesThem) {
    struct Case {
        const char* name;
        LazyCellGrid::Metrics metrics;
        int columns;
    };
    const std::vector<Case> cases{
        {"grid of 180-point columns", {180, 300, 22, 26, false}, 3},
        {"one-column list", {0, 80, 0, 2, true}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridInScrollArea view(c.metrics, 2000);
        EXPECT_EQ(view.grid->columns(), c.columns);
        const int rowStep = c.metrics.cellHeight + c.metrics.rowSpacing;
        const int rows = (2000 + c.columns - 1) / c.columns;
        EXPECT_EQ(view.grid->height(), rows * rowStep - c.metrics.rowSpacing);
        const auto madeAtFirst = view.grid->cellsMade();
        EXPECT_GT(madeAtFirst, 0u);
        EXPECT_LT(madeAtFirst, 200u);
        ASSERT_NE(view.grid->cellAt(0), nullptr);
        EXPECT_EQ(view.grid->cellAt(0)->geometry(),
                  QRect(0, 0, c.metrics.singleColumn ? view.grid->width() : 180, c.metrics.cellHeight));
        EXPECT_EQ(view.grid->cellAt(1999), nullptr);

        // Scrolling through the whole shelf makes no new rows' worth of widgets.
        auto* bar = view.area.verticalScrollBar();
        for (int value = 0; value <= bar->maximum(); value += 400) {
            bar->setValue(value);
            testing::processQtEvents();
        }
        bar->setValue(bar->maximum());
        testing::processQtEvents();
        EXPECT_LT(view.grid->cellsMade(), 200u);
        EXPECT_LE(view.grid->cellsMade(), madeAtFirst * 2);
        ASSERT_NE(view.grid->cellAt(1999), nullptr);
        EXPECT_EQ(static_cast<QLabel*>(view.grid->cellAt(1999))->text(), "1999");
        EXPECT_EQ(view.grid->cellAt(0), nullptr);
        EXPECT_TRUE(view.shownIndices().count(1999));
        EXPECT_FALSE(view.shownIndices().count(0));
    }
}

TEST(LazyCellGridTest, ANewCountBindsLiveCellsAgainAndDropsRowsThatWent) {
    GridInScrollArea view({180, 300, 22, 26, false}, 10);
    ASSERT_NE(view.grid->cellAt(9), nullptr);
    const int bindsBefore = view.binds;
    view.grid->setCount(4);
    testing::processQtEvents();
    EXPECT_EQ(view.grid->cellAt(9), nullptr);
    EXPECT_NE(view.grid->cellAt(3), nullptr);
    EXPECT_GE(view.binds - bindsBefore, 4);
    EXPECT_EQ(view.shownIndices(), (std::set<int>{0, 1, 2, 3}));
    view.grid->setCount(0);
    testing::processQtEvents();
    EXPECT_TRUE(view.shownIndices().empty());
    EXPECT_EQ(view.grid->height(), 0);
}


// Sections start on new rows under their headers, the header of the section at
// the viewport's top stays pinned there, and rows can run right to left.
TEST(LazyCellGridTest, SectionsPinTheCurrentHeaderAndRowsCanRunRightToLeft) {
    QScrollArea area;
    auto* grid = new LazyCellGrid([] { return new QLabel; },
                                  [](QWidget* cell, std::size_t index) {
                                      static_cast<QLabel*>(cell)->setText(QString::number(index));
                                  });
    LazyCellGrid::Metrics metrics{100, 100, 10, 10, false};
    metrics.columns = 3;
    metrics.rightToLeft = true;
    metrics.headerHeight = 20;
    grid->setMetrics(metrics);
    area.setWidget(grid);
    area.setWidgetResizable(true);
    area.resize(400, 300);
    // 4 items (two rows), 1 item, 300 items.
    grid->setSections({4, 1, 300}, [] { return new QLabel; },
                      [](QWidget* header, std::size_t section) {
                          static_cast<QLabel*>(header)->setText("section " + QString::number(section));
                      });
    area.show();
    testing::processQtEvents();

    EXPECT_EQ(grid->sectionCount(), 3u);
    EXPECT_EQ(grid->count(), 305u);
    // Right to left: item 0 is the rightmost of its row; item 3 opens row two.
    EXPECT_GT(grid->itemRect(0).x(), grid->itemRect(2).x());
    EXPECT_EQ(grid->itemRect(3).x(), grid->itemRect(0).x());
    EXPECT_GT(grid->itemRect(3).y(), grid->itemRect(0).y());
    // The one-item section starts its own row below its header.
    EXPECT_GE(grid->itemRect(4).y(), grid->itemRect(3).bottom() + 20);
    EXPECT_EQ(grid->itemRect(4).x(), grid->itemRect(0).x());
    ASSERT_TRUE(grid->headerAt(0));
    EXPECT_EQ(grid->pinnedSection(), 0u);

    // Deep inside the long section its header is pinned to the viewport's top.
    area.verticalScrollBar()->setValue(grid->itemRect(150).y());
    testing::processQtEvents();
    ASSERT_EQ(grid->pinnedSection(), 2u);
    auto* pinned = grid->headerAt(2);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->y(), area.verticalScrollBar()->value());
    EXPECT_FALSE(grid->headerAt(0)) << "far headers are not kept";
    EXPECT_LT(grid->cellsMade(), 40u);
    EXPECT_TRUE(grid->cellAt(150));
    EXPECT_FALSE(grid->cellAt(0));

    // Back to plain counting: no headers, left to right.
    metrics.rightToLeft = false;
    grid->setMetrics(metrics);
    grid->setCount(5);
    testing::processQtEvents();
    EXPECT_EQ(grid->sectionCount(), 1u);
    EXPECT_LT(grid->itemRect(0).x(), grid->itemRect(1).x());
    EXPECT_FALSE(grid->pinnedSection());
}

} // namespace
} // namespace tomelet
