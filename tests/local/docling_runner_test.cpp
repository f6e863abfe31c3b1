// The document runner against real child processes: fake interpreters written
// as shell scripts, and Debian's interpreter running the real script.
#include "local/docling_runtime.h"
#include "local/local_docling_processor.h"
#include "local/local_page_webp_encoder.h"
#include "model/tomelet_error.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

namespace tomelet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tomelet::testing::TemporaryDirectory;

// The thread count and batch sizes differ from one another, so two swapped values would show up in
// the argument list that InterpreterLaunchHasItsOwnEnvironmentAndArguments compares.
LocalProcessingProfile profile(std::int64_t threads = 3) {
    LocalProcessingProfile p(8, 16ULL << 30, {});
    p.doclingThreads = threads;
    p.ocrBatchSize = 5;
    p.layoutBatchSize = 6;
    p.tableBatchSize = 7;
    p.queueSize = 9;
    return p;
}

// The execute bit matters as much as the content: a configured uv path with mode 0644 is passed
// over, so fake programs must be written through here. Parent folders are made first because the
// interpreter sits several levels below the resource folder.
void writeExecutable(const fs::path& path, const std::string& content) {
    files::createDirectories(path.parent_path());
    files::writeFileAtomically(path, content, fs::perms(0755));
}

// A runtime folder whose "interpreter" is a shell script; everything the
// runner creates goes below `root`.
struct FakeRuntime {
    TemporaryDirectory root;
    // Tests change this between calls. processor() builds a new DoclingRuntime from the current
    // value, so a change takes effect for processors made after it.
    DoclingRuntimeLocations locations;

    // With nullopt no interpreter file exists, which is how the uv fallback is reached. An empty
    // string still writes a script, one that holds just the shebang line, and several tests then
    // overwrite it once they know the paths below root.
    explicit FakeRuntime(const std::optional<std::string>& interpreter) {
        locations.resourceDirectory = root / "share";
        files::createDirectories(*locations.resourceDirectory);
        files::writeFileAtomically(*locations.resourceDirectory / "local.py", "# the script\n");
        // python() dereferences resourceDirectory, so this must come after that field is set.
        if (interpreter) writeExecutable(python(), "#!/bin/sh\n" + *interpreter);
        // Nothing is created at this path, so a Python installed on the test machine cannot stand
        // in for the fake one.
        locations.systemPython = root / "no-python";
        // The values are recognisable so that a test can tell what happened to each: replaced,
        // like PYTHONHOME for the interpreter; kept, like HOME; or dropped, like the password.
        locations.environment = {{"PATH", "/inherited/bin:/usr/bin:/bin"},
                                 {"PYTHONHOME", "/inherited/home"},
                                 {"HF_HOME", "/inherited/hf"},
                                 {"HOME", root.path().string()},
                                 {"TOMELET_AUTH_TEST_PASSWORD", "secret"}};
        locations.supportBase = root / "support";
        locations.cacheBase = root / "cache";
        locations.temporaryBase = root / "tmp";
        // This folder has to exist because temporaryEntries() iterates over it, and
        // directory_iterator throws on a missing folder. The support and cache folders are left
        // uncreated, so a test can see whether the runner made them.
        files::createDirectories(locations.temporaryBase);
    }
    fs::path python() const { return *locations.resourceDirectory / "DoclingRuntime/python/bin/python3.12"; }
    fs::path script() const { return *locations.resourceDirectory / "local.py"; }
    LocalDoclingProcessor processor(std::int64_t threads = 3) const {
        return LocalDoclingProcessor(profile(threads), DoclingRuntime(locations), [] { return "prompt-v7"; });
    }
    // Lists direct children, not their contents. An empty result is how the tests prove that a
    // cancelled or failed run removed its work folder.
    std::vector<fs::path> temporaryEntries() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(locations.temporaryBase)) out.push_back(entry.path());
        return out;
    }
};

// Runs f and returns the TomeletError it throws. Another exception type passes through and fails
// the test in GoogleTest. If f throws nothing, a non-fatal failure is recorded and a placeholder
// error is returned, so the caller's comparison can still run.
template <class F>
TomeletError tomeletErrorOf(F&& f) {
    try {
        f();
    } catch (const TomeletError& error) {
        return error;
    }
    ADD_FAILURE() << "no TomeletError";
    return TomeletError::invalidResponse();
}

