// A whole import as the application runs it — the library store's intake,
// its queue worker and the production pipeline (document script, Tesseract,
// page images, page layout, structure, figures, embeddings, uploads) —
// against the development backend and the development model, which answers
// at once, so the figure is our own work. Pages per minute for the scanned
// fixtures, the text book and a 60-page book made of their pages, each beside
// ocrmypdf's OCR alone (`-l jpn+jpn_vert --force-ocr`, as many jobs as cores)
// on the same file; the seconds of each stage from a run log bound to the
// import; the peak memory of this process and of the largest child of the
// imports.
#include "diagnostics/pipeline_run_log.h"
#include "library/library_pipeline.h"
#include "library/library_store.h"
#include "model/json_codec.h"
#include "platform/core/files.h"
#include "platform/core/main_actor.h"
#include "platform/core/worker_pool.h"
#include "platform/ocr/openmp_thread_limit.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/process/subprocess.h"

#include "character_errors.h"
#include "../support/ocrmypdf_run.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif
#ifndef TOMELET_BENCH_PROGRAMS
#define TOMELET_BENCH_PROGRAMS "build/bin"
#endif

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Measurement {
    std::int64_t pages = 0;
    double importSeconds = 0;
    std::string outcome;
    std::map<std::string, double> stageSeconds;
    std::vector<std::string> stageOrder;
    double ocrmypdf = 0;  // pages per minute
    // Character errors and expected characters of the stored page texts and
    // of the stored document, when the fixture has expected text.
    std::size_t pageErrors = 0, pageLength = 0;
    std::size_t documentErrors = 0, documentLength = 0;
};
std::map<std::string, Measurement> measurements;
std::vector<std::string> order;
// The peak resident memory of the largest child the imports waited for,
// read before ocrmypdf's first run: the kernel keeps one figure for all
// children, and ocrmypdf's would count in it. A child's figure starts from
// the size of the process it was started from (the kernel carries the peak
// across the exec), so only a figure above this process's own peak is the
// child's own.
double importChildPeakKiB = 0;
double selfPeakAtImportsKiB = 0;

double largestChildKiB() {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return static_cast<double>(children.ru_maxrss);
}

int cores() { return static_cast<int>(activeProcessorCount()); }
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double perMinute(std::int64_t pages, double s) { return s > 0 ? static_cast<double>(pages) * 60.0 / s : 0; }

// A stand-in on a free loopback port, ended with us (its standard input is
// ours to close).
class StandIn {
public:
    explicit StandIn(std::vector<std::string> arguments) {
        process::Options options;
        options.arguments = std::move(arguments);
        options.standardError = process::Redirect::discard;
        child_ = std::make_unique<process::Subprocess>(options);
        const std::regex listening(R"(listening on (http://127\.0\.0\.1:\d+))");
        while (auto line = child_->readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30))) {
            std::smatch match;
            if (std::regex_search(*line, match, listening)) {
                url_ = match[1];
                return;
            }
        }
        throw std::runtime_error(options.arguments[0] + " did not start");
    }
    const std::string& url() const { return url_; }

private:
    std::unique_ptr<process::Subprocess> child_;
    std::string url_;
};

struct BenchSetup {
    files::WorkFolder root{"bench-import"};
    std::unique_ptr<StandIn> backend;
    std::unique_ptr<StandIn> model;
    fs::path sixtyPages;
};
BenchSetup* environment = nullptr;

std::int64_t pageCount(const fs::path& pdf) {
    process::Options options;
    options.arguments = {"qpdf", "--show-npages", pdf.string()};
    auto result = process::run(options);
    return result.status.success() ? std::stoll(result.standardOutput) : 0;
}

// Every page of the scanned fixtures and the text book, over and over, cut at 60.
fs::path makeSixtyPageBook(const fs::path& folder) {
    const std::vector<std::string> parts = {"scanned-horizontal-ja.pdf", "scanned-vertical-ja.pdf",
                                            "scanned-two-column-ja.pdf", "text-book-ja.pdf"};
    process::Options joined;
    joined.arguments = {"qpdf", "--empty", "--pages"};
    for (int round = 0; round < 4; ++round)
        for (const auto& part : parts) {
            joined.arguments.push_back(std::string(TOMELET_BENCH_FIXTURES) + "/" + part);
            joined.arguments.push_back("1-z");
        }
    const auto all = folder / "repeated.pdf";
    joined.arguments.insert(joined.arguments.end(), {"--", all.string()});
    if (!process::run(joined).status.success()) return {};
    process::Options cut;
    const auto sixty = folder / "sixty-pages.pdf";
    cut.arguments = {"qpdf", "--empty", "--pages", all.string(), "1-60", "--", sixty.string()};
    if (!process::run(cut).status.success()) return {};
    return sixty;
}

