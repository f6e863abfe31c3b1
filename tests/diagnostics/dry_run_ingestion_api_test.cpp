// The dry-run recorder over the real backend client and the development
// backend: reads reach the backend, writes never do.
#include "diagnostics/dry_run_ingestion_api.h"

#include "backend/api_client.h"
#include "diagnostics/dry_run_book_directory.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"

#include "dev_backend_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// SHA-256 of "abc" and of "図".
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Puts three things on one development backend: the backend itself, a real client, and a recorder
// that wraps that same client. Tests create books through client, call dry, then look at the
// backend's log or ask client again to see what really changed.
class DryRunIngestionAPITest : public testing::DevBackendTest {
protected:
    // Declared first because the members below build their paths from it; members are destroyed in
    // reverse order, so the folder also outlives them.
    TemporaryDirectory dir;
    testing::ScopedEnvironment data{"XDG_DATA_HOME", (dir / "data").string()};
    std::shared_ptr<APIClient> client = std::make_shared<APIClient>(
        backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    // The output folder is only named here, not created, which lets a test check that no recorded
    // write brought it into being.
    DryRunIngestionAPI dry{client, dir / "out"};

    fs::path file(const std::string& name, const std::string& content) {
        files::writeFileAtomically(dir / name, content);
        return dir / name;
    }

    // Every method the backend has seen since the last clearLog().
    std::set<std::string> methodsSeen() {
        // A set folds repeated requests into one entry: equality with {"GET"} proves that no other
        // method was sent, but says nothing about how many requests there were.
        std::set<std::string> out;
        for (const auto& entry : backend().log()) out.insert(entry["method"].get<std::string>());
        return out;
    }
};

TEST_F(DryRunIngestionAPITest, ReadsReachTheBackendAndLeaveTheWritesAlone) {
    // Setup goes through client, since the recorder would keep the upload to itself and refuses
    // createBook. The log is cleared afterwards so that these real writes don't show up in
    // methodsSeen().
    auto bookId = client->createBook("読む本", "s.pdf");
    client->uploadSource(bookId, file("s.pdf", "%PDF-1.7 stored"), "s.pdf");
    backend().clearLog();

    EXPECT_EQ(dry.fetchBook(bookId), client->fetchBook(bookId));
    EXPECT_EQ(dry.fetchPages(bookId), client->fetchPages(bookId));
    EXPECT_EQ(dry.fetchFigures(bookId), client->fetchFigures(bookId));
    EXPECT_EQ(files::readFile(dry.loadSourcePDF(bookId)), "%PDF-1.7 stored");
    // The backend's error comes through as it is.
    auto missing = [&](IngestionAPI& api) {
        // Taking the interface lets the same code run against the recorder and the client. If the
        // download unexpectedly succeeds, the file is removed and ADD_FAILURE marks the test
        // without leaving the lambda.
        try {
            files::removeQuietly(api.downloadDoclingArtifact(bookId, DoclingArtifactKind::base));
            ADD_FAILURE() << "a document that was never stored came back";
        } catch (const TomeletError& e) {
            return std::pair(e.errorCase(), e.number());
        }
        // Reached only after that failure. Both returns must deduce the same pair type, hence the
        // explicit std::int64_t.
        return std::pair(TomeletError::Case::invalidResponse, std::int64_t(0));
    };
    EXPECT_EQ(missing(dry), missing(*client));

    // Equality with a default Writes also covers skippedCalls: a read is not listed as a skipped
    // call.
    EXPECT_EQ(dry.writes(), DryRunIngestionAPI::Writes{});
    EXPECT_EQ(methodsSeen(), std::set<std::string>{"GET"});
    EXPECT_FALSE(backend().logFor("GET", "/books/" + bookId + "/pages").empty());
}

TEST_F(DryRunIngestionAPITest, WritesAreRecordedAndNeverSent) {
    auto bookId = client->createBook("元の題", "s.pdf");
    backend().clearLog();

    BookMetadataUpdate first;
    first.title = "一度目";
    BookMetadataUpdate second;
    second.title = "二度目";
    dry.updateBookMetadata(bookId, first);
    // The recorder still owes its caller a Book, so it fetches the stored one. That makes one GET
    // for each of the two metadata updates.
    auto returned = dry.updateBookMetadata(bookId, second);
    EXPECT_EQ(returned.title, "元の題");  // the stored book, unchanged
    dry.uploadSource(bookId, file("s.pdf", "%PDF-1.7"), "s.pdf");
    // No base.json exists in dir, yet the call has to return normally and be recorded.
    dry.uploadDoclingBase(bookId, LocalDoclingConversion{dir / "base.json", {}, {}});
    // 120 pages and then 3: the later upload replaces the count, so 3 is expected below and not
    // 123.
    dry.uploadPages(bookId, std::vector<PageImageArtifact>(120), {}, {});
    dry.uploadPages(bookId, std::vector<PageImageArtifact>(3), {}, {});
    dry.updateReadingLayout(bookId, BookBindingDirection::right, BookPrimaryWritingMode::vertical);
    dry.complete(bookId, 3);
    ProcessingIssue issue;
    issue.id = "i1";
    issue.stage = "figure-description";
    dry.reportProcessingFailures(bookId, {issue});
    dry.beginProcessingRetry(bookId);
    dry.deleteBook(bookId);
    // Creating a book is the one write here that is refused instead of recorded, and it is missing
    // from skippedCalls below.
    EXPECT_THROW(dry.createBook("新しい本", "n.pdf"), TomeletError);

    auto writes = dry.writes();
    // The whole second update is kept in place of the first; the calls themselves are both listed
    // in skippedCalls.
    EXPECT_EQ(writes.metadataUpdate, second);
    EXPECT_EQ(writes.pageImages, 3);
    EXPECT_EQ(writes.readingLayout,
              (std::map<std::string, std::string>{{"bindingDirection", "right"}, {"primaryWritingMode", "vertical"}}));
    EXPECT_EQ(writes.completedPageCount, 3);
    EXPECT_EQ(writes.reportedIssues, std::vector<ProcessingIssue>{issue});
    // uploadDoclingBase alone does not set this flag; it belongs to uploadDoclingBundle.
    EXPECT_FALSE(writes.bundleWritten);
    // Calls are listed in the order made, with repeats kept.
    EXPECT_EQ(writes.skippedCalls,
              (std::vector<std::string>{"updateBookMetadata", "updateBookMetadata", "uploadSource", "uploadDoclingBase",
                                        "uploadPages", "uploadPages", "updateReadingLayout", "complete",
                                        "reportProcessingFailures", "beginProcessingRetry", "deleteBook"}));
    // Only the two book fetches reached the backend; the book is as it was.
    EXPECT_EQ(methodsSeen(), std::set<std::string>{"GET"});
    // Has to come before the client's own fetchBook below, which would add a third entry.
    EXPECT_EQ(backend().log().size(), 2u);
    EXPECT_EQ(client->fetchBook(bookId).title, "元の題");
    EXPECT_FALSE(fs::exists(dir / "out"));  // nothing of this reaches the disk either
}

TEST_F(DryRunIngestionAPITest, AFetchInFlightDoesNotHoldOtherOperations) {
    auto bookId = client->createBook("本", "s.pdf");
    // The backend parks one GET under /books/ until release(), which freezes the recorder in the
    // middle of updateBookMetadata.
    auto hold = backend().hold({{"method", "GET"}, {"pathPrefix", "/books/"}, {"count", 1}});
    BookMetadataUpdate update;
    update.title = "新";
    std::optional<Book> returned;
    // The call blocks until the release, so it needs its own thread. It writes returned through a
    // reference; the test reads that only after join().
    auto fetching = spawnThread([&](std::stop_token) { returned = dry.updateBookMetadata(bookId, update); });
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    // While the fetch waits on the backend, the recorder takes other calls.
    dry.complete(bookId, 7);
    // The update is visible though its fetch is still held, so it is recorded before the fetch
    // starts. A recorder that kept its lock during the fetch would hang here, since release()
    // comes later.
    EXPECT_EQ(dry.writes().metadataUpdate, update);
    backend().release(hold);
    fetching.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->title, "本");
    EXPECT_EQ(dry.writes().skippedCalls, (std::vector<std::string>{"updateBookMetadata", "complete"}));
}

