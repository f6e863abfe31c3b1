// The library window's recompute of its shelf on one keystroke, shared by
// the benchmarks of the rules and of the window's cells: filter and sort,
// group into series (or list singly while searching), pick the book to
// continue, then hand the items to `makeCells` (nothing here; the widget
// benchmark passes the shelf's cell making).
#pragma once

#include "library/library_series.h"
#include "library/shelf_presentation.h"
#include "platform/core/text.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tomelet::bench {

constexpr int kShelfBooks = 5000;

// Typing a Japanese title, then a Latin one, then clearing the field.
inline const std::vector<std::string>& shelfKeystrokes() {
    static const std::vector<std::string> k = {"か", "かわ", "かわの", "カワノ本", "", "v", "vo", "vol", "volume 1", ""};
    return k;
}

// 5,000 books, a fifth of them in 200 series, a tenth being read.
inline std::vector<Book> makeSeriesShelf(std::map<std::string, BookReadingSummary>& summaries) {
    static const char* kana[] = {"かわの", "やまの", "うみの", "そらの", "もりの", "ひかりの"};
    static const char* kanji[] = {"物語", "歴史", "随筆", "研究", "入門", "全集"};
    static const char* latin[] = {"Volume", "Reader", "Essays", "History", "Notes", "Studies"};
    static const char* authors[] = {"夏目 漱石", "森　鴎外", "Jane Austen", "樋口一葉", "Mark Twain", "宮沢賢治"};
    std::mt19937 random(42);
    std::vector<Book> books;
    for (int i = 0; i < kShelfBooks; ++i) {
        Book b;
        b.id = "book-" + std::to_string(i);
        if (i % 2 == 0)
            b.title = std::string(kana[random() % 6]) + kanji[random() % 6] + " 第" + std::to_string(random() % 40) + "巻";
        else
            b.title = std::string(latin[random() % 6]) + " " + std::to_string(random() % 200);
        if (i % 7 == 0) b.title = "カワノ本 " + std::to_string(i);
        b.authors = {authors[random() % 6]};
        if (i % 5 == 0) {
            b.seriesId = "series-" + std::to_string(i % 200);
            b.seriesTitle = "Series " + std::to_string(i % 200);
            b.seriesVolume = static_cast<std::int64_t>(i / 200);
        }
        b.status = i % 13 == 0 ? "processing" : "ready";
        b.createdAt = "2025-01-" + std::to_string(10 + random() % 18) + "T00:00:00Z";
        if (i % 10 == 0) {
            BookReadingSummary s;
            s.state = BookReadingSummary::State::reading;
            s.percent = static_cast<std::int64_t>(random() % 100);
            s.lastReadAt = SystemTime{} + std::chrono::hours(random() % 10000);
            summaries[b.id] = s;
        }
        books.push_back(std::move(b));
    }
    return books;
}

using MakeShelfCells = std::function<std::size_t(const std::vector<LibraryShelfItem>&)>;

// One recompute per iteration, cycling through the keystrokes.
inline void runShelfRecompute(benchmark::State& state, const MakeShelfCells& makeCells) {
    std::map<std::string, BookReadingSummary> summaries;
    const auto books = makeSeriesShelf(summaries);
    const std::set<std::string> onDevice;
    std::size_t k = 0, items = 0, cells = 0;
    for (auto _ : state) {
        const auto& typed = shelfKeystrokes()[k++ % shelfKeystrokes().size()];
        const bool searching = !text::isBlank(typed);
        auto visible = filterAndSortBooks(books, LibraryFilter::all, LibrarySortOrder::recentlyRead, std::nullopt,
                                          typed, summaries, onDevice);
        std::vector<LibraryShelfItem> shelf;
        if (searching) {
            shelf.reserve(visible.size());
            for (auto& b : visible) shelf.push_back(LibraryShelfItem::single(std::move(b)));
        } else {
            shelf = LibraryShelfItem::make(visible);
        }
        auto next = searching ? std::nullopt : continueReadingBook(books, summaries);
        items += shelf.size();
        if (makeCells) cells += makeCells(shelf);
        benchmark::DoNotOptimize(shelf);
        benchmark::DoNotOptimize(next);
    }
    state.counters["books"] = kShelfBooks;
    state.counters["itemsPerKeystroke"] = static_cast<double>(items) / static_cast<double>(state.iterations());
    if (makeCells) state.counters["cellsPerKeystroke"] = static_cast<double>(cells) / static_cast<double>(state.iterations());
}

// The floor: the filter and sort alone over the same books and keystrokes.
inline void runFilterAndSortAlone(benchmark::State& state) {
    std::map<std::string, BookReadingSummary> summaries;
    const auto books = makeSeriesShelf(summaries);
    const std::set<std::string> onDevice;
    std::size_t k = 0;
    for (auto _ : state) {
        auto visible = filterAndSortBooks(books, LibraryFilter::all, LibrarySortOrder::recentlyRead, std::nullopt,
                                          shelfKeystrokes()[k++ % shelfKeystrokes().size()], summaries, onDevice);
        benchmark::DoNotOptimize(visible);
    }
}

} // namespace tomelet::bench
