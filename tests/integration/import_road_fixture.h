// The library store with the application's own composition on a manual main
// actor, against the development backend and the development model, with
// every folder the application writes inside the test's temporary folder.
#pragma once

#include "diagnostics/activity_log.h"
#include "library/library_store.h"
#include "platform/core/files.h"
#include "platform/core/main_actor.h"

#include "dev_backend_fixture.h"
#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace tomelet::testing {

class ImportRoadTest : public DevBackendTest {
protected:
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
        // The test's own temporary folder (the fixture's, inside the one ctest
        // gives each test): what the runs leave is looked for there only, not
        // in a temporary folder other tests and other Tomelets share.
        temporary_ = std::filesystem::temp_directory_path();
        for (const auto& entry : std::filesystem::directory_iterator(temporary_))
            before_.insert(entry.path().filename().string());
        // Notifications reach the main actor the application runs on.
        MainActor::setShared(&actor_);
        // The variables `make run` sets for the driver, pointed at this test.
        for (auto [name, value] : applicationEnvironment()) set(name, value);
    }

    void TearDown() override {
        store_.reset();
        actor_.runUntilIdle();
        MainActor::setShared(nullptr);
        // No work folder of a run may outlive it.
        for (const auto& entry : std::filesystem::directory_iterator(temporary_)) {
            const auto name = entry.path().filename().string();
            if (before_.contains(name)) continue;
            if (name.starts_with("Tomelet-") || name.starts_with("tomelet-")) ADD_FAILURE() << "left behind: " << name;
        }
        environment_.clear();
        DevBackendTest::TearDown();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> applicationEnvironment() const {
        std::vector<std::pair<std::string, std::optional<std::string>>> variables = {
            {"TOMELET_API_URL", backend().baseURL()},
            {"TOMELET_LLM_PROVIDER", "ollama"},
            {"TOMELET_OLLAMA_BASE_URL", model().baseURL()},
            {"TOMELET_OLLAMA_MODEL", DevModelProcess::kModel},
            {"TOMELET_AUTH_MODE", std::nullopt},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"TOMELET_AGENT_LOG_PATH", (root_ / "events.ndjson").string()},
            {"TOMELET_AGENT_IMPORT_ROOT", std::nullopt},
        };
#ifdef TOMELET_EMBED_FIXTURES
        variables.emplace_back("TOMELET_MLX_EMBEDDING_MODEL_PATH",
                               (std::filesystem::path(TOMELET_EMBED_FIXTURES) / "small-model").string());
#endif
        return variables;
    }

    void set(const std::string& name, std::optional<std::string> value) {
        environment_.push_back(std::make_unique<ScopedEnvironment>(name, std::move(value)));
    }

    static DevModelProcess& model() { return *model_; }

    // The store as the application makes it (every dependency the process's
    // own) on the test's main actor, bootstrapped.
    LibraryStore& store() {
        if (!store_) {
            LibraryStore::Dependencies deps;
            deps.mainActor = &actor_;
            store_ = std::make_unique<LibraryStore>(std::move(deps));
            store_->didBootstrap = true;
            bool done = false;
            store_->bootstrap([&] { done = true; });
            EXPECT_TRUE(runUntil([&] { return done; }));
        }
        return *store_;
    }

    // Runs the main actor until `done` holds; false after `limit`.
    template <class P>
    bool runUntil(P done, std::chrono::seconds limit = std::chrono::seconds(600)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            actor_.runUntilIdle();
            if (done()) break;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    const ImportQueueItem* item(const std::string& id) {
        for (const auto& i : store().importQueue.get())
            if (i.id == id) return &i;
        return nullptr;
    }

    // Hands `file` to the intake and gives the id of the import job it queued.
    std::string importFile(const std::filesystem::path& file) {
        std::set<std::string> before;
        for (const auto& i : store().importQueue.get()) before.insert(i.id);
        store().importPDFs({file});
        std::string id;
        EXPECT_TRUE(runUntil([&] {
            for (const auto& i : store().importQueue.get())
                if (!before.count(i.id) && i.kind == ProcessingQueueItemKind::importPDF) id = i.id;
            return !id.empty();
        }, std::chrono::seconds(60)));
        return id;
    }

    // Runs until the job has ended and the queue holds no active job. With
    // no limit of its own: an import of a scanned book that takes a minute
    // and a half here took past ten under a sanitizer on a busy machine, still
    // drawing its pages; the test's own time limit catches a hang.
    bool runUntilEnded(const std::string& id) {
        return runUntil([&] {
            const auto* i = item(id);
            if (!i) return true;
            const bool ended = i->state == ImportQueueItemState::completed ||
                               i->state == ImportQueueItemState::needsReview ||
                               i->state == ImportQueueItemState::failed;
            return ended && !store().hasActiveQueueItem() && !store().isImporting.get() && !store().importWorker;
        }, std::chrono::hours(24));
    }

    // A copy of a fixture under a name of the test's choosing.
    std::filesystem::path copyOf(const std::string& fixture, const std::string& name) {
        const auto path = root_ / "picked" / name;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(testDataPath(fixture), path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    std::vector<std::string> bookEvents(const std::string& bookId) {
        TomeletLogQuery query;
        query.bookId = bookId;
        query.limit = 10000;
        std::vector<std::string> out;
        for (const auto& entry : TomeletActivityLog::shared().entries(query)) out.push_back(entry.event);
        return out;
    }

    // The activity log's events of one job.
    std::vector<std::string> jobEvents(const std::string& jobId) {
        TomeletLogQuery query;
        query.jobId = jobId;
        query.limit = 10000;
        std::vector<std::string> out;
        for (const auto& entry : TomeletActivityLog::shared().entries(query)) out.push_back(entry.event);
        return out;
    }

    // What went wrong in one job, as its warnings and errors say it, with
    // their details: a failed import's own message is only the stage's
    // general one.
    std::string jobProblems(const std::string& jobId) {
        TomeletLogQuery query;
        query.jobId = jobId;
        query.minimumLevel = TomeletLogLevel::warning;
        query.limit = 10000;
        std::string out;
        for (const auto& entry : TomeletActivityLog::shared().entries(query)) out += entry.toJSON().dump() + "\n";
        return out;
    }

    TemporaryDirectory root_;
    std::filesystem::path temporary_;
    std::set<std::string> before_;
    ManualMainActor actor_;
    std::unique_ptr<LibraryStore> store_;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;

private:
    static inline std::unique_ptr<DevModelProcess> model_;
};

} // namespace tomelet::testing