TEST(DryRunFigureImages, CopiesAreNumberedNamedAndDigested) {
    TemporaryDirectory dir;
    files::writeFileAtomically(dir / "a.png", "abc");
    files::writeFileAtomically(dir / "b.jpg", "abc");
    files::writeFileAtomically(dir / "noext", "abc");
    std::string longId;
    // 100 characters of three bytes are 300 bytes, more than the 255 that common Linux file
    // systems allow in a name.
    for (int i = 0; i < 100; ++i) longId += "あ";
    // A null client is enough: uploading figure images does not involve the backend.
    DryRunIngestionAPI dry(nullptr, dir / "out");
    auto references = dry.uploadFigureImages(
        "b", {{"fig/1", dir / "a.png", 10, 20}, {"図1", dir / "b.jpg", 3, 4}, {longId, dir / "a.png", 1, 1},
              {"a b.c-e\u0301!", dir / "noext", 1, 1}, {"bad\xff/../id", dir / "a.png", 1, 1}});

    // A name is the four-digit position, the cleaned id and the source's extension. Slash, space,
    // dot, exclamation mark and invalid bytes become underscores, while letters such as 図, hyphens
    // and the combining accent stay. Ids are cut at 60 characters, here 180 bytes. In the last id
    // the bad byte, two slashes and two dots give five underscores, so it cannot climb out of the
    // folder.
    const std::vector<std::string> names{"0001-fig_1.png", "0002-図1.jpg", "0003-" + longId.substr(0, 60 * 3) + ".png",
                                         "0004-a_b_c-e\u0301_.", "0005-bad_____id.png"};
    ASSERT_EQ(references.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(references[i].imageObject, "dry-run/figures/" + names[i]);
        EXPECT_EQ(references[i].imageSha256, kAbcDigest);
        EXPECT_EQ(files::readFile(dir / "out/figures" / names[i]), "abc");
    }
    EXPECT_EQ(references[0], (FigureImageReference{"fig/1", "dry-run/figures/0001-fig_1.png", kAbcDigest, 10, 20}));
    auto writes = dry.writes();
    EXPECT_EQ(writes.figureImages.at("fig/1"), "0001-fig_1.png");
    EXPECT_EQ(writes.figureImages.at("図1"), "0002-図1.jpg");

    // A failing copy is thrown; what was recorded before stays.
    EXPECT_THROW(dry.uploadFigureImages("b", {{"fig/1", dir / "a.png", 1, 1}, {"x", dir / "missing.png", 1, 1}}),
                 FileError);
    // The id x, whose source is missing, gets no entry.
    EXPECT_EQ(dry.writes().figureImages, writes.figureImages);
    // The failed call is listed too, so a call is noted before its copying starts.
    EXPECT_EQ(dry.writes().skippedCalls, (std::vector<std::string>{"uploadFigureImages", "uploadFigureImages"}));

    // An empty list still makes the folder.
    DryRunIngestionAPI empty(nullptr, dir / "empty");
    EXPECT_TRUE(empty.uploadFigureImages("b", {}).empty());
    EXPECT_TRUE(fs::is_directory(dir / "empty/figures"));
    EXPECT_EQ(empty.writes().skippedCalls, std::vector<std::string>{"uploadFigureImages"});
}