fs::path fixture(const std::string& name) {
    if (name == "sixty-pages.pdf") return environment->sixtyPages;
    return fs::path(TOMELET_BENCH_FIXTURES) / name;
}

// What is printed on each page of a scanned fixture: the whole page, and its
// body alone. Nothing for files without expected text.
struct PrintedText {
    std::vector<std::string> pages;
    std::string body;
};

std::optional<PrintedText> printedText(const std::string& name) {
    const fs::path folder(TOMELET_BENCH_FIXTURES);
    PrintedText printed;
    auto joined = [](const json::Json& lines) {
        std::string text;
        for (const auto& line : lines) text += line.get<std::string>();
        return text;
    };
    if (name == "scanned-two-column-ja.pdf") {
        const auto expected = json::parse(files::readFile(folder / "two-column-expected.json"));
        const std::string body =
            expected["title"].get<std::string>() + joined(expected["left"]) + joined(expected["right"]);
        printed.pages.push_back(expected["running_head"].get<std::string>() + body +
                                expected["printed_number"].get<std::string>());
        printed.body = body;
        return printed;
    }
    const auto expected = json::parse(files::readFile(folder / "expected-text.json"));
    if (name != "scanned-horizontal-ja.pdf" && name != "scanned-vertical-ja.pdf") return std::nullopt;
    for (const auto& page : expected[name]) {
        const std::string body = joined(page.contains("lines") ? page["lines"] : page["columns_right_to_left"]);
        printed.pages.push_back(page.value("running_head", std::string()) + body +
                                page.value("printed_number", std::string()));
        printed.body += body;
    }
    return printed;
}

std::set<fs::path> storedObjects() {
    std::set<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(environment->root.path() / "backend" / "storage" / "objects", ec))
        found.insert(entry.path());
    return found;
}

// The text of a DoclingDocument's body in reading order, furniture left out.
void collectBodyText(const json::Json& document, const json::Json& item, std::string& text, int depth = 0) {
    if (depth > 64 || !item.contains("children")) return;
    for (const auto& child : item["children"]) {
        const std::string ref = child.value("$ref", std::string());
        const auto slash = ref.rfind('/');
        if (ref.rfind("#/", 0) != 0 || slash == std::string::npos || slash < 3) continue;
        const std::string list = ref.substr(2, slash - 2);
        const std::size_t index = std::stoul(ref.substr(slash + 1));
        if (!document.contains(list) || index >= document[list].size()) continue;
        const auto& node = document[list][index];
        const std::string label = node.value("label", std::string());
        if (list == "texts" && label != "page_header" && label != "page_footer" &&
            node.value("content_layer", std::string("body")) != "furniture")
            text += node.value("text", std::string());
        collectBodyText(document, node, text, depth + 1);
    }
}

// The stored page texts and document of the import that added `added`.
void measureErrors(const std::string& name, const std::set<fs::path>& added, Measurement& m) {
    const auto printed = printedText(name);
    if (!printed) return;
    std::optional<json::Json> manifest, base, enriched;
    for (const auto& path : added) {
        const std::string content = files::readFile(path);
        if (content.empty() || (content.front() != '[' && content.front() != '{')) continue;
        json::Json value;
        try {
            value = json::parse(content);
        } catch (const std::exception&) {
            continue;
        }
        if (value.is_array() && !value.empty() && value.front().is_object() && value.front().contains("pageNumber")) {
            manifest = value;
        } else if (value.is_object() && value.value("schema_name", std::string()) == "DoclingDocument" &&
                   value.contains("body")) {
            (content.find("tomelet__enrichment") != std::string::npos ? enriched : base) = value;
        }
    }
    m.pageErrors = m.pageLength = m.documentErrors = m.documentLength = 0;
    if (manifest) {
        for (const auto& page : *manifest) {
            const auto index = page.value("pageNumber", std::int64_t{0}) - 1;
            if (index < 0 || index >= static_cast<std::int64_t>(printed->pages.size())) continue;
            const auto& expected = printed->pages[static_cast<std::size_t>(index)];
            m.pageErrors += testing::characterErrors(page.value("text", std::string()), expected);
            m.pageLength += testing::visibleCharacters(expected).size();
        }
    }
    if (const auto& document = enriched ? enriched : base) {
        std::string text;
        collectBodyText(*document, (*document)["body"], text);
        m.documentErrors = testing::characterErrors(text, printed->body);
        m.documentLength = testing::visibleCharacters(printed->body).size();
    }
}

