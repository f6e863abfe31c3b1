// The model-hub client against a loopback hub, and `prepare` end to end.
#include "child_run.h"
#include "embed-sidecar/hub_client.h"
#include "embed-sidecar/model_preparation.h"
#include "fake_model_hub.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "failure_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tomelet;
using namespace tomelet::embed;
using namespace tomelet::testing;
namespace fs = std::filesystem;

namespace {

// The cache paths in the tests spell this id as `models--mlx-community--bge-m3-mlx-fp16`, with
// "--" for the slash, so the two have to change together.
constexpr const char* kRepository = "mlx-community/bge-m3-mlx-fp16";
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// Twenty weight shards among files the model patterns leave out.
std::map<std::string, std::string> repositoryFiles() {
    // Of these eight, four are expected in a snapshot. README.md, .gitattributes and
    // nested/weights.bin don't match the patterns; ../escape.json has a wanted ending but climbs
    // out of the snapshot folder. With the twenty shards that makes 24 files.
    std::map<std::string, std::string> files{
        {"config.json", R"({"hidden_size":1024})"},
        {"tokenizer.json", R"({"model":{}})"},
        {"chat_template.jinja", "{{ x }}"},
        {"sub/extra.json", "{}"},
        {"README.md", "# model"},
        {".gitattributes", "*.safetensors filter=lfs"},
        {"nested/weights.bin", "bin"},
        {"../escape.json", "{}"},
    };
    for (int i = 0; i < 20; ++i) files["model-" + std::to_string(i) + ".safetensors"] = "shard " + std::to_string(i);
    // Two shards with the same content share one blob.
    files["model-19.safetensors"] = "shard 0";
    return files;
}

// Sorted as text, as `filesIn` sorts, so model-10 comes before model-2 and whole lists can be
// compared.
const std::vector<std::string> kExpectedFiles = [] {
    std::vector<std::string> names{"config.json", "tokenizer.json", "chat_template.jinja", "sub/extra.json"};
    for (int i = 0; i < 20; ++i) names.push_back("model-" + std::to_string(i) + ".safetensors");
    std::sort(names.begin(), names.end());
    return names;
}();

// Links to files are listed like files, which matters because snapshot entries are links into the
// blob folder. Directory order is unspecified, hence the sort. A folder that does not exist
// throws.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The revision keeps its default, which the tests see as "main". The patterns are the program's
// own, so a change to them shows up against `kExpectedFiles`.
SnapshotRequest modelRequest(bool cacheOnly = false) {
    SnapshotRequest request;
    request.repository = parseRepositoryID(kRepository);
    request.patterns = modelFilePatterns();
    request.cacheOnly = cacheOnly;
    return request;
}

HubClientOptions optionsFor(FakeModelHub& hub, const fs::path& cache) {
    HubClientOptions options;
    options.cacheDirectory = cache;
    options.endpoint = hub.endpoint();
    return options;
}

} // namespace

