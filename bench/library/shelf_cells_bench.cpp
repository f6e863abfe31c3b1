// The shelf's recompute per keystroke over 5,000 books with the cells drawn:
// the same filter, sort and grouping as ShelfRecomputePerKeystroke, then the
// lazy grid of a window 1040 × 820 takes the new items and binds the cards
// of the visible rows (book cards and stacked series cards, as the shelf
// does). Compare with FilterAndSortAlonePerKeystroke of library_bench.
#include "shelf_recompute.h"

#include "library/book_reading_summary.h"
#include "ui/library/book_card.h"
#include "ui/library/series_stack_card.h"
#include "ui/qt/lazy_cell_grid.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

using namespace tomelet;

QApplication& application() {
    static int argc = 1;
    static char name[] = "shelf_cells_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct Cell final : QWidget {
    Cell() : card(new BookCard(this)), stack(new SeriesStackCard(this)) {}
    BookCard* card;
    SeriesStackCard* stack;
};

void ShelfRecomputeWithCellsPerKeystroke(benchmark::State& state) {
    application();
    // The items of the keystroke being drawn (the shelf view keeps its own
    // list the same way, moved in, never copied).
    const std::vector<LibraryShelfItem>* items = nullptr;
    auto* grid = new LazyCellGrid([] { return new Cell; },
                                  [&items](QWidget* widget, std::size_t index) {
                                      auto* cell = static_cast<Cell*>(widget);
                                      const auto& item = (*items)[index];
                                      cell->card->setVisible(!item.isSeries());
                                      cell->stack->setVisible(item.isSeries());
                                      if (item.isSeries()) {
                                          cell->stack->set(item.group());
                                      } else {
                                          cell->card->set(item.book(), BookReadingSummary::empty(),
                                                          BookDeviceState::notOnDevice, false);
                                      }
                                  });
    grid->setMetrics({180, 380, 22, 26, false});
    QScrollArea area;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addWidget(grid);
    column->addStretch(1);
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.resize(1040, 820);
    area.show();
    QApplication::processEvents();
    bench::runShelfRecompute(state, [&](const std::vector<LibraryShelfItem>& shelf) {
        items = &shelf;
        grid->setCount(shelf.size());
        QApplication::processEvents();
        return grid->cellsMade();
    });
    state.counters["cellWidgetsMade"] = static_cast<double>(grid->cellsMade());
}
BENCHMARK(ShelfRecomputeWithCellsPerKeystroke)->Unit(benchmark::kMillisecond);

void FilterAndSortAlone(benchmark::State& state) { bench::runFilterAndSortAlone(state); }
BENCHMARK(FilterAndSortAlone)->Unit(benchmark::kMillisecond);

} // namespace
