// The reading commands of `tomelet --agent-cli` on books shaped the way an
// import stores them (bench/reader/imported_book.h: paragraph items and
// sections, the enrichment's recognised pages with a box per character,
// about 230 KB a page), at 100, 300 and 1,000 pages, each stored through the document cache as the
// application stores a download. Beside each command, in the same loop:
// `python3 -c pass` (the cost of starting a small program), and for the
// whole book's Markdown `cat` of a file of the same size; then the same
// Markdown stored as the book's polished export, as the application stores
// a download, and printed from there beside `cat`, and three pages cut
// from it. Medians of
// AGENT_BENCH_RUNS runs (20 by default), ratios from the medians; above 1
// means tomelet is slower. A book named by the path of a stored
// DoclingDocument instead of its pages (import_bench keeps a real import's
// with TOMELET_BENCH_KEEP_DOCUMENTS) is that document, stored and read the
// same way.
//
//   agent_imported_book_bench [<tomelet> [pages | document.json ...]]
//   (AGENT_BENCH_RUNS=n runs, AGENT_BENCH_KEEP=<folder> keeps the books)
#include "embeddings/docling_document_cache.h"
#include "offline/book_export_cache.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "reader/imported_book.h"
#include "support/stand_in.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tomelet;

namespace {

// Runs the program with standard output into `out`; its wall time in
// milliseconds. Exits when it fails.
double run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
           const fs::path& out) {
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Spawned, not forked: a fork of this process (which made the book)
    // would copy its page tables and slow both sides alike.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    if (spawned != 0) status = 127 << 8;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (%d):", status);
        for (const auto& a : arguments) std::fprintf(stderr, " %s", a.c_str());
        std::fprintf(stderr, "\n");
        std::exit(1);
    }
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> peer;  // empty: python3 -c pass
    std::vector<double> ours, theirs;
};

} // namespace