TEST(HubClient, snapshotDownloadsMatchingFilesInParallelIntoTheCacheLayout) {
    FakeModelHub hub(kRepository, kCommit, repositoryFiles());
    // Slows each transfer enough for several to be under way at once; without it the lower bound
    // on concurrent transfers below could fail by chance.
    hub.setTransferDelay(std::chrono::milliseconds(40));
    TemporaryDirectory cache;
    HubClient client(optionsFor(hub, cache.path()));
    std::vector<DownloadProgress> reports;
    // The callback appends without a lock, so this relies on progress being reported from one
    // thread at a time.
    auto folder = client.snapshot(modelRequest(), [&](const DownloadProgress& p) { reports.push_back(p); });

    const auto repositoryFolder = cache / "models--mlx-community--bge-m3-mlx-fp16";
    EXPECT_EQ(folder, repositoryFolder / "snapshots" / kCommit);
    EXPECT_EQ(filesIn(folder), kExpectedFiles);
    EXPECT_EQ(files::readFile(folder / "model-3.safetensors"), "shard 3");
    EXPECT_EQ(files::readFile(folder / "sub" / "extra.json"), "{}");
    EXPECT_TRUE(fs::is_symlink(folder / "config.json"));
    // Both sides are resolved, because the temporary folder may itself lie behind a symbolic link.
    EXPECT_EQ(fs::canonical(folder / "config.json").parent_path(), fs::canonical(repositoryFolder / "blobs"));
    EXPECT_EQ(files::readFile(repositoryFolder / "refs" / "main"), kCommit);
    // 24 files but 23 blobs, since model-0 and model-19 have the same content.
    EXPECT_EQ(filesIn(repositoryFolder / "blobs").size(), kExpectedFiles.size() - 1);
    EXPECT_FALSE(fs::exists(cache / "models--mlx-community--escape.json"));
    // Where ../escape.json would land if its name were simply joined to the snapshot folder.
    EXPECT_FALSE(fs::exists(repositoryFolder / "snapshots" / "escape.json"));

    EXPECT_LE(hub.largestConcurrentTransfers(), 8);
    EXPECT_GE(hub.largestConcurrentTransfers(), 2);
    auto transferred = hub.transferredFiles();
    std::sort(transferred.begin(), transferred.end());
    // Each wanted file is transferred once, model-0 and model-19 included: sharing a blob saves
    // space, not a transfer.
    EXPECT_EQ(transferred, kExpectedFiles);
    // Files are asked for by commit and not by "main", so a branch that moves during the download
    // can't mix two versions in one snapshot.
    for (const auto& request : hub.requests()) {
        if (request.path.find("/resolve/") != std::string::npos) {
            EXPECT_NE(request.path.find(std::string("/resolve/") + kCommit + "/"), std::string::npos) << request.path;
        }
    }

    ASSERT_EQ(reports.size(), kExpectedFiles.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].totalUnitCount, std::int64_t(kExpectedFiles.size()));
        // Progress counts finished files, not bytes: 1 of 24, 2 of 24 and so on without gaps or
        // repeats, though the transfers overlap.
        EXPECT_EQ(reports[i].completedUnitCount, std::int64_t(i + 1));
    }
}

TEST(HubClient, cachedSnapshotsNeedNoTransferAndCacheOnlyNeedsNoRequest) {
    FakeModelHub hub(kRepository, kCommit, repositoryFiles());
    TemporaryDirectory cache;
    HubClient client(optionsFor(hub, cache.path()));
    auto first = client.snapshot(modelRequest());
    const auto afterFirst = hub.requests().size();

    int reports = 0;
    EXPECT_EQ(client.snapshot(modelRequest(), [&](const DownloadProgress&) { ++reports; }), first);
    EXPECT_EQ(hub.requests().size(), afterFirst + 1);  // the description only
    // No report comes when nothing has to be transferred, so callers can't wait for a final one to
    // learn that the snapshot is ready.
    EXPECT_EQ(reports, 0);

    EXPECT_EQ(client.snapshot(modelRequest(true)), first);
    auto offline = optionsFor(hub, cache.path());
    offline.offline = true;
    EXPECT_EQ(HubClient(offline).snapshot(modelRequest()), first);
    EXPECT_EQ(makeLocalOnlyHubDownloader(Environment({{"HF_HUB_CACHE", cache.path().string()},
                                                      {"HF_ENDPOINT", hub.endpoint()}}))
                  ->download(kRepository, std::nullopt, modelFilePatterns(), true, {}),
              first);
    // The count has not moved since the check above, so none of the three cache-only ways of
    // asking, by request, by option or by downloader, reached the hub.
    EXPECT_EQ(hub.requests().size(), afterFirst + 1);
}

TEST(HubClient, cacheOnlyFailsWithoutTheSnapshotAndNeverAsksTheHub) {
    FakeModelHub hub(kRepository, kCommit, repositoryFiles());
    TemporaryDirectory cache;
    // The endpoint is that of a working hub which has the repository, so a stray request would
    // succeed and be recorded instead of passing unnoticed.
    auto downloader = makeLocalOnlyHubDownloader(
        Environment({{"HF_HUB_CACHE", cache.path().string()}, {"HF_ENDPOINT", hub.endpoint()}}));
    EXPECT_THROW(downloader->download(kRepository, std::nullopt, modelFilePatterns(), false, {}), HubError);
    EXPECT_THROW(downloader->download(kRepository, kCommit, modelFilePatterns(), false, {}), HubError);
    EXPECT_EQ(failureOf([&] { downloader->download("no-slash", std::nullopt, modelFilePatterns(), false, {}); }),
              "Invalid Hugging Face repository ID: 'no-slash'. Expected format 'namespace/name'.");
    // Covers the malformed id as well: it is refused before anything is sent.
    EXPECT_TRUE(hub.requests().empty());
}

