// The library window's work per keystroke and its offline body-text search.
//  - ShelfRecomputePerKeystroke against FilterAndSortAlonePerKeystroke: what
//    grouping series, listing singly and picking the book to continue add to
//    the filter and sort over 5,000 books (the cells are the widget
//    benchmark's, library_shelf_cells_bench, through runShelfRecompute's hook).
//  - OfflineSearch200Documents against GrepFloor200Documents: the search over
//    200 stored DoclingDocuments (about 5 MB) as the window runs it when the
//    service can't be reached, against `grep -c -F` over the same files.
#include "shelf_recompute.h"

#include "embeddings/docling_document_cache.h"
#include "library/library_text_search_model.h"
#include "platform/core/error.h"
#include "platform/core/main_actor.h"
#include "platform/crypto/digest.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <stdlib.h>

namespace {

using namespace tomelet;
namespace fs = std::filesystem;

// The empty hook makes `runShelfRecompute` skip its `makeCells` call, so no cell work is timed and
// no `cellsPerKeystroke` counter is set.
void ShelfRecomputePerKeystroke(benchmark::State& state) { bench::runShelfRecompute(state, {}); }
BENCHMARK(ShelfRecomputePerKeystroke)->Unit(benchmark::kMillisecond);

void FilterAndSortAlonePerKeystroke(benchmark::State& state) { bench::runFilterAndSortAlone(state); }
BENCHMARK(FilterAndSortAlonePerKeystroke)->Unit(benchmark::kMillisecond);

constexpr int kDocuments = 200;
constexpr const char* kQuery = "東京大学";

// 200 documents of about 25 KB each: Japanese paragraphs over 46 pages, the
// query on a few pages of every tenth book.
struct StoredLibrary {
    // Temporary directory owned by this object: it holds the cache's files and later the grep
    // benchmark's file list, and the destructor deletes it all.
    fs::path root;
    std::vector<Book> books;
    std::set<std::string> local;
    // Kept in the same order as `books`, because ScanOnly200Documents pairs `files[i]` with
    // `books[i].id`.
    std::vector<fs::path> files;
    std::size_t bytes = 0;