TEST(DoclingRunnerTest, FailureCarriesTheLastEightThousandCharacters) {
    // 20,000 characters, every third one a three-byte kana, numbered so the
    // cut is visible.
    FakeRuntime runtime(R"(awk 'BEGIN { for (i = 0; i < 20000; i++) { if (i % 3 == 0) printf "あ"; else printf "%d", i % 10 } }'
echo "stderr is merged too" >&2
exit 1
)");
    // Builds the same text as the awk loop, then the stderr line with its newline: 20,000 + 21 =
    // 20,021 characters. The last 8,000 therefore start at index 12,021, which is divisible by 3,
    // so the kept text begins with a kana.
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += i % 3 == 0 ? std::string("あ") : std::to_string(i % 10);
    expected += "stderr is merged too\n";
    auto error = tomeletErrorOf([&] { runtime.processor().runScript({"--help"}); });
    EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingFailed);
    EXPECT_EQ(text::graphemeCount(error.text()), 8000u);
    EXPECT_EQ(error.text(), text::graphemeSuffix(expected, 8000));
    EXPECT_THAT(error.description(), ::testing::EndsWith(error.text()));

    // A script that fails without printing gives an empty text; its exit status is not put there.
    FakeRuntime silent("exit 3\n");
    EXPECT_EQ(tomeletErrorOf([&] { silent.processor().runScript({"--help"}); }).text(), "");

    // The shell's printf turns the octal escapes into the bytes 0xFF and 0xFE, neither of which is
    // valid UTF-8. The script then kills itself, so this also covers output collected from a child
    // that ends by a signal instead of an exit.
    FakeRuntime invalid("printf 'ok\\377\\376end'; kill -9 $$\n");
    // Each bad byte becomes its own U+FFFD, written EF BF BD. The literal is split before "end"
    // because a hex escape takes in as many hex digits as follow, and "e" is one.
    EXPECT_EQ(tomeletErrorOf([&] { invalid.processor().runScript({"--help"}); }).text(), "ok\xEF\xBF\xBD\xEF\xBF\xBD" "end");
}

