/*
 * Runs a reembed through a real APIClient against a loopback server that answers with one canned
 * manifest and one canned enrichment document. The docling processor, embedder and clock are left
 * out, so the run can finish only by the early exit for a book that is already done. The server's
 * request log then shows what was fetched, and a private TMPDIR shows whether the download was
 * removed.
 */
#include "backend/api_client.h"
#include "embeddings/docling_chunk_reembed.h"

#include "loopback_server.h"
#include "model/json_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

class NoProgress final : public RegenerationProgress {
public:
    void report(std::int64_t, std::int64_t, const std::string&) override {}
};

// Over real HTTP: a book whose chunks already carry sidecar vectors is found
// done after the manifest and one download, and the download is gone after.
TEST(DoclingChunkReembedOverHTTP, ADoneBookIsReadOverHTTPAndLeftAlone) {
    testing::TemporaryDirectory folder;
    // Set before the client downloads anything, so that the directory listing at the end sees what
    // the run left.
    testing::ScopedEnvironment tmp("TMPDIR", folder.path().string());
    const json::Json manifest{{"bookId", "b 1"}, {"format", "docling"}, {"schemaName", "DoclingDocument"},
                              {"schemaVersion", "1"}, {"source", "s"}, {"documentSha256", std::string(64, 'c')},
                              {"createdAt", "c"}, {"updatedAt", "u"}};
    // Two things mark the book as done: vectors of 1024 values and this model name. The values
    // themselves may be zero.
    const json::Json enrichment{
        {"apple_ocr_pages", {{{"pageNumber", 1}, {"chunks", {{{"text", "a"}, {"embedding", std::vector<double>(1024, 0.0)}}}}}}},
        {"source_layers", {{"apple", {{"embedding_model", "mlx-community/bge-m3-mlx-fp16"}}}}}};
    testing::LoopbackServer server;
    server.on("GET", R"(/books/[^/]+/documents/docling/manifest)",
              [&](const httplib::Request&, httplib::Response& response) {
                  response.set_content(json::write(manifest), "application/json");
              })
        .on("GET", R"(/books/[^/]+/documents/docling/file)", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(json::write(enrichment), "application/json");
        });
    auto client = std::make_shared<APIClient>(server.baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) {
                                                                   return std::optional<std::string>("t");
                                                               }, {}});
    // The client itself serves as the rebuilding tools' backend.
    const std::shared_ptr<DoclingRematerializationAPI> api = client;
    EXPECT_EQ(api->fetchDoclingManifest("b 1", 180).documentSha256, std::string(64, 'c'));

    NoProgress progress;
    const DoclingChunkReembed reembed(api, nullptr, nullptr);
    EXPECT_EQ(reembed.run("b 1", progress), (DoclingChunkReembedResult{1, 1, true}));
    const auto requests = server.requests();
    // The direct manifest fetch above is requests[0]; the run adds its own manifest request and
    // one file request. ASSERT stops here, as requests[2] is read next.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/books/b%201/documents/docling/file?artifact=enrichment");
    for (const auto& entry : fs::directory_iterator(folder.path())) ADD_FAILURE() << entry.path();
}

} // namespace
} // namespace tomelet