int main(int argc, char** argv) {
    // Without one named, the command line built beside this program
    // (build/bench/bin/.. /../bin/tomelet).
    const std::string tomelet =
        argc >= 2 ? fs::absolute(argv[1]).string()
                  : (fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "bin" / "tomelet").string();
    if (!fs::exists(tomelet)) {
        std::fprintf(stderr, "usage: %s [<tomelet> [pages | document.json ...]] (no %s)\n", argv[0], tomelet.c_str());
        return 2;
    }
    // Each book: made up at its pages, or read from a stored document.
    std::vector<std::pair<int, fs::path>> sizes;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.find_first_not_of("0123456789") == std::string::npos)
            sizes.emplace_back(std::atoi(argv[i]), fs::path());
        else if (fs::is_regular_file(argument))
            sizes.emplace_back(0, fs::absolute(argument));
        else {
            std::fprintf(stderr, "%s: %s is neither a page count nor a stored document\n", argv[0], argument.c_str());
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{100, {}}, {300, {}}, {1000, {}}};
    const char* runsText = std::getenv("AGENT_BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 20;

    // AGENT_BENCH_KEEP=<folder>: the books are made there and kept, for trying
    // the commands by hand afterwards.
    const char* keep = std::getenv("AGENT_BENCH_KEEP");
    const fs::path work =
        keep ? fs::absolute(keep) : fs::temp_directory_path() / ("agent-import-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "home");
    const fs::path root = work / "DoclingDocument";
    const fs::path out = work / "out";
    const std::vector<std::string> environment{
        "HOME=" + (work / "home").string(), "XDG_DATA_HOME=" + (work / "home" / "data").string(),
        "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "TOMELET_AUTH_MODE=disabled", "TOMELET_API_URL=http://127.0.0.1:9",
        "TOMELET_AGENT_LOG_PATH=" + (work / "events.ndjson").string(), "TOMELET_AGENT_DOCLING_ROOT=" + root.string()};

    std::printf("tomelet --agent-cli on import-shaped books, medians of %d runs (ms); ratio = tomelet / peer; "
                "load average %s\n",
                runs, bench::loadAverage().c_str());
    DoclingDocumentCache cache(root);
    for (auto [pages, documentFile] : sizes) {
        const fs::path download = work / "download.json";
        std::size_t documentBytes = 0;
        std::string digest;
        {
            std::string document;
            if (documentFile.empty()) {
                document = bench::importedBookDocument(bench::importedPageLines(pages), "海辺の町の暮らし");
            } else {
                document = files::readFile(documentFile);
                pages = static_cast<int>(nlohmann::json::parse(document).at("pages").size());
            }
            files::writeFileAtomically(download, document);
            documentBytes = document.size();
            digest = crypto::sha256Hex(document);
        }
        const std::string bookId = (documentFile.empty() ? "imported-" : "real-import-") + std::to_string(pages);
        const auto storeStart = std::chrono::steady_clock::now();
        cache.store(download, {bookId, "docling", "DoclingDocument", "1.0.0", "backend", digest,
                               "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"});
        const double storeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - storeStart).count();
        fs::remove(download);
        const auto index = fs::file_size(cache.bookDirectory(bookId) / "read.index");
        // The projection the reading commands read, in its parts' files.
        std::uintmax_t projection = 0;
        for (const auto& entry : fs::directory_iterator(cache.bookDirectory(bookId))) {
            if (entry.path().filename().string().starts_with("read-projection-")) projection += entry.file_size();
        }
        std::printf("\n%d pages (%s): document %.1f MB, %zu bytes a page; read index %zu bytes a page; projection %zu bytes "
                    "a page; store %.0f ms\n",
                    pages, documentFile.empty() ? "made up as an import stores it" : documentFile.c_str(),
                    documentBytes / 1e6, documentBytes / static_cast<std::size_t>(pages),
                    static_cast<std::size_t>(index) / static_cast<std::size_t>(pages),
                    static_cast<std::size_t>(projection) / static_cast<std::size_t>(pages), storeMs);

        // The whole book's Markdown, once, to size the peer file.
        const std::vector<std::string> cli{tomelet, "--agent-cli"};
        auto with = [&](std::vector<std::string> tail) {
            std::vector<std::string> all = cli;
            all.insert(all.end(), tail.begin(), tail.end());
            return all;
        };
        run(with({"markdown", "--book", bookId}), environment, out);
        const fs::path sameSize = work / ("markdown-" + std::to_string(pages) + ".md");
        fs::copy_file(out, sameSize, fs::copy_options::overwrite_existing);
        std::vector<Row> rows{
            {"outline", with({"outline", "--book", bookId}), {}, {}, {}},
            {"search --query の", with({"search", "--book", bookId, "--query", "の"}), {}, {}, {}},
            {"markdown --pages 1-3", with({"markdown", "--book", bookId, "--pages", "1-3"}), {}, {}, {}},
            {"sections --query 章", with({"sections", "--book", bookId, "--query", "章"}), {}, {}, {}},
            {"figures", with({"figures", "--book", bookId}), {}, {}, {}},
            {"markdown (whole book) vs cat", with({"markdown", "--book", bookId}), {"/bin/cat", sameSize.string()}, {},
             {}},
        };
        const std::vector<std::string> python{"/usr/bin/python3", "-c", "pass"};
        const auto measure = [&](std::vector<Row>& measured) {
            for (int r = 0; r < runs; ++r) {
                for (auto& row : measured) {
                    row.ours.push_back(run(row.arguments, environment, out));
                    row.theirs.push_back(run(row.peer.empty() ? python : row.peer, environment, out));
                }
            }
        };
        measure(rows);
        // The same Markdown as the book's polished export, stored where the
        // command line looks for it, as a download is stored; printed from
        // there (an export made by the backend for this document).
        {
            const std::string markdown = files::readFile(sameSize);
            BookExportManifest manifest;
            manifest.bookId = bookId;
            manifest.format = BookExportFormat::markdown;
            manifest.sha256 = crypto::sha256Hex(markdown);
            manifest.sourceDocumentSha256 = digest;
            manifest.contentType = "text/markdown";
            manifest.size = static_cast<std::int64_t>(markdown.size());
            manifest.createdAt = manifest.updatedAt = "2026-01-01T00:00:00Z";
            BookExportCache(work / "home" / "data" / "Tomelet" / "OfflineBooks" / "BookExports")
                .store(sameSize, manifest);
        }
        std::vector<Row> exported{{"markdown (polished export) vs cat", with({"markdown", "--book", bookId}),
                                   {"/bin/cat", sameSize.string()}, {}, {}},
                                  {"markdown --pages 1-3 (export)",
                                   with({"markdown", "--book", bookId, "--pages", "1-3"}), {}, {}, {}}};
        measure(exported);
        rows.insert(rows.end(), exported.begin(), exported.end());
        for (const auto& row : rows) {
            const double ours = median(row.ours), theirs = median(row.theirs);
            std::printf("  %-32s %8.1f ms   %-16s %8.1f ms   ratio %.2f\n", row.name.c_str(), ours,
                        row.peer.empty() ? "python3 -c pass" : "cat", theirs, ours / theirs);
        }
    }
    std::printf("load average after: %s\n", bench::loadAverage().c_str());
    if (!keep) fs::remove_all(work);
    return 0;
}
