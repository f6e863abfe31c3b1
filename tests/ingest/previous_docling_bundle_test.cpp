// The earlier state of a stored book, read from the development backend
// through the real backend client, with the backend's faults.
#include "ingest/previous_docling_bundle.h"

#include "backend/api_client.h"
#include "platform/core/files.h"

#include "dev_backend_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// Each test stores some earlier state through the client, often adds a fault, and then asks a new
// PreviousDoclingBundle. The answer shows what was found, and the backend's log shows how many
// requests it took.
class PreviousDoclingBundleTest : public testing::DevBackendTest {
protected:
    // The order of these members matters, as they are initialised from top to bottom: the
    // environment value needs dir, and bookId needs api. The variable is also set before the
    // client is built.
    testing::TemporaryDirectory dir;
    testing::ScopedEnvironment data{"XDG_DATA_HOME", (dir / "data").string()};
    std::shared_ptr<APIClient> api = std::make_shared<APIClient>(
        backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    std::string bookId = api->createBook("前の本", "前の本.pdf");

    fs::path file(const std::string& name, const std::string& content) {
        // The same name gives the same path, so a second storeEnrichment in a test writes over the
        // files of the first.
        files::writeFileAtomically(dir / name, content);
        return dir / name;
    }

    // Stores a processed document whose enrichment is `enrichment`.
    void storeEnrichment(const std::string& enrichment) {
        // Only the enrichment varies between tests; the other parts are small fixed JSON that
        // makes the bundle complete enough to upload.
        LocalDoclingBundle bundle;
        bundle.baseDocumentURL = file("base.json", "{}");
        bundle.enrichmentURL = file("enrichment.json", enrichment);
        bundle.documentURL = file("document.json", R"({"name":"doc"})");
        bundle.analyticsRootURL = file("root.json", "{}");
        bundle.analyticsPagesURL = file("pages.json", "{}");
        bundle.pipeline = "{}";
        bundle.schemaName = "DoclingDocument";
        bundle.schemaVersion = "1.7.0";
        api->uploadDoclingBundle(bookId, bundle, std::nullopt);
    }

    // Builds a figure with its fields filled in. The id also goes into number, title and caption,
    // so "7" gives "図7" and "説明7", and two figures that were mixed up would not compare equal.
    BookFigureUpsert figure(const std::string& id, std::int64_t page) {
        BookFigureUpsert f;
        f.id = id;
        f.pageNumber = page;
        f.kind = "図";
        f.number = id;
        f.title = "図" + id;
        f.caption = "説明" + id;
        f.crop = {0.1, 0.2, 0.5, 0.4};
        f.description = "川の図";
        f.purpose = "比較";
        f.confidence = 0.75;
        f.provider = "ollama";
        f.model = "m";
        f.reasoningEffort = "low";
        f.source = "detected";
        return f;
    }

    std::size_t requests(const std::string& pathSuffix) {
        std::size_t n = 0;
        for (const auto& entry : backend().log()) {
            const std::string path = entry["path"];
            // The length is checked first because a path shorter than the suffix would make the
            // subtraction wrap round. A match adds 1 and anything else adds 0, whatever the
            // request's method.
            n += path.size() >= pathSuffix.size() && path.compare(path.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0;
        }
        return n;
    }

    // Makes the figure list unavailable, which pushes previousFigures to the enrichment. The tests
    // call it again before each previousFigures that should take that path.
    void failFigures() {
        backend().addFault({{"method", "GET"}, {"path", "/books/" + bookId + "/figures"}, {"status", 500},
                            {"body", "broken"}});
    }
    // Makes the file download fail. With failFigures as well, the bundle has no source of figures
    // left.
    void failDownload() {
        backend().addFault({{"method", "GET"}, {"path", "/books/" + bookId + "/documents/docling/file"},
                            {"status", 503}, {"body", "broken"}});
    }
};

TEST_F(PreviousDoclingBundleTest, StoredFiguresComeBackAsUpsertsWithoutTheEnrichment) {
    // The enrichment holds a figure "old" that is not among the two stored below, so falling back
    // to it would show in the result.
    storeEnrichment(R"({"figures": [{"id": "old"}]})");
    const auto manifest = api->fetchDoclingManifest(bookId, 180);
    const auto first = figure("1", 3);
    const auto second = figure("2", 5);
    api->updateFigure(bookId, first, false, manifest.documentSha256);
    // The manifest is fetched again because the first update may have changed the document, and
    // the second must pass the hash that is current by then.
    api->updateFigure(bookId, second, false, api->fetchDoclingManifest(bookId, 180).documentSha256);
    backend().clearLog();

    PreviousDoclingBundle bundle(api, bookId);
    const auto figures = bundle.previousFigures();
    ASSERT_EQ(figures.size(), 2u);
    // The figures are compared by id, so the test does not depend on their order. The size check
    // above makes both indexes valid.
    const std::map<std::string, BookFigureUpsert> byId{{figures[0].id, figures[0]}, {figures[1].id, figures[1]}};
    EXPECT_EQ(byId.at("1"), first);
    EXPECT_EQ(byId.at("2"), second);
    EXPECT_EQ(requests("/documents/docling/file"), 0u) << "figures that could be fetched need no enrichment";
}

TEST_F(PreviousDoclingBundleTest, WithoutTheFiguresTheEnrichmentsFiguresAreUsedAndDownloadedOnce) {
    // The figure is written out by its own toJSON, so it is complete and can be read back; one
    // with an id alone is dropped, as the next test shows.
    BookFigureUpsert kept = figure("7", 2);
    nlohmann::json enrichment{{"figures", nlohmann::json::array({kept.toJSON()})},
                              {"structure", nlohmann::json::object()}};
    storeEnrichment(enrichment.dump());
    failFigures();
    backend().clearLog();

    PreviousDoclingBundle bundle(api, bookId);
    EXPECT_EQ(bundle.previousFigures(), std::vector<BookFigureUpsert>{kept});
    EXPECT_EQ(requests("/documents/docling/file"), 1u);
    // The enrichment is kept in memory: later asks make no request.
    EXPECT_EQ(bundle.loadEnrichment(), enrichment.dump());
    // The figure request is made to fail again, so the second answer has to come from the
    // enrichment already in memory. The download count stays at 1.
    failFigures();
    EXPECT_EQ(bundle.previousFigures(), std::vector<BookFigureUpsert>{kept});
    EXPECT_EQ(requests("/documents/docling/file"), 1u);
    // The downloaded file is gone (the suite checks the temporary folder too).
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("tomelet-download", 0), std::string::npos) << entry.path();
    }
}

