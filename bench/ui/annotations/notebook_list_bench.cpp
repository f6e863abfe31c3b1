// What a long notebook costs the panel's list: handing it 5,000 entries and
// showing the first screen (laid out and painted), and scrolling to the end.
// The list is a one-column grid of reused row widgets, as the panel builds it,
// so the cost should follow the rows near the viewport, not the entries.
#include "ui/annotations/reader_notebook_row.h"
#include "ui/qt/lazy_cell_grid.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

namespace {

using namespace tomelet;

QApplication& application() {
    static int argc = 1;
    static char name[] = "ui_annotations_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the application going in the exit handlers, after or
    // before what was made on it, crashes the program at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::vector<ReaderNotebookItem> entries(int count) {
    std::vector<ReaderNotebookItem> items;
    for (int i = 0; i < count; ++i) {
        ReaderNotebookItem item;
        item.id = "h" + std::to_string(i);
        item.kind = i % 7 == 0 ? ReaderNotebookItem::Kind::bookmark : ReaderNotebookItem::Kind::highlight;
        item.pageNumber = i / 10 + 1;
        if (item.kind == ReaderNotebookItem::Kind::highlight) {
            item.color = static_cast<HighlightColor>(i % 5);
            item.quote = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。" + std::to_string(i);
            if (i % 3 == 0) item.noteBody = "メモの本文がここに入ります。";
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The panel's list: a scroll area over a one-column grid of notebook rows.
struct NotebookList {
    explicit NotebookList(const std::vector<ReaderNotebookItem>& items) : items(items) {
        area.resize(340, 800);
        area.setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        grid = new LazyCellGrid([] { return new ReaderNotebookRow; },
                                [this](QWidget* row, std::size_t index) {
                                    const auto& item = this->items[index];
                                    static_cast<ReaderNotebookRow*>(row)->bind(
                                        index, item, QString::number(item.pageNumber) + QStringLiteral("ページ"));
                                },
                                content);
        LazyCellGrid::Metrics metrics;
        metrics.singleColumn = true;
        metrics.cellWidth = 0;
        metrics.cellHeight = ReaderNotebookRow::rowHeight(area.font());
        metrics.columnSpacing = 0;
        metrics.rowSpacing = 0;
        grid->setMetrics(metrics);
        column->addWidget(grid);
        column->addStretch(1);
        area.setWidget(content);
        area.show();
    }
    void setCount(std::size_t count) {
        grid->setCount(count);
        area.grab(); // lays out and paints what the viewport shows
        QApplication::processEvents();
    }
    const std::vector<ReaderNotebookItem>& items;
    QScrollArea area;
    LazyCellGrid* grid = nullptr;
};

void NotebookOf5000FirstScreen(benchmark::State& state) {
    application();
    const auto items = entries(5000);
    NotebookList list(items);
    for (auto _ : state) {
        list.setCount(items.size());
        list.setCount(0);
    }
}
BENCHMARK(NotebookOf5000FirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

void NotebookOf5000ScrollToEnd(benchmark::State& state) {
    application();
    const auto items = entries(5000);
    NotebookList list(items);
    list.setCount(items.size());
    auto* bar = list.area.verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(bar->maximum());
        list.area.grab();
        bar->setValue(0);
        list.area.grab();
    }
    state.counters["rows_made"] = static_cast<double>(list.grid->cellsMade());
}
BENCHMARK(NotebookOf5000ScrollToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
