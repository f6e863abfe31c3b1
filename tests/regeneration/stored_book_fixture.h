// A real processed book stored on the development backend, the real
// document processor working below the test's own folder, and the pieces
// every rebuilding tool's test reads back: the backend's requests for the
// book, the progress lines and what is left in the temporary folders.
#pragma once

#include "agent/regeneration/regeneration_seams.h"
#include "backend/api_client.h"
#include "local/local_docling_processor.h"
#include "model/regeneration_progress.h"
#include "offline/source_pdf_cache.h"
#include "platform/core/main_actor.h"
#include "platform/core/worker_pool.h"

#include "dev_backend_fixture.h"
#include "stored_books.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace tomelet::testing {

struct ProgressLines final : RegenerationProgress {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> lines;
    void report(std::int64_t completed, std::int64_t total, const std::string& message) override {
        lines.emplace_back(completed, total, message);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : lines) out.push_back(std::get<2>(line));
        return out;
    }
};

class StoredBookTest : public DevBackendTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The backend's requests about the book since the last clear, as
    // "manifest", "base", "enrichment", "source", "figure-images" (the
    // upload session and its commit give one entry), "bundle" (likewise),
    // or method and target for anything else.
    std::vector<std::string> bookRequests() const;
    // What the run left in the test's temporary folder and the document
    // processor's work folder (the downloads' folder of the client and the
    // tools' work folders live there).
    std::vector<std::string> leftovers() const;
    // The stored enrichment as it is now.
    nlohmann::json storedEnrichment();
    // Stores the enrichment on the backend in place of the current one,
    // keeping the base document.
    BookDocumentManifest storeEnrichment(const nlohmann::json& enrichment);

    // Runs `work` on a thread of its own, as the command line does, while
    // this thread serves the main actor; gives its result or throws its error.
    template <class F>
    auto offMainActor(F work) -> decltype(work()) {
        using R = decltype(work());
        std::optional<R> result;
        std::exception_ptr failure;
        std::atomic<bool> done{false};
        {
            auto worker = spawnThread([&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
                done = true;
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
            while (!done && std::chrono::steady_clock::now() < deadline) {
                mainActor.runUntilIdle();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(done.load()) << "the work did not finish";
        }
        mainActor.runUntilIdle();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

    RegenerationSeams seams() { return RegenerationSeams{&mainActor, cache.get(), Clock::shared()}; }

    TemporaryDirectory folder;
    std::unique_ptr<ScopedEnvironment> data;
    std::unique_ptr<StoredBooks> books;
    StoredBook book;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<LocalDoclingProcessor> docling;
    std::unique_ptr<SourcePDFCache> cache;
    ManualMainActor mainActor;
    ProgressLines progress;
    std::filesystem::path processorTemporary;
};

} // namespace tomelet::testing
