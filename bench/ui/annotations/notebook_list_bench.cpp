// What a long notebook costs the panel's list: handing it 5,000 entries and
// showing the first screen (laid out and painted), and scrolling to the end.
// Rows are painted, not widgets, so the cost should follow the rows on screen
// plus a light pass over all of them for their heights.
#include "ui/annotations/reader_notebook_list.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>

namespace {

using namespace tomelet;

QApplication& application() {
    static int argc = 1;
    static char name[] = "ui_annotations_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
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

void setList(QListView& list, ReaderNotebookListModel& model, const std::vector<ReaderNotebookItem>& items) {
    std::vector<QString> pages;
    for (const auto& item : items) pages.push_back(QString::number(item.pageNumber) + QStringLiteral("ページ"));
    model.setEntries(items, std::move(pages));
    list.grab();  // lays out and paints what the viewport shows
    QApplication::processEvents();
}

void NotebookOf5000FirstScreen(benchmark::State& state) {
    application();
    const auto items = entries(5000);
    QListView list;
    list.resize(340, 800);
    list.setLayoutMode(QListView::Batched);
    list.setBatchSize(200);
    list.setUniformItemSizes(false);
    auto* model = new ReaderNotebookListModel(&list);
    list.setModel(model);
    list.setItemDelegate(new ReaderNotebookRowDelegate(&list));
    list.show();
    for (auto _ : state) {
        setList(list, *model, items);
        model->setEntries({}, {});
    }
}
BENCHMARK(NotebookOf5000FirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

void NotebookOf5000ScrollToEnd(benchmark::State& state) {
    application();
    const auto items = entries(5000);
    QListView list;
    list.resize(340, 800);
    list.setLayoutMode(QListView::Batched);
    list.setBatchSize(200);
    auto* model = new ReaderNotebookListModel(&list);
    list.setModel(model);
    list.setItemDelegate(new ReaderNotebookRowDelegate(&list));
    list.show();
    setList(list, *model, items);
    for (auto _ : state) {
        list.scrollToBottom();
        list.grab();
        list.scrollToTop();
        list.grab();
    }
}
BENCHMARK(NotebookOf5000ScrollToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
