// An ingestor wired to the development backend, the real document script and
// the development model, with scripted analyzers for the cases where a test
// needs an analysis to fail or answer in a given way.
#pragma once

#include "analysis/bibliographic_metadata_analyzer.h"
#include "analysis/book_structure_analyzer.h"
#include "backend/api_client.h"
#include "figures/figure_description_analyzer.h"
#include "ingest/pdf_ingestor.h"
#include "local/docling_runtime.h"
#include "local/local_docling_processor.h"
#include "local/local_page_webp_encoder.h"
#include "pagelayout/docling_page_layout_analyzer.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "pagelayout/page_layout_completion.h"
#include "platform/core/files.h"
#include "platform/core/main_actor.h"

#include "dev_backend_fixture.h"
#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <functional>
#include <mutex>
#include <sstream>

namespace tomelet::testing {

// Answers or failures handed out in order; the last one repeats.
template <class T>
class Script {
public:
    using Step = std::function<T()>;
    // Takes no lock, unlike next(), so a test adds its steps before the run that draws on them
    // starts.
    void push(Step step) { steps_.push_back(std::move(step)); }
    // Needs at least one pushed step, since back() on an empty deque is undefined. With steps A
    // and B pushed, three calls give A, B, B. The lock is held until the step has returned, so
    // steps run one at a time, and a step must not call next() on its own script: that would
    // deadlock.
    T next() {
        std::lock_guard lock(mutex_);
        // Counted before the step runs, so a call whose step throws counts too.
        ++calls_;
        // Copied rather than referenced, because pop_front() destroys the front element before the
        // step is run.
        auto step = steps_.size() > 1 ? steps_.front() : steps_.back();
        if (steps_.size() > 1) steps_.pop_front();
        return step();
    }
    // Reads without the lock; ask once the run that uses the script has finished.
    int calls() const { return calls_; }
    // Tells whether a step was ever pushed, not whether the answers are used up: next() keeps the
    // last one, so this stays false after the first push.
    bool empty() const { return steps_.empty(); }

private:
    std::mutex mutex_;
    std::deque<Step> steps_;
    int calls_ = 0;
};

// Records what the pipeline passed in, then lets the script answer or throw. The recording comes
// first, so a call that fails is still visible to the test.
class ScriptedBibliography final : public analysis::BookBibliographicMetadataAnalyzing {
public:
    analysis::InferredBookMetadata analyze(const std::string& sourceTitle, std::int64_t, const std::vector<StructureOCRPage>&,
                                           const std::vector<StructurePageImage>& images,
                                           const analysis::BibliographicFileEvidence&, std::stop_token) override {
        titles.push_back(sourceTitle);
        // Holds the count of the latest call only, while titles grows by one entry with each call.
        imageCount = images.size();
        return script.next();
    }
    Script<analysis::InferredBookMetadata> script;
    std::vector<std::string> titles;
    std::size_t imageCount = 0;
};

class ScriptedStructure final : public analysis::BookStructureAnalyzing {
public:
    BookStructureDocument analyze(const analysis::BookStructureEvidence& evidence, std::stop_token) override {
        evidenceTitle = evidence.title;
        return script.next();
    }
    Script<BookStructureDocument> script;
    std::string evidenceTitle;
};

class ScriptedFigures final : public FigureDescriptionAnalyzing {
public:
    FigureDescriptionAnalysis analyze(const std::string&, const std::vector<FigureAnalysisCandidate>& candidates, bool,
                                      std::stop_token) override {
        candidateCount = candidates.size();
        return script.next();
    }
    Script<FigureDescriptionAnalysis> script;
    std::size_t candidateCount = 0;
};

// A figure analyzer that stops the run when the figure stage asks it: a
// cancellation during a late stage of the document pipeline.
class StoppingFigures final : public FigureDescriptionAnalyzing {
public:
    // Keeps a reference, so the stop source has to outlive this analyzer.
    explicit StoppingFigures(std::stop_source& stop) : stop_(stop) {}
    FigureDescriptionAnalysis analyze(const std::string&, const std::vector<FigureAnalysisCandidate>&, bool,
                                      std::stop_token) override {
        // Stop is requested before the throw, so tokens of this source already report it when the
        // exception reaches the caller.
        stop_.request_stop();
        throw CancellationError();
    }

private:
    std::stop_source& stop_;
};

// A page-layout analyzer that assembles nothing (as a run whose pages all
// came back empty would) under the given provider's settings, and forgets a
// book's layouts in the given cache.
class EmptyPageLayout final : public pagelayout::DoclingPageLayoutAnalyzing {
public:
    explicit EmptyPageLayout(pagelayout::DoclingPageLayoutCache& cache) : cache_(cache) {}
    DoclingPageLayoutRun analyzePages(const pagelayout::DoclingPageLayoutRequest&,
                                      const pagelayout::DoclingPageLayoutProgress&, std::stop_token) override {
        DoclingPageLayoutRun run;
        run.settings = DoclingPageLayoutModelSettings{"m", "default", "ollama:tomelet-dev-vision", "Ollama"};
        return run;
    }
    // Removes from the real cache even though analyzePages() never touches it, so a test can put
    // layouts there and see them go.
    void discardCachedLayouts(const std::string& bookId) override { cache_.removeBook(bookId); }

private:
    pagelayout::DoclingPageLayoutCache& cache_;
};

// One model process serves the whole suite, while each test gets its own folders, environment
// overrides, API client and layout cache. ingestor() combines these, so it may be called only
// after SetUp() has filled locations_ and api_.
class IngestPipelineTest : public DevBackendTest {
protected:
    // Hides the base's static function of the same name, so the base's must be called by hand. The
    // model starts after the base's set-up and is stopped before the base's tear-down.
    static void SetUpTestSuite() {
        DevBackendTest::SetUpTestSuite();
        model_ = std::make_unique<DevModelProcess>();
    }
    static void TearDownTestSuite() {
        model_.reset();
        DevBackendTest::TearDownTestSuite();
    }