// One import through a fresh store on this thread's run loop; returns the
// item's end state and fills the stage seconds from the bound run log.
std::string importOnce(const fs::path& pdf, Measurement& m) {
    RunLoopMainActor actor;
    MainActor::setShared(&actor);
    auto log = std::make_shared<PipelineRunLog>(std::nullopt, "bench");
    std::string outcome = "not queued";
    {
        LibraryStore::Dependencies deps;
        deps.mainActor = &actor;
        std::shared_ptr<PDFIngestor> ingestor;
        deps.makeIngestor = [&ingestor](APIClient& api, MainActor& main) {
            ingestor = makeLibraryIngestor(api, main);
            return ingestor;
        };
        deps.importPipeline = [&ingestor, log](const fs::path& source, const PDFIngestor::Progress& progress,
                                               std::stop_token stop, const PDFIngestor::BookCreated& created) {
            auto scope = PipelineRunLog::current.bind(log);
            return ingestor->importPDF(source, progress, stop, created);
        };
        LibraryStore store(std::move(deps));
        std::optional<std::string> id;
        std::set<std::string> before;
        bool handed = false;
        bool quitting = false;
        int idleChecks = 0;
        auto check = [&] {
            if (!handed || quitting) return;
            if (!id) {
                for (const auto& item : store.importQueue.get())
                    if (item.kind == ProcessingQueueItemKind::importPDF && !before.count(item.id)) id = item.id;
                if (!id && store.errorMessage.get()) {
                    quitting = true;
                    actor.quit(1);
                }
                return;
            }
            for (const auto& item : store.importQueue.get()) {
                if (item.id != *id) continue;
                using S = ImportQueueItemState;
                if (item.state == S::queued && !store.importWorker && !store.isImporting.get() && ++idleChecks > 50) {
                    outcome = "left waiting in the queue";
                    quitting = true;
                    actor.quit(1);
                    return;
                }
                if (item.state == S::queued || item.state == S::processing || item.state == S::cancelling) return;
                if (store.hasActiveQueueItem() || store.isImporting.get() || store.importWorker) return;
                outcome = std::string(json::rawValue(item.state));
                // An export job still waiting would run before the next
                // import and count in its time: the next store starts clean.
                std::vector<std::string> waiting;
                for (const auto& other : store.importQueue.get())
                    if (other.kind == ProcessingQueueItemKind::generateBookExports) waiting.push_back(other.id);
                for (const auto& other : waiting) store.cancelQueueItem(other);
                quitting = true;
                actor.quit(0);
                return;
            }
            quitting = true;
            actor.quit(1);
        };
        // The worker may end without changing the queue: look again now and then.
        std::function<void()> tick = [&] {
            check();
            actor.postAfter(std::chrono::milliseconds(200), tick);
        };
        actor.post(tick);
        Connection changed = store.importQueue.changed.connect(check);
        Connection failed = store.errorMessage.changed.connect(check);
        store.didBootstrap = true;
        store.bootstrap([&] {
            for (const auto& item : store.importQueue.get()) before.insert(item.id);
            store.errorMessage = std::nullopt;
            store.importPDFs({pdf});
            handed = true;
        });
        actor.run();
    }
    MainActor::setShared(nullptr);
    for (const auto& stage : log->snapshot().stages) {
        if (!m.stageSeconds.count(stage.stage)) m.stageOrder.push_back(stage.stage);
        m.stageSeconds[stage.stage] += stage.seconds.value_or(0);
    }
    return outcome;
}

void wholeImport(benchmark::State& state, const std::string& name) {
    const auto pdf = fixture(name);
    if (pdf.empty()) {
        state.SkipWithError("qpdf could not make the 60-page book");
        return;
    }
    auto& m = measurements[name];
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    m.pages = pageCount(pdf);
    for (auto _ : state) {
        const auto before = storedObjects();
        const auto start = Clock::now();
        m.outcome = importOnce(pdf, m);
        m.importSeconds = seconds(Clock::now() - start);
        std::set<fs::path> added;
        for (const auto& path : storedObjects())
            if (!before.count(path)) added.insert(path);
        measureErrors(name, added, m);
        state.counters["pages_per_minute"] = perMinute(m.pages, m.importSeconds);
        importChildPeakKiB = largestChildKiB();
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        selfPeakAtImportsKiB = static_cast<double>(self.ru_maxrss);
        if (m.outcome != "completed") state.SkipWithError(("the import ended " + m.outcome).c_str());
    }
}

void ocrmypdfPages(benchmark::State& state, const std::string& name) {
    const auto pdf = fixture(name);
    if (pdf.empty()) {
        state.SkipWithError("qpdf could not make the 60-page book");
        return;
    }
    files::WorkFolder folder("bench-import-ocrmypdf");
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!bench::runOcrmypdf(state, {"-l", "jpn+jpn_vert", "--force-ocr"}, cores(), pdf.string(),
                                (folder.path() / "out.pdf").string()))
            return;
        const double rate = perMinute(pageCount(pdf), seconds(Clock::now() - start));
        state.counters["pages_per_minute"] = rate;
        measurements[name].ocrmypdf = rate;
    }
}