TEST(HubClient, refusedFilesFailTheSnapshotAndLeaveNoPartialBlob) {
    FakeModelHub hub(kRepository, kCommit, repositoryFiles());
    hub.failFile("model-7.safetensors", 403);
    TemporaryDirectory cache;
    auto bridge = makeHubBridge(Environment({{"HF_HUB_CACHE", cache.path().string()}, {"HF_ENDPOINT", hub.endpoint()}}));
    // Caught by hand because the test looks at both the code and the text. Reaching `ADD_FAILURE`
    // means nothing was thrown, and another type of exception escapes and fails the test.
    try {
        bridge->download(kRepository, "main", modelFilePatterns(), false, {});
        ADD_FAILURE() << "no failure";
    } catch (const HubError& e) {
        EXPECT_EQ(e.code(), 403);
        EXPECT_NE(e.description().find("refused by the test"), std::string::npos) << e.description();
    }
    const auto repositoryFolder = cache / "models--mlx-community--bge-m3-mlx-fp16";
    // `filesIn` throws on a missing folder, so this also requires that the failed run got as far
    // as creating the blob folder. Finished blobs may stay; partial ones may not.
    for (const auto& name : filesIn(repositoryFolder / "blobs")) {
        EXPECT_EQ(name.find(".incomplete"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(repositoryFolder / "snapshots" / kCommit / "model-7.safetensors"));

    // An unknown repository is the hub's own answer.
    FakeModelHub other("someone/else", kCommit, {});
    // The cache of the failed run is used again. It holds no complete snapshot to fall back on, so
    // the 404 has to reach the caller.
    HubClient client(optionsFor(other, cache.path()));
    auto message = failureOf([&] { client.snapshot(modelRequest()); });
    EXPECT_NE(message.find("404"), std::string::npos) << message;
}

// A closed port on loopback: every request fails to connect.
std::string unreachableEndpoint() {
    LoopbackServer gone;
    return gone.baseURL();  // closed again when `gone` goes
}

TEST(HubClient, anUnreachableHubLeavesACompleteCachedSnapshotUsable) {
    FakeModelHub hub(kRepository, kCommit, repositoryFiles());
    TemporaryDirectory cache;
    // Fills the cache while the hub still answers; the clients after it share the folder but point
    // at the closed port.
    const auto folder = HubClient(optionsFor(hub, cache.path())).snapshot(modelRequest());
    auto unreachable = optionsFor(hub, cache.path());
    unreachable.endpoint = unreachableEndpoint();

    EXPECT_EQ(HubClient(unreachable).snapshot(modelRequest()), folder);
    EXPECT_EQ(makeHubBridge(Environment({{"HF_HUB_CACHE", cache.path().string()},
                                         {"HF_ENDPOINT", unreachable.endpoint}}))
                  ->download(kRepository, "main", modelFilePatterns(), false, {}),
              folder);

    // A snapshot missing a file the hub listed is not used: the network
    // failure stands.
    fs::remove(folder / "model-3.safetensors");
    // `URLError` stands for a failed connection, unlike `HubError` in the tests where the hub
    // answers with a refusal. The caller must see the network failure and not a complaint about
    // the cache.
    EXPECT_THROW(HubClient(unreachable).snapshot(modelRequest()), URLError);
    TemporaryDirectory empty;
    unreachable.cacheDirectory = empty.path();
    EXPECT_THROW(HubClient(unreachable).snapshot(modelRequest()), URLError);
}

// A download cut after three of its 1 MiB ranges goes on from there in the
// next run (or starts over where the server ignores ranges), and what
// interrupted runs left in the blob folder is gone once a run finishes.
TEST(HubClient, anInterruptedDownloadResumesAndLeavesNoPartialFiles) {
    // At 1 MiB a range this makes six: five full ones and a last one of 100 bytes, so the short
    // tail is tested too.
    std::string weights(5 * 1024 * 1024 + 100, '\0');
    // The product alone repeats every 256 bytes, which would make all full ranges identical. The
    // shifted term changes every 8 KiB and makes neighbouring ranges differ, so one written in its
    // neighbour's place shows up.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<char>((i * 131) ^ (i >> 13));
    for (bool serverIgnoresRanges : {false, true}) {
        SCOPED_TRACE(serverIgnoresRanges);
        auto files = repositoryFiles();
        files["model-big.safetensors"] = weights;
        FakeModelHub hub(kRepository, kCommit, files);
        // The fourth transfer of this file fails, which leaves three finished ranges, 3 x 1048576
        // = 3145728 bytes, to resume from.
        hub.failTransferOnce("model-big.safetensors", 4);
        TemporaryDirectory cache;
        auto options = optionsFor(hub, cache.path());
        options.downloadRangeBytes = 1 << 20;
        EXPECT_THROW(HubClient(options).snapshot(modelRequest()), HubError);

        // What a run killed mid-transfer leaves besides its partial files.
        const auto blobs = cache / "models--mlx-community--bge-m3-mlx-fp16" / "blobs";
        files::writeFileAtomically(blobs / ".0123.incomplete.range.part-4567", "cut");
        files::writeFileAtomically(blobs / "89ab.incomplete", "of another commit");
        // Marks where the second run's requests begin, so that the ranges of the interrupted run
        // are not counted.
        const auto before = hub.requests().size();
        // Switched on after the interrupted run, so in both rounds the second run finds the same
        // partial file and still asks for a range.
        hub.setIgnoreRanges(serverIgnoresRanges);
        const auto folder = HubClient(options).snapshot(modelRequest());
        // Compared inside `EXPECT_TRUE` so that a failure doesn't print two strings of 5 MiB each.
        EXPECT_TRUE(files::readFile(folder / "model-big.safetensors") == weights);

        std::vector<std::string> ranges;
        const auto requests = hub.requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            if (requests[i].path.ends_with("/model-big.safetensors")) {
                // A request without a Range header is kept as an empty entry, so asking for the
                // whole file would count, and would show up as a wrong first range.
                ranges.push_back(requests[i].header("Range").value_or(""));
            }
        }
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front(), "bytes=3145728-4194303");
        // Three ranges are left: two full ones from 3145728 and the 100-byte tail. A server that
        // ignores ranges sends the whole file in reply to the first, so one request is enough.
        EXPECT_EQ(ranges.size(), serverIgnoresRanges ? 1u : 3u);
        for (const auto& name : filesIn(blobs)) {
            EXPECT_EQ(name.find(".incomplete"), std::string::npos) << name;
            EXPECT_NE(name.front(), '.') << name;
        }
    }
}

