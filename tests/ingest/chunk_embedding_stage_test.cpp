// The BGE-M3 step of the page stage, against the embedding program's fake
// (for its failures and exact vectors) and the real program on its small
// generated model.
#include "embeddings/bge_m3_embedder.h"
#include "ingest/pdf_ingestor.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

// One progress call of the stage. The fields stand in the order of the callback's arguments, so
// embed() can store a call as {c, t, m}.
struct Reported {
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::string message;
};

// Builds a page as it looks before the BGE-M3 step: the model is named hash-ngram and each chunk
// holds a vector of 4 numbers. A replaced vector has 1024, so a test can tell at once whether the
// step touched a page. An empty list gives a page with text but no chunks.
LocalPageAnalysisResult page(std::int64_t number, std::vector<std::string> chunkTexts) {
    LocalPageAnalysisResult result;
    result.pageNumber = number;
    result.analysis.text = "頁" + std::to_string(number);
    result.analysis.ocrEngine = "tesseract";
    result.analysis.embeddingModel = "hash-ngram";
    result.analysis.embeddingDimension = 4;
    std::int64_t line = 0;
    for (auto& text : chunkTexts) {
        PageChunk chunk;
        chunk.text = std::move(text);
        chunk.lineStart = line;
        // The line count moves on between chunks, so their ranges join without a gap: two texts
        // get 0 to 1 and 1 to 2.
        chunk.lineEnd = ++line;
        chunk.embedding = {0.5, 0.5, 0.5, 0.5};
        chunk.metadata = {{"page", std::to_string(number)}};
        result.analysis.chunks.push_back(std::move(chunk));
    }
    return result;
}

class ChunkEmbeddingStageTest : public ::testing::Test {
protected:
    // The log path must be set before a stage runs, and it names the same file that
    // fallbackEntries() reads. Each test has its own folder, so warnings of one test are not
    // counted in another.
    void SetUp() override {
        logPath_ = std::make_unique<ScopedEnvironment>("TOMELET_AGENT_LOG_PATH", (folder / "events.ndjson").string());
        dataHome_ = std::make_unique<ScopedEnvironment>("XDG_DATA_HOME", (folder / "data").string());
    }

    // Only the embedder differs between tests; the collaborators this step can do without are
    // null. The actor is the fixture's own, and its queued work is run by embed().
    PDFIngestor ingestor(std::shared_ptr<const ChunkEmbedding> embedder) {
        return PDFIngestor(nullptr, nullptr, nullptr, nullptr, nullptr, LocalProcessingProfile(2, 8ULL << 30, {}),
                           nullptr, nullptr, std::move(embedder), actor);
    }

    // Runs the stage with a failure of page 2 already on record, and checks on each call that this
    // failure comes out untouched, whether the vectors were replaced, kept or not needed. "B" is
    // the book id that a warning must carry.
    LocalPageBatch embed(const PDFIngestor& ingestor, std::vector<LocalPageAnalysisResult> pages) {
        std::vector<LocalPageFailure> failures{{2, ProcessingIssue{}}};
        failures[0].issue.id = "kept";
        auto batch = ingestor.embedChunks(std::move(pages), std::move(failures), "B", 3,
                                          [this](std::int64_t c, std::int64_t t, const std::string& m) {
                                              reports.push_back({c, t, m});
                                          });
        // Runs what the stage queued on the actor before returning, so that callers find reports
        // complete.
        actor.runUntilIdle();
        EXPECT_EQ(batch.failures.size(), 1u);
        // The size check above does not stop the test, and reading element 0 of an empty vector
        // would be undefined.
        if (!batch.failures.empty()) {
            EXPECT_EQ(batch.failures[0].issue.id, "kept");
        }
        return batch;
    }

    // Reads the log file afresh on each call and keeps its order, so back() is the latest warning.
    // Entries add up within a test: one that runs the stage more than once has to compare with an
    // earlier count.
    std::vector<TomeletLogEntry> fallbackEntries() const {
        std::vector<TomeletLogEntry> found;
        for (auto& entry : TomeletActivityLog(folder / "events.ndjson").entries({}))
            if (entry.event == "embedding.fallback") found.push_back(entry);
        return found;
    }

    // FAKE_EMBED_MODE chooses how the script behaves, so a test sets it before running the stage.
    static std::shared_ptr<const ChunkEmbedding> fakeProgram() {
        return std::make_shared<BGEM3Embedder>(testing::supportPath("fake_embed_sidecar.py"));
    }

    // Declared before the two environment settings, and so destroyed after them: the variables
    // stop pointing into the folder before it is removed.
    TemporaryDirectory folder;
    std::unique_ptr<ScopedEnvironment> logPath_;
    std::unique_ptr<ScopedEnvironment> dataHome_;
    ManualMainActor actor;
    // Gathers the calls of all embed() runs in a test; nothing clears it in between.
    std::vector<Reported> reports;
};