// Every import first, then ocrmypdf on the same files, so the largest child
// of the imports is read before ocrmypdf has run.
#define TOMELET_IMPORT(label, file) \
    BENCHMARK_CAPTURE(wholeImport, label, std::string(file))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#define TOMELET_OCRMYPDF(label, file) \
    BENCHMARK_CAPTURE(ocrmypdfPages, label, std::string(file))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#define TOMELET_FILES(each)                              \
    each(scanned_horizontal, "scanned-horizontal-ja.pdf") \
    each(scanned_vertical, "scanned-vertical-ja.pdf")     \
    each(scanned_two_column, "scanned-two-column-ja.pdf") \
    each(text_book, "text-book-ja.pdf")                   \
    each(sixty_pages, "sixty-pages.pdf")

TOMELET_FILES(TOMELET_IMPORT)
TOMELET_FILES(TOMELET_OCRMYPDF)

void printSummary() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\n%d cores, load average %.1f %.1f %.1f. Pages per minute of the whole import (ours), of its "
                "page stage alone, and of ocrmypdf's OCR alone:\n",
                cores(), load[0], load[1], load[2]);
    std::printf("%-28s %6s %10s %10s %10s %8s %8s  %s\n", "file", "pages", "ours", "pages only", "ocrmypdf", "ratio",
                "pages r.", "outcome");
    for (const auto& name : order) {
        const auto& m = measurements[name];
        const double ours = perMinute(m.pages, m.importSeconds);
        const auto stage = m.stageSeconds.find("page-processing");
        const double pageStage = stage == m.stageSeconds.end() ? 0 : perMinute(m.pages, stage->second);
        std::printf("%-28s %6lld %10.1f %10.1f %10.1f %8.2f %8.2f  %s\n", name.c_str(),
                    static_cast<long long>(m.pages), ours, pageStage, m.ocrmypdf,
                    m.ocrmypdf > 0 ? ours / m.ocrmypdf : 0.0, m.ocrmypdf > 0 ? pageStage / m.ocrmypdf : 0.0,
                    m.outcome.c_str());
    }
    std::printf("\nCharacter error rate (white space left out) of the stored page texts and document:\n");
    std::printf("%-28s %10s %10s\n", "file", "pages", "document");
    auto rate = [](std::size_t errors, std::size_t length) { return length ? 100.0 * errors / length : 0.0; };
    for (const auto& name : order) {
        const auto& m = measurements[name];
        if (!m.pageLength && !m.documentLength) continue;
        std::printf("%-28s %9.1f%% %9.1f%%\n", name.c_str(), rate(m.pageErrors, m.pageLength),
                    rate(m.documentErrors, m.documentLength));
    }
    for (const auto& name : order) {
        const auto& m = measurements[name];
        std::printf("\nstages of %s (s):", name.c_str());
        for (const auto& stage : m.stageOrder) std::printf("  %s %.1f", stage.c_str(), m.stageSeconds.at(stage));
        std::printf("\n");
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("\npeak memory: this process %.0f MiB", self.ru_maxrss / 1024.0);
    if (importChildPeakKiB > selfPeakAtImportsKiB) {
        std::printf(", largest child of the imports %.0f MiB\n", importChildPeakKiB / 1024.0);
    } else {
        std::printf("; no child of the imports above this process's own peak (%.0f MiB), which the kernel counts as the "
                    "start of every child's figure\n",
                    selfPeakAtImportsKiB / 1024.0);
    }
}

void setVariable(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    using namespace tomelet;
    ocr::ensureSingleThreadedOpenMP(argv);
    benchmark::Initialize(&argc, argv);
    BenchSetup env;
    environment = &env;
    const auto root = env.root.path();
    // Everything the application writes stays in the work folder.
    setVariable("XDG_DATA_HOME", (root / "data").string());
    setVariable("XDG_CACHE_HOME", (root / "cache").string());
    setVariable("XDG_CONFIG_HOME", (root / "config").string());
    const std::string programs = TOMELET_BENCH_PROGRAMS;
    try {
        env.backend = std::make_unique<StandIn>(std::vector<std::string>{
            programs + "/tomelet-dev-backend", "--data", (root / "backend").string(), "--port", "0", "--exit-on-stdin-eof"});
        env.model = std::make_unique<StandIn>(
            std::vector<std::string>{programs + "/tomelet-dev-model", "--port", "0", "--exit-on-stdin-eof"});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import_bench: %s\n", e.what());
        return 1;
    }
    setVariable("TOMELET_API_URL", env.backend->url());
    setVariable("TOMELET_LLM_PROVIDER", "ollama");
    setVariable("TOMELET_OLLAMA_BASE_URL", env.model->url());
    setVariable("TOMELET_OLLAMA_MODEL", "tomelet-dev-vision");
    ::unsetenv("TOMELET_AUTH_MODE");
    env.sixtyPages = makeSixtyPageBook(root);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