TEST(DoclingRunnerTest, CancelWhileRunningKillsTheChildAndItsChildren) {
    FakeRuntime runtime("");
    // A FIFO makes the start a handshake: opening it for reading blocks until the script opens it
    // for writing, so no sleep is needed to know that the child is running.
    auto fifo = runtime.root / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The shell starts a background sleep, reports that process's id through $!, and then waits.
    // Without the wait it would exit at once, and there would be no running conversion to cancel.
    writeExecutable(runtime.python(), "#!/bin/sh\nsleep 300 &\necho $! > '" + fifo.string() + "'\nwait\n");
    auto processor = runtime.processor();
    std::stop_source stop;
    // Carries the exception from the worker to the test thread. It is read after join(), which
    // orders the two accesses.
    std::exception_ptr failure;
    auto worker = spawnThread([&] {
        try {
            processor.convert(runtime.root / "book.pdf", "本", {}, stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    pid_t grandchild = 0;
    {
        std::ifstream started(fifo);  // opens once the child writes
        started >> grandchild;
    }
    // This must hold before the id is used: kill() with 0 would address the test's own process
    // group.
    ASSERT_GT(grandchild, 0);
    // Signal 0 delivers nothing and just tests that the process exists. Seeing it alive here gives
    // meaning to the later check that it is gone.
    ASSERT_EQ(::kill(grandchild, 0), 0);
    stop.request_stop();
    worker.join();
    // Rethrowing a null exception_ptr is undefined, so a conversion that ended without an error
    // has to stop the test here.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
    // The whole group was signalled; the grandchild is gone once its new
    // parent has reaped it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A killed process that has not been reaped still answers signal 0, so the test polls. The
    // deadline turns a surviving process into a failed check instead of an endless loop.
    while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        Clock::shared()->sleepFor(std::chrono::milliseconds(20));
    }
    EXPECT_NE(::kill(grandchild, 0), 0);
    EXPECT_TRUE(runtime.temporaryEntries().empty());
}

// A conversion that never ends is stopped at its limit, which grows with the
// pages poppler counts, and fails naming the limit; nothing is left behind.
TEST(DoclingRunnerTest, AConversionPastItsTimeLimitIsEndedAndFails) {
    FakeRuntime runtime("");
    // exec replaces the shell with sleep, so the process that prints the line is also the one that
    // outlasts the limit.
    writeExecutable(runtime.python(), "#!/bin/sh\necho converting\nexec sleep 600\n");
    auto processor = runtime.processor();
    // The first value is the fixed part and the second is added per page, so the limit is 1 s
    // whatever the page count.
    processor.setConversionTimeLimit({std::chrono::seconds(1), std::chrono::seconds(0)});
    auto error = tomeletErrorOf([&] { processor.convert(runtime.root / "book.pdf", "本", {}); });
    EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingFailed);
    // What the script printed before it was ended is kept, and the reason follows on a line of its
    // own.
    EXPECT_EQ(error.text(), "converting\nthe document script was ended after its time limit of 1 s");
    EXPECT_TRUE(runtime.temporaryEntries().empty());

    // For the eight-page fixture the limit is 600 + 8 * 30 = 840 s. The other two inputs add
    // nothing for pages and get the fixed 600 s, so a PDF without a usable count still has a
    // limit.
    processor.setConversionTimeLimit({std::chrono::seconds(600), std::chrono::seconds(30)});
    EXPECT_EQ(processor.conversionTimeLimit(testing::testDataPath("fixtures/text-book-ja.pdf")),
              std::chrono::seconds(600 + 8 * 30));
    EXPECT_EQ(processor.conversionTimeLimit(testing::testDataPath("fixtures/page-count-bomb.pdf")),
              std::chrono::seconds(600));
    EXPECT_EQ(processor.conversionTimeLimit(runtime.root / "missing.pdf"), std::chrono::seconds(600));
}

TEST(DoclingRunnerTest, CancelBeforeLaunchStartsNothing) {
    FakeRuntime runtime("");
    // The script would create this file as its first act, so its absence shows that no child ran.
    auto marker = runtime.root / "ran";
    writeExecutable(runtime.python(), "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::stop_source stop;
    stop.request_stop();
    auto processor = runtime.processor();
    EXPECT_THROW(processor.runScript({"--help"}, stop.get_token()), CancellationError);
    EXPECT_THROW(processor.convert(runtime.root / "a.pdf", "t", {}, stop.get_token()), CancellationError);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(runtime.temporaryEntries().empty());
}

TEST(DoclingRunnerTest, InterpreterLaunchHasItsOwnEnvironmentAndArguments) {
    FakeRuntime runtime("exit 0\n");
    auto processor = runtime.processor(1);
    // The title starts like an option and contains spaces. It is expected as a single --title=
    // argument, since a separate argument beginning with a dash could be taken for another option.
    auto arguments = processor.convertArguments("/in/Book 1.pdf", "-h 本 --x", "/w/base.json", "/w/conversion.json");
    EXPECT_THAT(arguments, ElementsAre("convert", "--input", "/in/Book 1.pdf", "--output", "/w/base.json", "--metadata",
                                       "/w/conversion.json", "--title=-h 本 --x", "--threads", "1", "--ocr-batch-size",
                                       "5", "--layout-batch-size", "6", "--table-batch-size", "7", "--queue-size",
                                       "9"));
    auto launch = processor.scriptLaunch({"--help"});
    EXPECT_EQ(launch.executable, runtime.python());
    EXPECT_THAT(launch.arguments, ElementsAre(runtime.script().string(), "--help"));
    // Two levels up from bin/python3.12, which is the folder PYTHONHOME has to name.
    auto home = runtime.python().parent_path().parent_path();
    auto cache = runtime.root / "cache/DoclingRuntime";
    const auto& env = launch.environment;
    EXPECT_EQ(env.at("PYTHONHOME"), home.string());
    // The runtime's own bin folder comes first and /inherited/bin is gone, so programs on the
    // user's PATH cannot get in front of the runtime's.
    EXPECT_EQ(env.at("PATH"), (home / "bin").string() + ":/usr/bin:/bin");
    EXPECT_EQ(env.at("PYTHONNOUSERSITE"), "1");
    EXPECT_EQ(env.at("PYTHONDONTWRITEBYTECODE"), "1");
    EXPECT_EQ(env.at("HF_HOME"), (cache / "huggingface").string());
    EXPECT_EQ(env.at("XDG_CACHE_HOME"), cache.string());
    // These take the profile's thread count, here 1, in step with the --threads argument above.
    for (const char* name : {"DOCLING_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "VECLIB_MAXIMUM_THREADS"}) {
        EXPECT_EQ(env.at(name), "1") << name;
    }
    EXPECT_EQ(env.at("TOKENIZERS_PARALLELISM"), "false");
    EXPECT_EQ(env.at("HOME"), runtime.root.path().string());
    EXPECT_FALSE(env.contains("TOMELET_AUTH_TEST_PASSWORD"));
    EXPECT_FALSE(env.contains("UV_CACHE_DIR"));
    // Preparing the launch creates the support folder; the missing-script test checks the opposite
    // case.
    EXPECT_TRUE(fs::is_directory(runtime.root / "support/DoclingRuntime"));
    EXPECT_NO_THROW(processor.verifyRuntime());
}

TEST(DoclingRunnerTest, UvIsUsedOnlyWhenConfiguredExplicitly) {
    FakeRuntime runtime(std::nullopt);
    // A lambda instead of one object, so that each call picks up the environment as changed up to
    // that point.
    auto processor = [&] { return runtime.processor(); };
    // Nothing configured: no search anywhere, the runtime is unavailable.
    EXPECT_EQ(tomeletErrorOf([&] { processor().runScript({"--help"}); }).errorCase(),
              TomeletError::Case::localDoclingRuntimeUnavailable);
    // A configured path that is not an executable file is passed over.
    files::writeFileAtomically(runtime.root / "uv-not-executable", "x", fs::perms(0644));
    runtime.locations.environment["TOMELET_UV_PATH"] = (runtime.root / "uv-not-executable").string();
    EXPECT_EQ(tomeletErrorOf([&] { processor().runScript({"--help"}); }).errorCase(),
              TomeletError::Case::localDoclingRuntimeUnavailable);

    auto uv = runtime.root / "bin/uv";
    writeExecutable(uv, "#!/bin/sh\nexit 0\n");
    runtime.locations.environment["TOMELET_UV_PATH"] = uv.string();
    auto launch = processor().scriptLaunch({"--help"});
    EXPECT_EQ(launch.executable, uv);
    EXPECT_THAT(launch.arguments, ElementsAre("run", "--no-project", "--python", "3.12", "--with", "docling==2.113.0",
                                              "python", runtime.script().string(), "--help"));
    // Unlike an interpreter launch, a uv launch keeps the inherited PATH and PYTHONHOME and adds
    // uv's own folders below the cache and support bases.
    EXPECT_EQ(launch.environment.at("PATH"), "/inherited/bin:/usr/bin:/bin");
    EXPECT_EQ(launch.environment.at("PYTHONHOME"), "/inherited/home");
    EXPECT_EQ(launch.environment.at("UV_CACHE_DIR"), (runtime.root / "cache/DoclingRuntime/uv").string());
    EXPECT_EQ(launch.environment.at("UV_PYTHON_INSTALL_DIR"), (runtime.root / "support/DoclingRuntime/python").string());
    EXPECT_NO_THROW(processor().runScript({"--help"}));
    // The self-test checks the shipped runtime only.
    EXPECT_EQ(tomeletErrorOf([&] { processor().verifyRuntime(); }).errorCase(),
              TomeletError::Case::localDoclingRuntimeUnavailable);

    // With an interpreter, uv is never looked at.
    writeExecutable(runtime.python(), "#!/bin/sh\nexit 0\n");
    // TOMELET_UV_PATH still names a working uv here, so this proves the order of preference and
    // not just a fallback.
    EXPECT_EQ(processor().scriptLaunch({"--help"}).executable, runtime.python());
}

TEST(DoclingRunnerTest, MissingScriptIsUnavailableBeforeAnythingIsTouched) {
    FakeRuntime runtime("exit 0\n");
    fs::remove(runtime.script());
    // Both places where the script is looked for are now empty. Removing the installed copy alone
    // would let the development copy answer.
    runtime.locations.developmentScript = runtime.root / "nowhere/local.py";
    EXPECT_EQ(tomeletErrorOf([&] { runtime.processor().runScript({"--help"}); }).errorCase(),
              TomeletError::Case::localDoclingRuntimeUnavailable);
    // The script is checked before any folder is made, so a failed lookup leaves the support base
    // untouched.
    EXPECT_FALSE(fs::exists(runtime.root / "support"));
    // The source tree's copy serves a build without the installed one.
    runtime.locations.developmentScript = runtime.root / "dev/local.py";
    files::writeFileAtomically(runtime.locations.developmentScript, "#\n");
    EXPECT_EQ(DoclingRuntime(runtime.locations).scriptURL(), runtime.locations.developmentScript);
}

TEST(DoclingRunnerTest, MaterializeChecksTheScriptsSchemaObject) {
    // The fake script writes what "--metadata" names from $MATERIALIZATION.
    FakeRuntime runtime(R"(while [ $# -gt 0 ]; do
  case "$1" in --metadata) shift; printf '%s' "$MATERIALIZATION" > "$1";; --output) shift; echo '{}' > "$1";; esac
  shift
done
)");
    auto base = runtime.root / "base.json";
    files::writeFileAtomically(base, "{}");
    // The escaped slash and the final newline would be lost if the JSON were parsed and written
    // again. Comparing the file with this string below shows that the text is stored unchanged.
    std::string enrichment = "{\"schema_version\":\"x\",\"url\":\"a\\/b\"}\n";
    struct Case {
        std::string materialization;
        // nullopt marks the case that must succeed; otherwise this is the expected error.
        std::optional<TomeletError::Case> error;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"schema_name":"DoclingDocument","schema_version":"1.10.0","n":1})", std::nullopt},
             {R"({"schema_name":"DoclingDocument","schema_version":1})", TomeletError::Case::invalidDoclingDocument},
             {R"({})", TomeletError::Case::invalidDoclingDocument},
             {R"([1])", TomeletError::Case::invalidDoclingDocument},
         }) {
        // Set before the processor is built, since the fake script reads the value from the
        // environment that the runner hands on.
        runtime.locations.environment["MATERIALIZATION"] = c.materialization;
        auto processor = runtime.processor();
        if (c.error) {
            EXPECT_EQ(tomeletErrorOf([&] { processor.materialize(base, enrichment, "{}", {}); }).errorCase(), *c.error)
                << c.materialization;
            continue;
        }
        auto owned = runtime.root / "conversion-folder";
        auto bundle = processor.materialize(base, enrichment, R"({"schema_name":"DoclingDocument"})", {owned});
        EXPECT_EQ(bundle.schemaName, "DoclingDocument");
        EXPECT_EQ(bundle.schemaVersion, "1.10.0");
        EXPECT_EQ(bundle.baseDocumentURL, base);
        // The folder passed in by the caller comes first and the new work folder second, so one
        // removal call covers the conversion and the materialisation.
        ASSERT_EQ(bundle.temporaryDirectories.size(), 2u);
        EXPECT_EQ(bundle.temporaryDirectories[0], owned);
        auto folder = bundle.temporaryDirectories[1];
        EXPECT_EQ(folder.parent_path(), runtime.locations.temporaryBase);
        EXPECT_TRUE(folder.filename().string().starts_with("Tomelet-Docling-"));
        // The prefix has 16 characters, which leaves 36 for the unique part, the length of a UUID
        // in text form.
        EXPECT_EQ(folder.filename().string().size(), 16u + 36u);
        EXPECT_EQ(bundle.enrichmentURL, folder / "enrichment.json");
        EXPECT_EQ(files::readFile(bundle.enrichmentURL), enrichment);
        EXPECT_EQ(bundle.documentURL, folder / "document.json");
        EXPECT_EQ(bundle.analyticsRootURL, folder / "analytics-root.ndjson");
        EXPECT_EQ(bundle.analyticsPagesURL, folder / "analytics-pages.ndjson");
        // The metadata given to materialize goes under "conversion" and what the script wrote goes
        // under "enrichment". Keys are sorted: "n" came last in the script's object and stands
        // first here.
        EXPECT_EQ(bundle.pipeline,
                  R"({"conversion":{"schema_name":"DoclingDocument"},"enrichment":{"n":1,"schema_name":"DoclingDocument","schema_version":"1.10.0"},"execution_location":"local-mac","schema_version":"tomelet.docling-pipeline.v2"})");
        EXPECT_FALSE(bundle.chunkEmbedding);
        // On success the folders belong to the bundle's holder. Without this call the final check
        // would find the work folder.
        bundle.removeTemporaryDirectories();
    }
    // Failed materialisations leave no work folder behind.
    EXPECT_TRUE(runtime.temporaryEntries().empty());
}

