// The embedder client against the real embedding program on the small
// generated model (2 layers, 1024 wide, random weights).
#include "embeddings/bge_m3_embedder.h"

#include "model/json_codec.h"
#include "platform/core/files.h"
#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace tomelet {
namespace {

#ifdef TOMELET_EMBED_FIXTURES

// The vectors checked here have nearly unit length, so this is their cosine similarity. b must be
// at least as long as a.
double dot(const EmbeddingVector& a, const EmbeddingVector& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

TEST(SidecarEmbedding, ADocumentsChunksGetVectorsAndEachChunkFindsItself) {
    // The chunk texts: the distinct text elements of a real DoclingDocument.
    const auto document = json::parse(files::readFile(testing::testDataPath("docling/multi_page.json")));
    std::vector<std::string> chunks;
    std::set<std::string> seen;
    for (const auto& item : document["texts"]) {
        const auto text = item.value("text", std::string());
        // Repeated texts are dropped because equal chunks would get equal vectors, and a probe
        // could then tie with its twin instead of finding its own index.
        if (!text.empty() && seen.insert(text).second) chunks.push_back(text);
    }
    // Also guarantees that index 7 exists below and differs from the last chunk.
    ASSERT_GT(chunks.size(), 33u);

    testing::TemporaryDirectory folder;
    // Set before the helper runs and restored at the end of the test, so the setting does not leak
    // into other tests.
    testing::ScopedEnvironment model("TOMELET_MLX_EMBEDDING_MODEL_PATH",
                                     (std::filesystem::path(TOMELET_EMBED_FIXTURES) / "small-model").string());
    const auto program = testing::binaryPath("tomelet-mlx-embed");
    const auto vectors = BGEM3Embedder::runHelper(program, folder / "hub", chunks);
    ASSERT_EQ(vectors.size(), chunks.size());
    for (const auto& vector : vectors) {
        ASSERT_EQ(vector.size(), 1024u);
        // A vector's dot product with itself is its squared length, so this checks for unit
        // length, with room for the model's limited precision.
        EXPECT_NEAR(dot(vector, vector), 1.0, 1e-3);
    }

    // A query made of a chunk's own text ranks that chunk first.
    const std::vector<std::size_t> probes{0, 7, chunks.size() - 1};
    std::vector<std::string> queries;
    for (std::size_t probe : probes) queries.push_back(chunks[probe]);
    const auto queryVectors = BGEM3Embedder::runHelper(program, folder / "hub", queries);
    for (std::size_t q = 0; q < probes.size(); ++q) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < vectors.size(); ++i) {
            // The strict comparison keeps the lower index on a tie.
            if (dot(queryVectors[q], vectors[i]) > dot(queryVectors[q], vectors[best])) best = i;
        }
        EXPECT_EQ(best, probes[q]) << chunks[probes[q]];
    }
}

TEST(SidecarEmbedding, AModelCachedInTheHubServesWithTheHubUnreachable) {
    testing::TemporaryDirectory folder;
    // The hub's cache layout: refs/main holds a commit id, and the snapshots folder of that name
    // holds the model's files. Both must agree for the name "main" to lead to the copied model.
    const auto repository = folder / "hub" / "models--mlx-community--bge-m3-mlx-fp16";
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    std::filesystem::create_directories(repository / "snapshots");
    std::filesystem::copy(std::filesystem::path(TOMELET_EMBED_FIXTURES) / "small-model",
                          repository / "snapshots" / commit, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(repository / "refs");
    files::writeFileAtomically(repository / "refs" / "main", commit);

    // With a model path set, the helper could load that folder directly and the cache would go
    // untested.
    testing::ScopedEnvironment noModelPath("TOMELET_MLX_EMBEDDING_MODEL_PATH", std::nullopt);
    // Offline mode must not be switched on from outside, or the unreachable endpoint would not be
    // what the test exercises.
    testing::ScopedEnvironment noOffline("HF_HUB_OFFLINE", std::nullopt);
    std::string unreachable;
    {
        // The server is destroyed at the end of this block, leaving a well-formed loopback address
        // with no server of this test behind it.
        testing::LoopbackServer gone;
        unreachable = gone.baseURL();
    }
    testing::ScopedEnvironment endpoint("HF_ENDPOINT", unreachable);
    const auto vectors =
        BGEM3Embedder::runHelper(testing::binaryPath("tomelet-mlx-embed"), folder / "hub", {"一つ目", "二つ目"});
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_NEAR(dot(vectors[0], vectors[0]), 1.0, 1e-3);
}

#endif

} // namespace
} // namespace tomelet