TEST(HubClient, revisionWithoutACommitIsUsedAsIs) {
    FakeModelHub hub(kRepository, "", {{"config.json", "{}"}});
    TemporaryDirectory cache;
    auto folder = HubClient(optionsFor(hub, cache.path())).snapshot(modelRequest());
    // With no commit to go by, the revision itself names the snapshot folder.
    EXPECT_EQ(folder.filename(), "main");
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"config.json"});
}

// A reported commit that white space or a control character would change as
// it goes through the cache's refs file is not used: the revision names the
// snapshot instead, so the cache alone still finds it afterwards.
TEST(HubClient, aReportedCommitWithWhiteSpaceLeavesTheSnapshotFindableOffline) {
    for (const char* commit : {"abc123\n", " abc123", "abc123\t", "abc\r123", "abc\x01"}) {
        FakeModelHub hub(kRepository, commit, {{"config.json", "{}"}});
        // A fresh cache for each commit, as all five end up in a snapshot called "main" and an
        // earlier one would hide a failure.
        TemporaryDirectory cache;
        HubClient client(optionsFor(hub, cache.path()));
        fs::path online, offline;
        EXPECT_NO_THROW(online = client.snapshot(modelRequest())) << commit;
        EXPECT_EQ(online.filename(), "main") << commit;
        // The point of the test: the cache alone must lead back to the folder the online run
        // returned. `EXPECT_NO_THROW` keeps the loop going, so one bad commit doesn't hide the
        // others.
        EXPECT_NO_THROW(offline = client.snapshot(modelRequest(true))) << commit;
        EXPECT_EQ(offline, online) << commit;
        EXPECT_EQ(filesIn(offline), std::vector<std::string>{"config.json"}) << commit;
    }
}