    StoredLibrary() {
        const char* base = std::getenv("TMPDIR");
        const std::string templ = std::string(base && *base ? base : "/tmp") + "/tomelet-library-bench-XXXXXX";
        // `mkdtemp` writes the generated name over the X's in place, so it needs a writable,
        // null-terminated copy of the template.
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        root = mkdtemp(buffer.data());
        DoclingDocumentCache cache(root / "DoclingDocument");
        const std::string paragraph = "川のある風景を描いた随筆で、季節ごとの水の色と人の暮らしを静かに語っている。";
        for (int i = 0; i < kDocuments; ++i) {
            auto texts = nlohmann::json::array();
            for (int page = 1; page <= 46; ++page) {
                std::string text = paragraph;
                // Books 0, 10, ... 190 carry the query on pages 13, 26 and 39, which makes 20
                // books with three hits each. The other 180 must be scanned without a match.
                if (i % 10 == 0 && page % 13 == 0) text += kQuery;
                // The size is read before the push, so each reference equals the item's own index:
                // page 1 gets 0 and 1, page 46 gets 90 and 91.
                texts.push_back({{"self_ref", "#/texts/" + std::to_string(texts.size())},
                                 {"label", "text"},
                                 {"text", text},
                                 {"orig", text},
                                 {"prov", {{{"page_no", page}, {"bbox", {{"l", 1.0}, {"t", 2.0}, {"r", 3.0}, {"b", 4.0}}}}}}});
                texts.push_back({{"self_ref", "#/texts/" + std::to_string(texts.size())},
                                 {"label", "text"},
                                 {"text", paragraph},
                                 {"prov", {{{"page_no", page}}}}});
            }
            // `dump` leaves non-ASCII text as plain UTF-8, so `grep -F` can find the query's
            // bytes. Without an indent the document is one line, so `grep -c` counts at most 1 per
            // file.
            const auto bytes = nlohmann::json({{"schema_name", "DoclingDocument"}, {"texts", texts}}).dump();
            Book book;
            book.id = "book-" + std::to_string(i);
            book.title = "本 " + std::to_string(i);
            BookDocumentManifest manifest;
            manifest.bookId = book.id;
            // The digest must be taken from exactly the bytes written below, since it also forms
            // the stored file's name in `files`.
            manifest.documentSha256 = crypto::sha256Hex(bytes);
            const auto file = root / "incoming.json";
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the cache is handed the file.
            std::ofstream(file, std::ios::binary) << bytes;
            cache.store(file, manifest);
            // The name is reused for the next book. Removing a file that is already gone is no
            // error, so this works whether or not `store` left it in place.
            fs::remove(file);
            files.push_back(cache.bookDirectory(book.id) / (manifest.documentSha256 + ".json"));
            this->bytes += bytes.size();
            // The id has to be read before `book` is moved from on the next line.
            local.insert(book.id);
            books.push_back(std::move(book));
        }
    }
    ~StoredLibrary() {
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

StoredLibrary& library() {
    // Built on first use and shared by the three document benchmarks, so repeated calls don't
    // write the documents again. Each caller fetches it before its timed loop, which keeps the
    // setup out of the figures.
    static StoredLibrary l;
    return l;
}

void OfflineSearch200Documents(benchmark::State& state) {
    auto& stored = library();
    ManualMainActor actor;
    DoclingDocumentCache cache(stored.root / "DoclingDocument");
    LibraryTextSearchModel::Dependencies deps;
    // Failing at once as if offline sends the model to the stored documents, with no network wait
    // in the measured time.
    deps.search = [](const std::string&, std::stop_token) -> LibraryTextSearchResponse {
        throw URLError(URLErrorCode::notConnectedToInternet);
    };
    deps.documentCache = &cache;
    deps.mainActor = &actor;
    // The model gets plain pointers to `cache` and `actor`. Both are declared before it and so are
    // destroyed after it.
    LibraryTextSearchModel model(std::move(deps));
    std::size_t groups = 0;
    for (auto _ : state) {
        bool done = false;
        model.search(kQuery, stored.books, stored.local, {}, [&] { done = true; });
        // This thread plays the main actor: queued work runs only when `runUntilIdle` is called.
        // When nothing was run it yields, leaving the processor to other threads. `done` is a
        // plain local captured by reference, so the loop must not be left before the callback has
        // set it.
        while (!done) {
            if (actor.runUntilIdle() == 0) std::this_thread::yield();
        }
        groups = model.phase->result.groups.size();
    }
    state.counters["documents"] = kDocuments;
    state.counters["MB"] = static_cast<double>(stored.bytes) / 1e6;
    state.counters["booksFound"] = static_cast<double>(groups);
}
BENCHMARK(OfflineSearch200Documents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan alone, over the same documents already in memory: what the
// search costs beyond reading the files and passing results to the main actor.
void ScanOnly200Documents(benchmark::State& state) {
    auto& stored = library();
    // Files are read here, ahead of the timed loop, so that only `searchDocument` is measured.
    std::vector<std::string> documents;
    for (const auto& f : stored.files) {
        std::ifstream in(f, std::ios::binary);
        documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (auto _ : state) {
        std::size_t matches = 0;
        for (std::size_t i = 0; i < documents.size(); ++i)
            matches += LibraryTextSearchModel::searchDocument(stored.books[i].id, documents[i], kQuery).size();
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(ScanOnly200Documents)->Unit(benchmark::kMillisecond)->UseRealTime();

void GrepFloor200Documents(benchmark::State& state) {
    auto& stored = library();
    const auto list = stored.root / "files.txt";
    {
        // The inner block closes the stream, so the list is complete on disk before `xargs` reads
        // it. The null separators match `xargs -0` and keep paths with spaces whole.
        std::ofstream out(list);
        for (const auto& f : stored.files) out << f.string() << '\0';
    }
    const std::string command =
        "xargs -0 grep -c -F '" + std::string(kQuery) + "' < '" + list.string() + "' > /dev/null";
    for (auto _ : state) {
        int status = std::system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
    state.counters["documents"] = kDocuments;
}
// Wall-clock time is needed because the work happens in child processes, whose processor time
// isn't counted for this thread.
BENCHMARK(GrepFloor200Documents)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
