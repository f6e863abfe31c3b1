#include "embeddings/bge_m3_embedder.h"

#include "model/json_codec.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

std::vector<std::string> numberedTexts(std::size_t count) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back("本文 " + std::to_string(i));
    return texts;
}

// Runs one job against the fake program in the given mode and keeps its log.
struct FakeJob {
    TemporaryDirectory folder;
    fs::path log = folder / "log.txt";

    std::vector<EmbeddingVector> run(const std::string& mode, const std::vector<std::string>& texts) {
        ScopedEnvironment modeVariable("FAKE_EMBED_MODE", mode);
        ScopedEnvironment logVariable("FAKE_EMBED_LOG", log.string());
        return BGEM3Embedder::runHelper(testing::supportPath("fake_embed_sidecar.py"), folder / "hub", texts);
    }
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        }
        return out;
    }
};

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const BGEM3EmbedderError& e) {
        return e.message();
    }
    return "(no BGEM3EmbedderError)";
}

TEST(BGEM3Embedder, BatchesOfThirtyTwoAreSentWithTheirStartIndexAndAnsweredInOrder) {
    for (std::size_t count : {33u, 64u}) {
        FakeJob job;
        const auto texts = numberedTexts(count);
        const auto vectors = job.run("normal", texts);
        ASSERT_EQ(vectors.size(), count);
        const auto requests = job.lines("request ");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(json::parse(requests[0])["id"], "0");
        EXPECT_EQ(json::parse(requests[1])["id"], "32");
        EXPECT_EQ(json::parse(requests[1])["texts"].size(), count - 32);
        // Each vector belongs to its own text: the fake's vectors differ per text.
        const auto again = job.run("normal", {texts[32]});
        EXPECT_EQ(vectors[32], again[0]);
        EXPECT_EQ(job.lines("args ").back(), "serve");
    }
}

TEST(BGEM3Embedder, AnInheritedModelCacheIsReplacedByTheModelFolder) {
    ScopedEnvironment inherited("HF_HUB_CACHE", "/somewhere/else");
    FakeJob job;
    job.run("normal", {"a"});
    EXPECT_EQ(job.lines("HF_HUB_CACHE ").back(), (job.folder / "hub").string());
}

TEST(BGEM3Embedder, AnEmptyListStartsNoProcessAndMakesNoFolder) {
    TemporaryDirectory data;
    ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    const BGEM3Embedder embedder(data / "does-not-exist");
    EXPECT_TRUE(embedder.embed({}).empty());
    EXPECT_TRUE(fs::is_empty(data.path()));
    // A non-empty list does make the model folder, then fails to launch.
    EXPECT_THROW(embedder.embed({"a"}), PosixError);
    EXPECT_TRUE(fs::is_directory(data / "Tomelet" / "Models" / "hub"));
}

TEST(BGEM3Embedder, ANonZeroExitQuotesTheLastFiveHundredBytesOfStandardError) {
    FakeJob job;
    EXPECT_EQ(messageOf([&] { job.run("exit3", numberedTexts(3)); }),
              "tomelet-mlx-embed exited with 3: " + std::string(500, 'E'));
}

TEST(BGEM3Embedder, AProgramThatExitsBeforeReadingItsInputFailsWithItsStatus) {
    // Far more input than a pipe holds: the rest can't be written, and the
    // job still ends with the program's own status and error text.
    FakeJob job;
    std::vector<std::string> texts(2000, std::string(200, 'a'));
    EXPECT_EQ(messageOf([&] { job.run("exit3", texts); }), "tomelet-mlx-embed exited with 3: " + std::string(500, 'E'));
}

TEST(BGEM3Embedder, AProgramThatWritesAMegabyteBeforeReadingFinishes) {
    FakeJob job;
    EXPECT_EQ(job.run("flood", numberedTexts(70)).size(), 70u);
}

// A stand-in that starts a grandchild in its group, tells its pid and then
// never answers.
fs::path hangingProgram(const fs::path& folder, const fs::path& told) {
    const auto script = folder / "hanging.sh";
    files::writeFileAtomically(script,
                               "#!/bin/sh\nsleep 600 &\necho $! > '" + told.string() + "'\nexec sleep 600\n",
                               fs::perms(0755));
    return script;
}

// Waits until the process has gone (reaped by whoever is its parent now).
bool goneWithin(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
        Clock::shared()->sleepFor(std::chrono::milliseconds(20));
    }
    return ::kill(pid, 0) != 0;
}

pid_t toldPid(const fs::path& told) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        if (fs::file_size(told, ec) > 1 && !ec) return static_cast<pid_t>(std::stol(files::readFile(told)));
        Clock::shared()->sleepFor(std::chrono::milliseconds(20));
    }
    return 0;
}