TEST(HubClient, aReportedCommitNamesTheSnapshot) {
    // Inside the raw string `\n` is a JSON escape, so that file name holds a real line break once
    // parsed. It is dropped like the name that climbs upwards, while w.bin stays: the listing
    // weeds out unusable names and leaves the patterns to a later step.
    const auto listing = parseHubListing(R"({"sha":"0123abc","siblings":[{"rfilename":"config.json","size":2},)"
                                         R"({"rfilename":"../x"},{"rfilename":"a\nb"},{"rfilename":"w.bin"}]})",
                                         "main", kRepository);
    EXPECT_EQ(listing.commit, "0123abc");
    EXPECT_EQ(listing.files, (std::vector<std::string>{"config.json", "w.bin"}));
    // A file listed without a size is left out of the map and not entered as 0, so a lookup must
    // allow for a missing entry.
    EXPECT_EQ(listing.sizes, (std::map<std::string, std::uint64_t>{{"config.json", 2}}));
    // A reply without a file list is an error and not an empty repository.
    EXPECT_THROW(parseHubListing(R"({"sha":"0123abc"})", "main", kRepository), HubError);
    // No commit is reported here, so the revision would have to name the snapshot, and one with a
    // line break is refused.
    EXPECT_THROW(parseHubListing(R"({"siblings":[]})", "a\nb", kRepository), HubError);
}

TEST(HubClient, cacheFolderAndEndpointFromTheEnvironment) {
    auto home = Environment({{"HOME", "/home/reader"}});
    EXPECT_EQ(hubClientOptions(home).cacheDirectory, "/home/reader/.cache/huggingface/hub");
    EXPECT_EQ(hubClientOptions(home).endpoint, "https://huggingface.co");
    EXPECT_FALSE(hubClientOptions(home).offline);
    auto hfHome = Environment({{"HOME", "/home/reader"}, {"HF_HOME", "~/hf"}});
    // HF_HOME gets "hub" added and its "~" replaced by HOME.
    EXPECT_EQ(hubClientOptions(hfHome).cacheDirectory, "/home/reader/hf/hub");
    // HF_HUB_CACHE wins over HF_HOME and is taken as the cache folder itself, without "hub" added.
    // The endpoint loses its trailing slash, so paths can be joined to it with one.
    auto both = Environment({{"HOME", "/home/reader"}, {"HF_HOME", "/x"}, {"HF_HUB_CACHE", "~/cache"},
                             {"HF_ENDPOINT", "http://127.0.0.1:9/"}, {"HF_HUB_OFFLINE", "1"}});
    EXPECT_EQ(hubClientOptions(both).cacheDirectory, "/home/reader/cache");
    EXPECT_EQ(hubClientOptions(both).endpoint, "http://127.0.0.1:9");
    EXPECT_TRUE(hubClientOptions(both).offline);
}