TEST_F(PreviousDoclingBundleTest, EnrichmentsWithoutUsableFiguresGiveNone) {
    // The cases go from a missing key, a wrong type and incomplete or non-object entries to a
    // top-level array, cut-off JSON, bytes that are not UTF-8 and 100,000 nested arrays. Each must
    // give an empty list and no exception.
    const std::string enrichments[] = {
        R"({"structure": {}})",
        R"({"figures": {"id": "1"}})",
        R"({"figures": [{"id": "1"}]})", // not a complete figure
        R"({"figures": [1, 2]})",
        R"([{"figures": []}])",
        R"({"figures": [)",
        "\xff\xfe not text",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const auto& enrichment : enrichments) {
        // The trace is cut to 40 bytes because the last case is 200,000 characters long.
        SCOPED_TRACE(enrichment.substr(0, 40));
        storeEnrichment(enrichment);
        failFigures();
        // Each case needs a new bundle, since a bundle keeps the enrichment it has loaded.
        PreviousDoclingBundle bundle(api, bookId);
        EXPECT_TRUE(bundle.previousFigures().empty());
        // Loading returns the stored text byte for byte even when no figure can be read from it;
        // only previousFigures interprets it.
        EXPECT_EQ(bundle.loadEnrichment(), enrichment);
    }
}

TEST_F(PreviousDoclingBundleTest, AFailedDownloadIsNotTriedAgain) {
    failFigures();
    failDownload();
    backend().clearLog();
    PreviousDoclingBundle bundle(api, bookId);
    // With both requests failing, the caller gets an empty list and not an exception.
    EXPECT_TRUE(bundle.previousFigures().empty());
    EXPECT_EQ(requests("/documents/docling/file"), 1u);
    // The log is emptied after the one failed download, so the 0 below shows that the bundle
    // remembered the failure and did not ask again.
    backend().clearLog();
    EXPECT_EQ(bundle.loadEnrichment(), std::nullopt);
    EXPECT_EQ(requests("/documents/docling/file"), 0u);

    // A book that never had a document: the 404 is not asked again either.
    PreviousDoclingBundle fresh(api, api->createBook("新しい本", "新しい本.pdf"));
    // Clearing comes after the new book is created. The two calls that follow then account for the
    // single request: the first gets the 404 and the second is answered from memory.
    backend().clearLog();
    EXPECT_EQ(fresh.loadEnrichment(), std::nullopt);
    EXPECT_EQ(fresh.loadEnrichment(), std::nullopt);
    EXPECT_EQ(requests("/documents/docling/file"), 1u);
}

TEST_F(PreviousDoclingBundleTest, ACallDuringTheDownloadAnswersWithoutWaitingOrAsking) {
    storeEnrichment(R"({"figures": []})");
    backend().clearLog();
    // The backend keeps the download waiting until release, which holds the bundle in the middle
    // of loading for as long as the test needs.
    const auto hold = backend().hold({{"method", "GET"}, {"path", "/books/" + bookId + "/documents/docling/file"}});
    PreviousDoclingBundle bundle(api, bookId);
    std::optional<std::string> first;
    std::thread downloading([&] { first = bundle.loadEnrichment(); });
    // Waits until the request has reached the backend, so the next call is sure to fall within the
    // download and not before it.
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    // An empty result here means that the text is not there yet. If this call waited for the
    // download it would hang, because the release comes only afterwards.
    EXPECT_EQ(bundle.loadEnrichment(), std::nullopt);
    backend().release(hold);
    // The other thread writes first, so it must be joined before the value is read.
    downloading.join();
    EXPECT_EQ(first, R"({"figures": []})");
    // The early empty answer was not kept as a failure: once the download is done, the same bundle
    // returns the text, still with one request in all.
    EXPECT_EQ(bundle.loadEnrichment(), R"({"figures": []})");
    EXPECT_EQ(requests("/documents/docling/file"), 1u);
}

} // namespace
} // namespace tomelet