    void SetUp() override {
        DevBackendTest::SetUp();
        environment_.push_back(std::make_unique<ScopedEnvironment>("TOMELET_LLM_PROVIDER", "ollama"));
        environment_.push_back(std::make_unique<ScopedEnvironment>("TOMELET_OLLAMA_BASE_URL", model_->baseURL()));
        environment_.push_back(std::make_unique<ScopedEnvironment>("TOMELET_OLLAMA_MODEL", DevModelProcess::kModel));
        environment_.push_back(std::make_unique<ScopedEnvironment>("XDG_DATA_HOME", (root_ / "data").string()));
        environment_.push_back(std::make_unique<ScopedEnvironment>("XDG_CACHE_HOME", (root_ / "cache").string()));
        // Starts from the current locations and replaces just the three bases below.
        locations_ = DoclingRuntimeLocations::current();
        locations_.supportBase = root_ / "support";
        locations_.cacheBase = root_ / "docling-cache";
        // Has to be the same directory that TearDown() scans and documentScriptRunning() searches
        // command lines for; with another one those checks would find nothing and pass.
        locations_.temporaryBase = std::filesystem::temp_directory_path();
        api_ = std::make_shared<APIClient>(
            backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    void TearDown() override {
        // No work folder of a run may outlive it.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
            const auto name = entry.path().filename().string();
            // Compared by name alone and with case, among the direct entries of the temporary
            // directory. A new kind of work folder goes unnoticed until its prefix is added here.
            // ADD_FAILURE does not end the function, so every leftover is reported and the cleanup
            // below still runs.
            for (const char* prefix : {"Tomelet-Docling-", "Tomelet-FigureArtifacts-", "tomelet-figures-",
                                       "tomelet-bibliography-", "tomelet-crop-review-", "Tomelet-pages-",
                                       "Tomelet-RecognisedLines-", "Tomelet-CharacterBoxes-"}) {
                if (name.starts_with(prefix)) ADD_FAILURE() << "left behind: " << name;
            }
        }
        EXPECT_FALSE(documentScriptRunning()) << "a document script outlived its run";
        EXPECT_FALSE(pageDrawingChildRunning()) << "a page drawing child outlived its run";
        // Drops this fixture's overrides before the base undoes its own set-up, the reverse of
        // SetUp().
        environment_.clear();
        DevBackendTest::TearDown();
    }

    // Whether a document script working below this test's temporary folder
    // still runs.
    bool documentScriptRunning() const {
        const auto temporary = std::filesystem::temp_directory_path().string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            // Process folders in /proc have purely numeric names: "1234" is kept, "self" and
            // "meminfo" are skipped.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmdline;
            try {
                cmdline = files::readFile(entry.path() / "cmdline");
            } catch (const Error&) {
                continue; // the process ended meanwhile
            }
            // Both parts are needed: the path alone would match any program given a file there,
            // the script name alone a script working for some other folder. The arguments are
            // separated by NUL bytes, which find() on a std::string passes over.
            if (cmdline.find(temporary) != std::string::npos && cmdline.find("local.py") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Whether a page drawing child of this process still runs.
    static bool pageDrawingChildRunning() {
        const std::string parent = std::to_string(::getpid());
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat;
            try {
                stat = files::readFile(entry.path() / "stat");
            } catch (const Error&) {
                continue; // the process ended meanwhile
            }
            // "pid (name) state ppid …"; the name is cut to 15 bytes.
            const auto close = stat.rfind(')');
            if (close == std::string::npos || stat.find("(tomelet-page-re") == std::string::npos) continue;
            // Reading starts after the last parenthesis because the name itself may hold spaces or
            // parentheses. From "812 (tomelet-page-re) S 640 1" this leaves " S 640 1", giving
            // state "S" and ppid "640".
            std::istringstream fields(stat.substr(close + 1));
            std::string state, ppid;
            fields >> state >> ppid;
            // The parent check leaves out children of other test programs running at the same
            // time. The state is not looked at, so a child that has ended but was not waited for
            // counts as well.
            if (ppid == parent) return true;
        }
        return false;
    }

    static DevModelProcess& model() { return *model_; }

    std::shared_ptr<LocalDoclingProcessor> docling() const {
        // 8ULL << 30 is 8589934592, which does not fit in 32 bits; hence the ULL.
        LocalProcessingProfile profile(2, 8ULL << 30, {});
        profile.doclingThreads = 2;
        return std::make_shared<LocalDoclingProcessor>(profile, DoclingRuntime(locations_), [] { return "v1"; });
    }

    // The ingestor with the given analyzers; the production ones (talking to
    // the development model) where none is given.
    std::unique_ptr<PDFIngestor> ingestor(std::shared_ptr<analysis::BookBibliographicMetadataAnalyzing> bibliography = {},
                                          std::shared_ptr<analysis::BookStructureAnalyzing> structure = {},
                                          std::shared_ptr<FigureDescriptionAnalyzing> figures = {},
                                          std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayout = {}) {
        // Each empty pointer is replaced on its own, so a test can script one analyzer and keep
        // the real ones for the rest. The real ones get empty lists of retry delays, leaving no
        // delays to wait out.
        if (!bibliography) {
            bibliography = std::make_shared<analysis::BookBibliographicMetadataAnalyzer>(
                llm::ProviderSelectionContext{}, Environment::process(), std::vector<Duration>{});
        }
        if (!structure) {
            structure = std::make_shared<analysis::BookStructureAnalyzer>(
                std::make_shared<analysis::SelectedProviderBookStructureCompletion>(), std::vector<Duration>{});
        }
        if (!figures) {
            FigureAnalyzerOptions options;
            options.transientRetryDelays = {};
            figures = std::make_shared<OpenAIFigureDescriptionAnalyzer>(std::move(options));
        }
        if (!pageLayout) {
            auto analyzer = std::make_shared<pagelayout::DoclingPageLayoutAnalyzer>();
            analyzer->maximumConcurrency = 2;
            analyzer->completion = std::make_shared<pagelayout::SelectedProviderPageLayoutCompletion>();
            // A plain pointer into the fixture, so the ingestor must not be used after the test
            // object is gone.
            analyzer->cache = &layoutCache_;
            analyzer->transientRetryDelays = {};
            pageLayout = analyzer;
        }
        LocalProcessingProfile profile(2, 8ULL << 30, {});
        // ingestorOptions_ is read at this point; a test that changes it does so before calling
        // ingestor().
        return std::make_unique<PDFIngestor>(api_, structure, bibliography, figures, docling(), profile,
                                             std::make_shared<LocalPageWebPEncoder>(DoclingRuntime(locations_)),
                                             pageLayout, nullptr, mainActor_, ingestorOptions_);
    }

    // Every progress message the run reported, once the main actor ran them.
    PDFIngestor::Progress recordProgress() {
        // Captures this, so the callback must not run after the fixture is destroyed. Only the
        // message is kept; the two numbers are dropped.
        return [this](std::int64_t, std::int64_t, const std::string& message) {
            std::lock_guard lock(progressMutex_);
            progress_.push_back(message);
        };
    }
    std::vector<std::string> progressMessages() {
        // Must come before the lock: the callbacks run here take progressMutex_ themselves, and it
        // is not recursive.
        mainActor_.runUntilIdle();
        std::lock_guard lock(progressMutex_);
        return progress_;
    }
    std::vector<PipelineProgressReport> progressReports() {
        mainActor_.runUntilIdle();
        std::lock_guard lock(progressMutex_);
        return reports_;
    }

    // The requests of `method` whose path ends with `suffix`.
    std::vector<nlohmann::json> requests(const std::string& method, const std::string& suffix) const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : backend().log()) {
            const auto path = entry["path"].get<std::string>();
            // Entries come out in the order of the backend's log. With the suffix "/pages",
            // "/books/7/pages" matches and "/books/7/pages/1" does not.
            if (entry["method"] == method && path.ends_with(suffix)) out.push_back(entry);
        }
        return out;
    }

    std::string newBook(const std::string& title = "本") { return api_->createBook(title, title + ".pdf"); }

    TemporaryDirectory root_;
    DoclingRuntimeLocations locations_;
    std::shared_ptr<APIClient> api_;
    ManualMainActor mainActor_;
    // What ingestor() builds its ingestors with.
    PDFIngestorOptions ingestorOptions_;
    // Initialized from root_, so it must stay declared after it; members are also destroyed in
    // reverse, so the cache goes before its folder.
    pagelayout::DoclingPageLayoutCache layoutCache_{root_ / "layouts"};
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
    // Guards progress_ and reports_.
    std::mutex progressMutex_;
    std::vector<std::string> progress_;
    // The reports of onWorker's runs, whole.
    std::vector<PipelineProgressReport> reports_;

private:
    // Static, so fixtures derived from this one share the same pointer; it is null outside the
    // span between SetUpTestSuite() and TearDownTestSuite().
    static inline std::unique_ptr<DevModelProcess> model_;
};

} // namespace tomelet::testing