TEST(DryRunBundle, FilesAreWrittenAndTheMaterializationPicked) {
    TemporaryDirectory dir;
    files::writeFileAtomically(dir / "b.json", "base");
    files::writeFileAtomically(dir / "e.json", "enrichment");
    files::writeFileAtomically(dir / "d.json", "document");
    LocalDoclingBundle bundle;
    bundle.baseDocumentURL = dir / "b.json";
    bundle.enrichmentURL = dir / "e.json";
    bundle.documentURL = dir / "d.json";

    const std::string deep = R"({"enrichment": )" + std::string(600, '[') + std::string(600, ']') + "}";
    // Pairs a pipeline text with the materialization.json expected from it: the value under
    // "enrichment", or an empty object when the text is unparsable, is not an object or lacks that
    // key. The last case fixes the layout: sorted keys, so a/b comes before z, an escaped slash,
    // and two-space indentation.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"version": 2})", "{}"},
        {deep, "{}"},  // past the nesting limit: unusable, not a failure
        {"not json", "{}"},
        {R"([1, 2])", "{}"},
        {R"({"enrichment": {"z": 1, "a/b": [true]}})", "{\n  \"a\\/b\" : [\n    true\n  ],\n  \"z\" : 1\n}"},
    };
    for (const auto& [pipeline, materialization] : cases) {
        // A new recorder for each case starts with bundleWritten false, while the shared folder
        // makes each case overwrite the files of the one before.
        DryRunIngestionAPI dry(nullptr, dir / "out/nested");
        bundle.pipeline = pipeline;
        dry.uploadDoclingBundle("b", bundle);
        EXPECT_TRUE(dry.writes().bundleWritten);
        // The pipeline text is stored byte for byte, even when it is not JSON.
        EXPECT_EQ(files::readFile(dir / "out/nested/pipeline.json"), pipeline);
        EXPECT_EQ(files::readFile(dir / "out/nested/materialization.json"), materialization) << pipeline;
    }
    EXPECT_EQ(files::readFile(dir / "out/nested/base.json"), "base");
    EXPECT_EQ(files::readFile(dir / "out/nested/enrichment.json"), "enrichment");
    EXPECT_EQ(files::readFile(dir / "out/nested/document.json"), "document");

    // A missing file ends the upload unwritten, with the call recorded.
    DryRunIngestionAPI failing(nullptr, dir / "failing");
    bundle.documentURL = dir / "missing.json";
    EXPECT_THROW(failing.uploadDoclingBundle("b", bundle), FileError);
    // The flag stands for a complete bundle, so the base.json already copied does not set it.
    EXPECT_FALSE(failing.writes().bundleWritten);
    EXPECT_EQ(failing.writes().skippedCalls, std::vector<std::string>{"uploadDoclingBundle"});
    EXPECT_EQ(files::readFile(dir / "failing/base.json"), "base");

    // A copy that fails leaves the file of an earlier run whole, and no part file beside it.
    files::writeFileAtomically(dir / "failing/document.json", "an earlier document");
    EXPECT_THROW(failing.uploadDoclingBundle("b", bundle), FileError);
    EXPECT_EQ(files::readFile(dir / "failing/document.json"), "an earlier document");
    // An interrupted copy would leave a file with .tmp- in its name.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "failing"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    for (const char* name : {"base.json", "enrichment.json"})
        EXPECT_EQ(std::filesystem::status(dir / "failing" / name).permissions(), std::filesystem::perms(0600)) << name;
}