TEST(DoclingRunnerTest, ConvertReportsProgressAndHandsOverItsFolder) {
    // The script writes no files, yet convert succeeds: it hands back the paths without checking
    // here that they exist.
    FakeRuntime runtime("exit 0\n");
    std::vector<std::string> messages;
    auto conversion = runtime.processor(6).convert("/in/a.pdf", "t", [&](const std::string& m) { messages.push_back(m); });
    EXPECT_THAT(messages, ElementsAre("ローカルDoclingランタイムを準備しています（初回のみ）",
                                      "Tesseract OCR・CPU・6スレッドでDocling構造解析を実行しています"));
    EXPECT_EQ(conversion.baseDocumentURL, conversion.temporaryDirectory / "base.json");
    EXPECT_EQ(conversion.metadataURL, conversion.temporaryDirectory / "conversion.json");
    EXPECT_TRUE(fs::is_directory(conversion.temporaryDirectory));
    // The caller owns the folder after a successful convert and has to remove it.
    conversion.removeTemporaryDirectory();
}

TEST(DoclingRunnerTest, EncoderCommandLine) {
    FakeRuntime runtime("exit 0\n");
    LocalPageWebPEncoder encoder{DoclingRuntime(runtime.locations)};
    // Worker counts below 1 are raised to 1, so 0 and -3 both give "1", while 12 is passed on as
    // it is.
    for (auto [workers, expected] : std::vector<std::pair<std::int64_t, std::string>>{{0, "1"}, {-3, "1"}, {1, "1"}, {12, "12"}}) {
        auto launch = encoder.encodeLaunch("/in", "/out", workers, false);
        EXPECT_THAT(launch.arguments, ElementsAre(runtime.script().string(), "encode-pages", "--input", "/in", "--output",
                                                  "/out", "--workers", expected));
    }
    auto lossless = encoder.encodeLaunch("/in", "/out", 4, true);
    // The script, the subcommand, three options with their values and the flag: 1 + 1 + 6 + 1 = 9.
    EXPECT_EQ(lossless.arguments.size(), 9u);
    EXPECT_EQ(lossless.arguments.back(), "--lossless");
    // The encoder sets none of the conversion's variables; inherited ones stay.
    EXPECT_EQ(lossless.environment.at("HF_HOME"), "/inherited/hf");
    EXPECT_FALSE(lossless.environment.contains("DOCLING_NUM_THREADS"));
    EXPECT_FALSE(lossless.environment.contains("TOMELET_AUTH_TEST_PASSWORD"));

    // With the interpreter gone, the configured uv is the remaining way to launch. The encoder is
    // built again below because the locations have changed.
    fs::remove(runtime.python());
    auto uv = runtime.root / "uv";
    writeExecutable(uv, "#!/bin/sh\nexit 0\n");
    runtime.locations.environment["TOMELET_UV_PATH"] = uv.string();
    LocalPageWebPEncoder viaUv{DoclingRuntime(runtime.locations)};
    auto launch = viaUv.encodeLaunch("/in", "/out", 2, true);
    EXPECT_EQ(launch.executable, uv);
    // Seven arguments for uv itself, up to and including "python", then the same nine as in a
    // direct launch.
    EXPECT_EQ(launch.arguments.size(), 16u);
    EXPECT_THAT(std::vector(launch.arguments.begin(), launch.arguments.begin() + 8),
                ElementsAreArray({"run", "--no-project", "--python", "3.12", "--with", "pillow>=11,<13", "python",
                                  runtime.script().c_str()}));
    EXPECT_FALSE(launch.environment.contains("UV_CACHE_DIR"));
}

} // namespace
} // namespace tomelet