TEST_F(ChunkEmbeddingStageTest, WithoutEmbedderOrChunkTextThePagesComeBackUnchangedAndSilently) {
    ScopedEnvironment mode("FAKE_EMBED_MODE", "exit3");
    const std::vector<LocalPageAnalysisResult> withText{page(1, {"一"}), page(3, {"三"})};
    const std::vector<LocalPageAnalysisResult> withoutChunks{page(1, {}), page(3, {})};
    struct Case {
        const char* name;
        std::shared_ptr<const ChunkEmbedding> embedder;
        std::vector<LocalPageAnalysisResult> pages;
    };
    // The fake would fail if it were started: an event would show it.
    for (const auto& c : {Case{"no embedder", nullptr, withText}, Case{"no chunks", fakeProgram(), withoutChunks}}) {
        const auto batch = embed(ingestor(c.embedder), c.pages);
        // Ends the test on a mismatch, because the loop below indexes both lists by the size of
        // the input.
        ASSERT_EQ(batch.pages.size(), c.pages.size()) << c.name;
        for (std::size_t i = 0; i < c.pages.size(); ++i)
            EXPECT_EQ(batch.pages[i].analysis, c.pages[i].analysis) << c.name;
        EXPECT_TRUE(reports.empty()) << c.name;
    }
    EXPECT_TRUE(fallbackEntries().empty());
}

// Three texts lie on pages 1 and 3, with page 2 empty between them. Vectors 0 and 1 belong to page
// 1 and vector 2 to page 3; if the empty page used up a place, page 3 would get the wrong one.
TEST_F(ChunkEmbeddingStageTest, VectorsAreHandedOutInOrderAndAChunklessPageShiftsNothing) {
    ScopedEnvironment mode("FAKE_EMBED_MODE", "normal");
    const auto embedder = fakeProgram();
    const auto batch = embed(ingestor(embedder), {page(1, {"一つ目", "二つ目"}), page(2, {}), page(3, {"三つ目"})});

    // Asks the same embedder directly for one flat list in page order. The comparison relies on
    // the fake giving equal vectors for equal texts on a second run.
    const auto expected = embedder->embed({"一つ目", "二つ目", "三つ目"});
    ASSERT_EQ(batch.pages.size(), 3u);
    ASSERT_EQ(batch.pages[0].analysis.chunks.size(), 2u);
    EXPECT_EQ(batch.pages[0].analysis.chunks[0].embedding, expected[0]);
    EXPECT_EQ(batch.pages[0].analysis.chunks[1].embedding, expected[1]);
    EXPECT_TRUE(batch.pages[1].analysis.chunks.empty());
    EXPECT_EQ(batch.pages[2].analysis.chunks[0].embedding, expected[2]);
    // Everything but the vectors and the model is kept.
    EXPECT_EQ(batch.pages[2].analysis.chunks[0].text, "三つ目");
    EXPECT_EQ(batch.pages[0].analysis.chunks[1].lineStart, 1);
    EXPECT_EQ(batch.pages[2].analysis.chunks[0].metadata, (std::map<std::string, std::string>{{"page", "3"}}));
    EXPECT_EQ(batch.pages[1].analysis.text, "頁2");
    // Page 2 gets the new model name and dimension although it has no vector, so all pages of the
    // batch agree on one model.
    for (const auto& p : batch.pages) {
        EXPECT_EQ(p.analysis.embeddingModel, "mlx-community/bge-m3-mlx-fp16") << p.pageNumber;
        EXPECT_EQ(p.analysis.embeddingDimension, 1024) << p.pageNumber;
    }
    // One report covers the whole batch, and it already stands at 3 of 3.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].completed, 3);
    EXPECT_EQ(reports[0].total, 3);
    EXPECT_EQ(reports[0].message, "本文をBGE-M3でベクトルにしています（初回はモデルを取得します）");
    EXPECT_TRUE(fallbackEntries().empty());
}

// A failure of the program must not reach the caller as an exception: the pages keep their
// hash-ngram vectors, and the two pages share a single warning.
TEST_F(ChunkEmbeddingStageTest, AFailingProgramLeavesTheLocalEmbeddingsWithOneWarning) {
    const std::vector<LocalPageAnalysisResult> pages{page(1, {"一つ目"}), page(3, {"三つ目"})};
    for (const char* failure : {"exit3", "short"}) {
        ScopedEnvironment mode("FAKE_EMBED_MODE", failure);
        // The log lives on through both rounds, so the second one starts with a count of 1 and
        // must end with 2.
        const auto before = fallbackEntries().size();
        const auto batch = embed(ingestor(fakeProgram()), pages);
        ASSERT_EQ(batch.pages.size(), 2u) << failure;
        EXPECT_EQ(batch.pages[0].analysis, pages[0].analysis) << failure;
        EXPECT_EQ(batch.pages[1].analysis, pages[1].analysis) << failure;
        const auto entries = fallbackEntries();
        ASSERT_EQ(entries.size(), before + 1) << failure;
        EXPECT_EQ(entries.back().level, TomeletLogLevel::warning);
        EXPECT_EQ(entries.back().subsystem, "ingest");
        EXPECT_EQ(entries.back().message, "BGE-M3 chunk embedding failed; the previous embedding is kept");
        EXPECT_EQ(entries.back().bookId, "B");
        EXPECT_FALSE(entries.back().jobId);
    }
}