TEST(DryRunBookDirectory, NamesAFolderInsideTheOutputFolder) {
    TemporaryDirectory dir;
    // Slashes turn into underscores while dots stay, so "../x" becomes the single component ".._x"
    // and remains inside the output folder. Three dots are an ordinary name.
    const std::vector<std::pair<std::string, std::string>> kept{
        {"a/b", "a_b"}, {"book-1", "book-1"}, {"../x", ".._x"}, {"/", "_"}, {"...", "..."}, {"本/1", "本_1"}};
    for (const auto& [id, name] : kept) EXPECT_EQ(dryRunBookDirectory(dir.path(), id), dir.path() / name) << id;
    // Appending an empty path adds a trailing separator, which must not change the result.
    EXPECT_EQ(dryRunBookDirectory(dir.path() / "", "a"), dir.path() / "a");
    // These would name the output folder itself or its parent, and replacing slashes does not
    // help, so they are refused.
    for (const auto* id : {"", ".", ".."}) EXPECT_THROW(dryRunBookDirectory(dir.path(), id), DryRunBookIdError) << id;
    // Control characters (a NUL would cut the name short in every C call).
    for (const std::string& id : {std::string("a\0b", 3), std::string("a\nb"), std::string("\x7f"), std::string("a\xc2\x85")})
        EXPECT_THROW(dryRunBookDirectory(dir.path(), id), DryRunBookIdError);
    // Working out a name creates nothing on disk.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
} // namespace tomelet