// Cancelling ends the program's whole group and the job as cancelled.
TEST(BGEM3Embedder, AStopEndsTheProgramsGroupAndTheJobIsCancelled) {
    TemporaryDirectory folder;
    const auto told = folder / "grandchild";
    const auto program = hangingProgram(folder.path(), told);
    std::stop_source stop;
    std::exception_ptr failure;
    auto worker = spawnThread([&] {
        try {
            BGEM3Embedder::runHelper(program, folder / "hub", {"本文"}, Environment::process(), stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const pid_t grandchild = toldPid(told);
    ASSERT_GT(grandchild, 0);
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
    EXPECT_TRUE(goneWithin(grandchild, std::chrono::seconds(10)));
}

// A program that writes nothing past the limit is ended and the job fails
// naming the limit; with its model in the cache, `embed` applies the limit.
TEST(BGEM3Embedder, AProgramSilentPastTheLimitIsEndedAndTheFailureNamesIt) {
    TemporaryDirectory folder;
    const auto told = folder / "grandchild";
    const auto program = hangingProgram(folder.path(), told);
    const auto message = messageOf([&] {
        BGEM3Embedder::runHelper(program, folder / "hub", {"本文"}, Environment::process(), {},
                                 std::chrono::seconds(1));
    });
    EXPECT_EQ(message.rfind("tomelet-mlx-embed was ended after writing nothing for 1 s", 0), 0u) << message;
    EXPECT_TRUE(goneWithin(toldPid(told), std::chrono::seconds(10)));

    EXPECT_FALSE(BGEM3Embedder::modelIsCached(folder / "hub"));
    const auto repository = folder / "hub" / "models--mlx-community--bge-m3-mlx-fp16";
    files::createDirectories(repository / "refs");
    files::writeFileAtomically(repository / "refs" / "main", "abc\n");
    EXPECT_FALSE(BGEM3Embedder::modelIsCached(folder / "hub"));  // no snapshot yet
    files::createDirectories(repository / "snapshots" / "abc");
    files::writeFileAtomically(repository / "snapshots" / "abc" / "config.json", "{}");
    EXPECT_TRUE(BGEM3Embedder::modelIsCached(folder / "hub"));
}

TEST(BGEM3Embedder, AnswerLinesAreCheckedInTheirOrder) {
    struct Case {
        std::string mode;
        std::size_t texts;
        std::string message;
    };
    const std::vector<Case> cases{
        {"error", 40, "tomelet-mlx-embed failed: model exploded"},
        {"stray", 3, "tomelet-mlx-embed returned fewer vectors than requested: "},
        {"extra", 32, "tomelet-mlx-embed returned fewer vectors than requested: "},
        {"version", 3, "tomelet-mlx-embed returned an unexpected response"},
        // The dimension member says 1024 but the vectors are shorter.
        {"short", 3, "tomelet-mlx-embed returned an unexpected response"},
        // The vectors must be of unit length.
        {"zero", 3, "tomelet-mlx-embed returned an unexpected response"},
        {"huge", 3, "tomelet-mlx-embed returned an unexpected response"},
        // What the program says is redacted before it becomes an error.
        {"leak", 3, "tomelet-mlx-embed failed: auth failed: Bearer [REDACTED] and [REDACTED_API_KEY]"},
    };
    for (const auto& c : cases) {
        FakeJob job;
        EXPECT_EQ(messageOf([&] { job.run(c.mode, numberedTexts(c.texts)); }), c.message) << c.mode;
    }
}

// The program fails while it has no model to use: the failure says first
// that the model is missing and how it is fetched, then what the program said.
TEST(BGEM3Embedder, AFailureWithoutAModelSaysThatNoneIsInstalled) {
    TemporaryDirectory data;
    ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    ScopedEnvironment mode("FAKE_EMBED_MODE", "exit3");
    const BGEM3Embedder embedder(testing::supportPath("fake_embed_sidecar.py"));
    const auto message = messageOf([&] { embedder.embed({"a"}); });
    EXPECT_EQ(message, "埋め込みモデル（mlx-community/bge-m3-mlx-fp16）がまだありません。初めて使うときにモデルハブから取得するので、"
                       "インターネットに接続してからもう一度実行してください。 — tomelet-mlx-embed exited with 3: " +
                           std::string(500, 'E'));
}

TEST(BGEM3Embedder, ALaterAnswerForTheSameBatchCounts) {
    FakeJob job;
    const auto texts = numberedTexts(2);
    const auto vectors = job.run("duplicate", texts);
    EXPECT_EQ(vectors, job.run("normal", texts));
}

TEST(BGEM3Embedder, AnOutputLineThatIsNotAnAnswerThrowsTheDecoderError) {
    TemporaryDirectory folder;
    const auto script = folder / "garbage.sh";
    files::writeFileAtomically(script, "#!/bin/sh\ncat >/dev/null\necho '[1,2]'\n", fs::perms(0755));
    EXPECT_THROW(BGEM3Embedder::runHelper(script, folder.path(), {"a"}), json::DecodingError);
}

} // namespace
} // namespace tomelet