TEST(Prepare, programDownloadsPrintsProgressAndTheFolder) {
    FakeModelHub hub(kRepository, kCommit, repositoryFiles());
    hub.setTransferDelay(std::chrono::milliseconds(20));
    TemporaryDirectory cache;
    std::map<std::string, std::optional<std::string>> env{{"HF_HUB_CACHE", cache.path().string()},
                                                          {"HF_ENDPOINT", hub.endpoint()},
                                                          {"HF_HUB_OFFLINE", std::nullopt},
                                                          {"TOMELET_MLX_EMBEDDING_MODEL_ID", std::nullopt},
                                                          {"TOMELET_MLX_OFFLINE_LOCK", "1"},
                                                          {"TOMELET_MLX_EMBEDDING_MAX_TOKENS", "4096"}};
    auto result = runChild(binaryPath("tomelet-mlx-embed"), {{"prepare"}, env, ""});
    const auto folder = cache / "models--mlx-community--bge-m3-mlx-fp16" / "snapshots" / kCommit;
    EXPECT_EQ(result.status, 0) << result.error;
    // Standard output carries just the folder and a line break, so a caller can read it as the
    // path; progress goes to standard error.
    EXPECT_EQ(result.output, folder.string() + "\n");
    EXPECT_EQ(filesIn(folder), kExpectedFiles);
    EXPECT_LE(hub.largestConcurrentTransfers(), 8);
    std::string expectedProgress;
    for (std::size_t i = 1; i <= kExpectedFiles.size(); ++i) {
        // Integer division rounds down: of 24 files the first gives 4%, the fifth 20%, the seventh
        // 29% and the last 100%. With fewer than 100 files no two lines are equal.
        expectedProgress += "[tomelet-mlx] download " + std::to_string(i * 100 / kExpectedFiles.size()) + "%\n";
    }
    EXPECT_EQ(result.error, expectedProgress);

    const auto requests = hub.requests().size();
    // Goes on with the cache the first run filled. Now the program must print the same folder,
    // report no progress and send no request.
    env["HF_HUB_OFFLINE"] = "1";
    auto again = runChild(binaryPath("tomelet-mlx-embed"), {{"prepare"}, env, ""});
    EXPECT_EQ(again.status, 0) << again.error;
    EXPECT_EQ(again.output, folder.string() + "\n");
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(hub.requests().size(), requests);
}

// A hub that can't be reached: the program's one line says so in English,
// whatever the locale, as the application quotes it.
TEST(Prepare, anUnreachableHubIsOneEnglishLine) {
    TemporaryDirectory cache;
    std::map<std::string, std::optional<std::string>> env{{"HF_HUB_CACHE", cache.path().string()},
                                                          {"HF_ENDPOINT", unreachableEndpoint()},
                                                          {"HF_HUB_OFFLINE", std::nullopt}};
    auto result = runChild(binaryPath("tomelet-mlx-embed"), {{"prepare"}, env, ""});
    EXPECT_EQ(result.status, 1);
    // Compared as a whole, so a progress line or a second message would fail the test as well.
    EXPECT_EQ(result.error, "[tomelet-mlx] Could not connect to the server.\n");
}

TEST(Prepare, incompleteDownloadsAndBadIdentifiersAreFatal) {
    // Both files download without trouble, but there are no weights. The failure therefore comes
    // from the check made after the download, not from the transfer.
    FakeModelHub hub(kRepository, kCommit, {{"config.json", "{}"}, {"tokenizer.json", "{}"}});
    TemporaryDirectory cache;
    std::map<std::string, std::optional<std::string>> env{
        {"HF_HUB_CACHE", cache.path().string()}, {"HF_ENDPOINT", hub.endpoint()}, {"HF_HUB_OFFLINE", std::nullopt}};
    auto result = runChild(binaryPath("tomelet-mlx-embed"), {{"prepare"}, env, ""});
    const auto folder = cache / "models--mlx-community--bge-m3-mlx-fp16" / "snapshots" / kCommit;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    // Just the end is compared, because the progress lines of the two finished files come first.
    EXPECT_TRUE(result.error.ends_with("[tomelet-mlx] downloaded BGE-M3 model is incomplete: " + folder.string() + "\n"))
        << result.error;

    env["TOMELET_MLX_EMBEDDING_MODEL_ID"] = "";
    auto invalid = runChild(binaryPath("tomelet-mlx-embed"), {{"prepare"}, env, ""});
    EXPECT_EQ(invalid.status, 1);
    // The whole text is compared here: the id is refused before any download, so no progress line
    // precedes the message.
    EXPECT_EQ(invalid.error,
              "[tomelet-mlx] Invalid Hugging Face repository ID: ''. Expected format 'namespace/name'.\n");
}
