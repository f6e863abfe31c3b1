// The reader's fallback search runs over every OCR line of a book for each
// query; a 300-page book of 40 lines a page must answer well under a second.
#include "model/ocr_text_search.h"

#include <benchmark/benchmark.h>

#include <random>

namespace tomelet {
namespace {

// Japanese body text with the mix scanned books have: kanji, both kana,
// full-width and half-width Latin, digits, punctuation, spaces and the odd
// compatibility character.
std::vector<OCRSearchPage> book(int pageCount, int linesPerPage) {
    static const std::vector<std::string> pieces = {
        "日本", "語", "の", "文章", "を", "読む", "。", "、", "カタカナ", "ひらがな", "ＡＢＣ", "abc", "Tomelet",
        "2026", "年", "第３章", " ", "「", "」", "研究", "が", "ぱ", "㍿", "é", "（注）", "ページ", "図", "表"};
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::vector<OCRSearchPage> pages;
    for (int p = 1; p <= pageCount; ++p) {
        OCRSearchPage page;
        page.pageNumber = p;
        for (int l = 0; l < linesPerPage; ++l) {
            OCRLine line;
            while (line.text.size() < 90) line.text += pieces[pick(random)];
            line.x = 0.1;
            line.y = 0.9 - 0.02 * l;
            line.width = 0.8;
            line.height = 0.018;
            page.lines.push_back(std::move(line));
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

void documentSearch(benchmark::State& state, const char* query) {
    const auto pages = book(300, 40);
    std::size_t found = 0;
    for (auto _ : state) {
        auto matches = OCRDocumentTextMatch::find(query, pages);
        found = matches.size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = static_cast<double>(found);
}

void BM_DocumentSearchCommonWord(benchmark::State& state) { documentSearch(state, "日本語"); }
void BM_DocumentSearchAbsentWord(benchmark::State& state) { documentSearch(state, "存在しない語句"); }
void BM_DocumentSearchFoldedLatin(benchmark::State& state) { documentSearch(state, "ABC"); }

void BM_PageSearchAndHighlight(benchmark::State& state) {
    const auto pages = book(300, 40);
    for (auto _ : state) {
        std::size_t rects = 0;
        for (const auto& page : pages) {
            for (const auto& match : OCRPageTextMatch::find("研究", page.lines)) {
                std::vector<std::int64_t> indices;
                for (const auto& r : match.characters) indices.push_back(r.characterIndex);
                rects += highlightRects(page.lines[match.characters.front().lineIndex], indices).size();
            }
        }
        benchmark::DoNotOptimize(rects);
    }
}

BENCHMARK(BM_DocumentSearchCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentSearchAbsentWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentSearchFoldedLatin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSearchAndHighlight)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tomelet
