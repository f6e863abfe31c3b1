// An ingestor wired to the development backend, the real WebP encoder and a
// manual main actor, with the progress it reports and the work folders it
// left in the test's temporary folder.
#pragma once

#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "ingest/pdf_ingestor.h"
#include "local/local_page_webp_encoder.h"
#include "platform/core/files.h"
#include "platform/core/main_actor.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace tomelet::testing {

// The machine as the governor sees it, set by the test.
class HeldConditions final : public LocalConditionsSampler {
public:
    // Returns a copy made under the mutex. The mutex is public because a test that changes
    // conditions while workers sample has to hold the same lock for its write.
    LocalConcurrencyConditions sample() override {
        std::lock_guard lock(mutex);
        return conditions;
    }
    std::mutex mutex;
    LocalConcurrencyConditions conditions;
};

// An encoder whose run always fails, as the document script does on a bad image.
class FailingEncoder final : public LocalPageImageEncoding {
public:
    // Ignores its arguments and writes no image before it throws, so a caller finds nothing in the
    // output folder from this encoder.
    void encodePages(const std::filesystem::path&, const std::filesystem::path&, std::int64_t, bool) override {
        throw TomeletError::localDoclingFailed("encode-pages: cannot identify image file");
    }
};

struct ProgressReport {
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::string message;
    // Compares all three fields, so a test that counts or looks up a whole report needs the exact
    // message text as well as the two numbers.
    friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const ProgressReport& r) {
    return out << "(" << r.completed << ", " << r.total << ", " << r.message << ")";
}

class IngestorTest : public DevBackendTest {
protected:
    // Starts from the machine's current locations and moves the support, cache and temporary bases
    // under root_, so each test has its own. The temporary base is created here; the other two are
    // only named.
    void SetUp() override {
        DevBackendTest::SetUp();
        locations_ = DoclingRuntimeLocations::current();
        locations_.supportBase = root_ / "support";
        locations_.cacheBase = root_ / "cache";
        locations_.temporaryBase = root_ / "tmp";
        files::createDirectories(locations_.temporaryBase);
        api = std::make_shared<APIClient>(
            backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    std::shared_ptr<LocalPageImageEncoding> realEncoder() {
        return std::make_shared<LocalPageWebPEncoder>(DoclingRuntime(locations_));
    }

    // Builds the profile and then overwrites both page limits with the caller's number, so the
    // parallelism of a test does not depend on what the profile works out from its arguments. The
    // second argument is 8 × 2^30 = 8589934592, which needs the 64-bit literal.
    PDFIngestor ingestor(std::int64_t pageConcurrency, std::shared_ptr<LocalPageImageEncoding> encoder = nullptr,
                         std::shared_ptr<const ChunkEmbedding> embedder = nullptr, PDFIngestorOptions options = {}) {
        LocalProcessingProfile profile(4, 8ULL << 30, {});
        profile.pageConcurrency = pageConcurrency;
        profile.recognitionPageConcurrency = pageConcurrency;
        return ingestor(profile, std::move(options), std::move(encoder), std::move(embedder));
    }

    // A null encoder stands for the real one, so a test cannot hand a null encoder on to the
    // ingestor. A null embedder is passed on as it is.
    PDFIngestor ingestor(const LocalProcessingProfile& profile, PDFIngestorOptions options,
                         std::shared_ptr<LocalPageImageEncoding> encoder = nullptr,
                         std::shared_ptr<const ChunkEmbedding> embedder = nullptr) {
        return PDFIngestor(api, nullptr, nullptr, nullptr, nullptr, profile, encoder ? encoder : realEncoder(), nullptr,
                           std::move(embedder), actor, std::move(options));
    }

    // The callback keeps a pointer to the fixture and appends to reports without a lock, which is
    // why it checks that it runs on the actor's thread. Reports pile up over several calls in one
    // test.
    PDFIngestor::Progress recorder() {
        return [this](std::int64_t completed, std::int64_t total, const std::string& message) {
            EXPECT_TRUE(actor.isCurrentThread());
            reports.push_back({completed, total, message});
        };
    }

    // The page work folders still in the temporary folder.
    static std::vector<std::string> pageWorkFolders() {
        // Collects names without their paths, in whatever order the directory iterator gives, so
        // compare them as a set or test for emptiness.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(files::temporaryDirectory()))
            if (entry.path().filename().string().starts_with("Tomelet-Pages-"))
                names.push_back(entry.path().filename().string());
        return names;
    }

    std::filesystem::path writePDF(const std::string& name, const std::string& bytes) {
        auto path = root_ / name;
        files::writeFileAtomically(path, bytes);
        return path;
    }

    // Declared first and so destroyed last, after the client and the actor below it.
    TemporaryDirectory root_;
    DoclingRuntimeLocations locations_;
    std::shared_ptr<IngestionAPI> api;
    ManualMainActor actor;
    std::vector<ProgressReport> reports;
};

} // namespace tomelet::testing