// A stand-in that never answers: a stop ends it and the stage ends
// cancelled, with no fallback; with the model cached, a silence past the
// limit ends it and the stage falls back, its warning naming the limit.
TEST_F(ChunkEmbeddingStageTest, AHangingProgramIsCancelledOrEndedAtItsSilenceLimit) {
    const auto program = folder / "hanging.sh";
    // The script is started through its first line, so it needs the execute bits. Its 600 seconds
    // far outlast both waits below, so a quick end can only come from the stage.
    files::writeFileAtomically(program, "#!/bin/sh\nsleep 600\n", std::filesystem::perms(0755));
    const std::vector<LocalPageAnalysisResult> pages{page(1, {"一つ目"})};

    const auto stage = ingestor(std::make_shared<BGEM3Embedder>(program));
    std::stop_source stop;
    std::exception_ptr failure;
    // embedChunks() blocks until its program has ended, so it runs on a thread of its own while
    // the test asks for the stop. An exception leaving the thread's function would end the whole
    // process; it is carried out in failure and read only after the join.
    auto worker = spawnThread([&] {
        try {
            stage.embedChunks(pages, {}, "B", 1, [](std::int64_t, std::int64_t, const std::string&) {},
                              stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The job is under way once its program runs.
    const auto running = [&] {
        process::Options options;
        options.arguments = {"pgrep", "-f", program.string()};
        return !process::run(std::move(options)).standardOutput.empty();
    };
    // Bounds the wait, so a program that never starts cannot hold the test in this loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!running() && std::chrono::steady_clock::now() < until) {
        Clock::shared()->sleepFor(std::chrono::milliseconds(20));
    }
    stop.request_stop();
    worker.join();
    // Rethrowing a null exception pointer is undefined, so the test must end here if the stage
    // returned normally.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
    EXPECT_TRUE(fallbackEntries().empty());
    EXPECT_FALSE(running());

    // Lays out a cached model the way the Hugging Face hub does: refs/main holds the revision
    // "abc", and snapshots/abc holds its files. An empty config is enough, as the script never
    // loads it.
    const auto repository = BGEM3Embedder::modelCacheDirectory() / "models--mlx-community--bge-m3-mlx-fp16";
    files::createDirectories(repository / "refs");
    files::writeFileAtomically(repository / "refs" / "main", "abc");
    files::createDirectories(repository / "snapshots" / "abc");
    files::writeFileAtomically(repository / "snapshots" / "abc" / "config.json", "{}");
    const auto batch = embed(ingestor(std::make_shared<BGEM3Embedder>(program, std::chrono::seconds(1))), pages);
    ASSERT_EQ(batch.pages.size(), 1u);
    EXPECT_EQ(batch.pages[0].analysis, pages[0].analysis);
    const auto entries = fallbackEntries();
    ASSERT_EQ(entries.size(), 1u);
    bool named = false;
    // Searches the values of all metadata fields, so the test does not depend on the key. The "1
    // s" is the limit given to the embedder above.
    for (const auto& [key, value] : entries[0].metadata) {
        named = named || value.find("writing nothing for 1 s") != std::string::npos;
    }
    EXPECT_TRUE(named) << entries[0].toJSON().dump();
}

#ifdef TOMELET_EMBED_FIXTURES
// Checks names and sizes only; which vector goes to which chunk is tested with the fake. The
// chunkless page 2 must be named too.
TEST_F(ChunkEmbeddingStageTest, TheRealProgramNamesBgeM3OnEveryPage) {
    ScopedEnvironment model("TOMELET_MLX_EMBEDDING_MODEL_PATH",
                            (std::filesystem::path(TOMELET_EMBED_FIXTURES) / "small-model").string());
    const auto batch = embed(ingestor(std::make_shared<BGEM3Embedder>(testing::binaryPath("tomelet-mlx-embed"))),
                             {page(1, {"吾輩は猫である。", "名前はまだ無い。"}), page(2, {}), page(3, {"どこで生れたか。"})});
    EXPECT_TRUE(fallbackEntries().empty());
    for (const auto& p : batch.pages) {
        EXPECT_EQ(p.analysis.embeddingModel, "mlx-community/bge-m3-mlx-fp16");
        EXPECT_EQ(p.analysis.embeddingDimension, 1024);
        for (const auto& chunk : p.analysis.chunks) EXPECT_EQ(chunk.embedding.size(), 1024u);
    }
}
#endif

} // namespace
} // namespace tomelet
