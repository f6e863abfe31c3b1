// `library` and `delete` run as agents run them: the built program against a
// development backend of its own, with local copies stored the way the
// application's caches store them.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "private_key_ring.h"

#include "backend/api_client.h"
#include "backend/authentication.h"
#include "backend/sign_in_vault.h"
#include "platform/core/configuration.h"
#include "platform/core/info_dictionary.h"
#include "platform/http/http_client.h"
#include "annotations/annotation_sync_engine.h"
#include "embeddings/docling_document_cache.h"
#include "ingest/tomelet_import_queue_store.h"
#include "offline/book_export_cache.h"
#include "offline/reading_position_store.h"
#include "offline/source_pdf_cache.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AgentCLI;
using testing::AgentCLIResult;
using testing::DevBackendProcess;
using testing::expectDiagnosticLines;
using testing::expectOneJSONDocument;
using Kind = ProcessingQueueItemKind;
using State = ImportQueueItemState;

// The cast to unsigned char is needed because std::toupper takes an int and its behaviour is
// undefined for a negative char, which is what a UTF-8 byte can be. The tests use this for the
// upper-case queue item identifiers and to type a book identifier in the other case.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
// Counterpart of upper(). Queue items carry upper-case identifiers while their staging folders are
// named in lower case, so each staging path built from an item goes through this.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds the smallest document these tests need. Pages are an object keyed by page number, so a
// title with 3 pages gets the keys "1", "2" and "3", and 0 pages leaves an empty object rather
// than null. The same title and count give the same bytes, and so the same SHA-256 digest.
std::string documentNamed(const std::string& title, int pages) {
    nlohmann::json document{{"schema_name", "DoclingDocument"}, {"name", title}, {"pages", nlohmann::json::object()}};
    for (int n = 1; n <= pages; ++n) document["pages"][std::to_string(n)] = {{"page_no", n}};
    return document.dump();
}

// Compares the whole of standard error, so a second diagnostic line would fail it too. The message
// is passed without the "tomelet: " prefix and the line end, which are added here. Usage errors
// exit with 64; the tests of unreachable or failing services expect 1 instead.
void expectUsageError(const AgentCLIResult& result, const std::string& message) {
    EXPECT_EQ(result.exitCode, 64) << message;
    EXPECT_EQ(result.standardOutput, "") << message;
    EXPECT_EQ(result.standardError, "tomelet: " + message + "\n");
}

// A backend of the test's own (so its book list holds only this test's
// books) and the command line's home, with helpers that store local copies
// where the application keeps them.
class LibraryCommandsTest : public ::testing::Test {
protected:
    // Both the command line and the test's own client talk to the backend started by the first
    // member. The token callback returns nothing, so the client's requests carry no sign-in.
    LibraryCommandsTest()
        : cli(backend.baseURL()),
          api(backend.baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}) {
        // Keeps the import queue and the staged files under this test's own home, so that
        // queueFile() and stagingRoot() name the very paths the command edits.
        cli.setEnvironment("TOMELET_AGENT_IMPORT_QUEUE_PATH", queueFile().string());
        cli.setEnvironment("TOMELET_AGENT_IMPORT_ROOT", stagingRoot().string());
    }

    fs::path offlineBooks() const { return cli.applicationSupport() / "OfflineBooks"; }
    fs::path queueFile() const { return cli.home() / "queue" / "state.json"; }
    fs::path stagingRoot() const { return cli.home() / "staging"; }

    // Without a page count the book is only created and the backend goes on reporting it as
    // "uploading". With one it is completed too, and is listed as "ready" with that many pages.
    std::string createBook(const std::string& title, std::optional<std::int64_t> readyWithPages = std::nullopt) {
        auto id = api.createBook(title, title + ".pdf");
        if (readyWithPages) api.complete(id, *readyWithPages);
        return id;
    }
    // Stores a DoclingDocument of the book in the document cache at `root`
    // (the application's own when none is given); gives its digest.
    std::string cacheDocument(const std::string& bookId, const std::string& document,
                              std::optional<fs::path> root = std::nullopt) {
        // The default is the application's cache. A test that moves the agent library's root has
        // to pass that root as well, as the two are separate folders.
        const fs::path folder = root.value_or(offlineBooks() / "DoclingDocument");
        DoclingDocumentCache cache(folder);
        fs::create_directories(cli.home() / "downloads");
        const fs::path download = cli.home() / "downloads" / bookId;
        files::writeFileAtomically(download, document);
        // Taken from the same bytes that were written to the download, so the manifest's digest
        // agrees with the stored document. Callers compare the returned value with the
        // documentSha256 of a row.
        const std::string digest = crypto::sha256Hex(document);
        cache.store(download, {bookId, "docling", "DoclingDocument", "1.0.0", "backend", digest,
                               "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"});
        // Cleans up whichever way the cache took the file: fs::remove on a path that no longer
        // exists returns false and doesn't throw.
        fs::remove(download);
        return digest;
    }
    // Goes through the cache's own store call, with bytes that begin with the PDF signature. A
    // test that wants a stored file that isn't a PDF writes to storedSourcePath() instead.
    void storeSource(const std::string& bookId, const std::string& bytes = "%PDF-1.4\nsource\n") {
        SourcePDFCache cache(offlineBooks() / "SourcePDF");
        fs::create_directories(cli.home() / "downloads");
        const fs::path file = cli.home() / "downloads" / ("source-" + bookId);
        files::writeFileAtomically(file, bytes);
        cache.store(file, bookId);
        fs::remove(file);
    }
    // A stored file that isn't a PDF, put where the source cache keeps its copy.
    fs::path storedSourcePath(const std::string& bookId) const {
        // Spells out the cache's folder layout: the folder is named by the digest of the book
        // identifier, not by the identifier itself. It has to follow the cache if that layout
        // changes, or the checks that a copy is gone would pass without looking at anything.
        return offlineBooks() / "SourcePDF" / crypto::sha256Hex(bookId) / "source.pdf";
    }

    // Runs `library` with the extra arguments after it, so {"list"} becomes `library list`. It
    // insists on an empty standard error, so it suits runs that are expected to give no notice;
    // the test of the cached-book fallback calls run() itself.
    nlohmann::json rows(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"library"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        return expectOneJSONDocument(result.standardOutput);
    }

    // The order of these members matters: they are constructed as declared, and the other two take
    // their base URL from the running backend. Destruction goes the other way, so the backend
    // outlives both of them.
    DevBackendProcess backend;
    AgentCLI cli;
    APIClient api;
};

// Keeps the order of the rows, which lets one comparison check both the membership and the order
// of a listing. Each row must hold the key with a string value; get throws for a value of another
// type.
std::vector<std::string> column(const nlohmann::json& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row[key].get<std::string>());
    return out;
}

// Everything but the delivery of the source depends on the cached document. A book with only its
// PDF is therefore capabilities(false, true): source delivery is true and the other entries are
// false.
nlohmann::json capabilities(bool docling, bool source) {
    return {{"outline", docling}, {"search", docling}, {"markdown", docling}, {"context", docling},
            {"figures", docling}, {"delivery", {{"docling", docling}, {"markdown", docling}, {"source", source}}}};
}

// Puts one book in each combination of backend status and local copies, then checks that a single
// listing tells them apart. The variables are named after the state each book is in.
TEST_F(LibraryCommandsTest, ListsTheBackendsBooksWithWhatThisComputerHoldsOfThem) {
    // Created oldest first; the backend lists the newest first.
    const auto nothing = createBook("何もない本");
    const auto sourceOnly = createBook("Source only");
    const auto badSource = createBook("Broken source");
    const auto processing = createBook("Processing");
    // The only books completed on the backend are this one and the next. The rows below need that
    // difference: a cached document makes these "ready", but the one still uploading just
    // "readable".
    const auto ready = createBook("Ready book", 3);
    const auto elsewhere = createBook("Elsewhere", 2);
    const auto readyDigest = cacheDocument(ready, documentNamed("Ready book", 3));
    storeSource(ready);
    const auto processingDigest = cacheDocument(processing, documentNamed("Processing", 1));
    storeSource(sourceOnly);
    fs::create_directories(storedSourcePath(badSource).parent_path());
    // Written straight to the cache's path, past its store call, to give the listing a copy whose
    // content doesn't begin like a PDF.
    files::writeFileAtomically(storedSourcePath(badSource), "<html>not a pdf</html>");
    // A document whose book the backend doesn't know. The listing still has six rows below, so a
    // local copy alone doesn't add a book when the backend's list is available.
    cacheDocument("not-on-the-backend", documentNamed("Local leftover", 1));
    // Cached by the content repository, but not where the agent library looks.
    cli.setEnvironment("TOMELET_AGENT_DOCLING_ROOT", (cli.home() / "agent-root").string());
    // The agent library now reads from this other root, so the documents are stored a second time
    // there. The bytes are the same as in the application's cache, which is why the digests
    // returned earlier still hold.
    cacheDocument(ready, documentNamed("Ready book", 3), cli.home() / "agent-root");
    cacheDocument(processing, documentNamed("Processing", 1), cli.home() / "agent-root");
    // Stored in the application's cache only, so this row can say that the document is cached and
    // still have no digest.
    cacheDocument(elsewhere, documentNamed("Elsewhere", 2));

    // Drops the requests made while creating the books, so the log holds just what the command
    // sends.
    backend.clearLog();
    auto listed = rows({"list"});
    ASSERT_EQ(listed.size(), 6u);
    // The newest book comes first, so this is the order of creation reversed.
    EXPECT_EQ(column(listed, "id"),
              (std::vector<std::string>{elsewhere, ready, processing, badSource, sourceOnly, nothing}));
    // The only request: the book list.
    auto log = backend.log();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/books");

    // Gives null for a book that isn't listed. Indexing a null value yields null again, so a
    // missing row shows up as failed comparisons and not as a crash.
    const auto row = [&](const std::string& id) {
        for (const auto& r : listed) {
            if (r["id"] == id) return r;
        }
        return nlohmann::json();
    };
    auto readyRow = row(ready);
    EXPECT_EQ(readyRow["title"], "Ready book");
    EXPECT_EQ(readyRow["pageCount"], 3);
    EXPECT_EQ(readyRow["status"], "ready");
    EXPECT_EQ(readyRow["availabilityStatus"], "ready");
    EXPECT_EQ(readyRow["isLocal"], true);
    EXPECT_EQ(readyRow["doclingCached"], true);
    EXPECT_EQ(readyRow["documentSha256"], readyDigest);
    EXPECT_EQ(readyRow["capabilities"], capabilities(true, true));
    EXPECT_EQ(readyRow["recoveryActions"], nlohmann::json::array());

    auto processingRow = row(processing);
    // The backend's status is passed on unchanged, while availabilityStatus weighs it against the
    // local copies: still uploading there, yet readable from the document cached here.
    EXPECT_EQ(processingRow["status"], "uploading");
    EXPECT_EQ(processingRow["availabilityStatus"], "readable");
    EXPECT_EQ(processingRow["documentSha256"], processingDigest);
    EXPECT_EQ(processingRow["capabilities"], capabilities(true, false));

    // Cached for the repository only: no digest from the agent library.
    auto elsewhereRow = row(elsewhere);
    EXPECT_EQ(elsewhereRow["doclingCached"], true);
    EXPECT_EQ(elsewhereRow["availabilityStatus"], "ready");
    EXPECT_FALSE(elsewhereRow.contains("documentSha256"));

    auto sourceRow = row(sourceOnly);
    // A stored PDF is enough to count as local, though there is no document to read, search or
    // outline.
    EXPECT_EQ(sourceRow["isLocal"], true);
    EXPECT_EQ(sourceRow["doclingCached"], false);
    EXPECT_EQ(sourceRow["availabilityStatus"], "source-only");
    EXPECT_EQ(sourceRow["capabilities"], capabilities(false, true));
    EXPECT_EQ(sourceRow["recoveryActions"],
              nlohmann::json::array({"Run tomelet --agent-cli markdown --book " + sourceOnly +
                                     " to fetch the canonical DoclingDocument; if it is unavailable, run tomelet "
                                     "--import-path <book.pdf>."}));

    const nlohmann::json importHint = nlohmann::json::array({"Run tomelet --import-path <book.pdf> before reading it."});
    // The book with the broken source must look just like the one with nothing stored: a file that
    // isn't a PDF doesn't count as a local copy.
    for (const auto& id : {nothing, badSource}) {
        auto r = row(id);
        EXPECT_EQ(r["isLocal"], false) << id;
        EXPECT_EQ(r["doclingCached"], false) << id;
        EXPECT_EQ(r["availabilityStatus"], "remote-only") << id;
        EXPECT_EQ(r["capabilities"], capabilities(false, false)) << id;
        EXPECT_EQ(r["recoveryActions"], importHint) << id;
        EXPECT_FALSE(r.contains("documentSha256")) << id;
    }
    // The stored file that wasn't a PDF is gone.
    EXPECT_FALSE(fs::exists(storedSourcePath(badSource)));

    // --local-only keeps the order of the books that have something here.
    EXPECT_EQ(column(rows({"--local-only"}), "id"),
              (std::vector<std::string>{elsewhere, ready, processing, sourceOnly}));
}

// Uses a command line with a home of its own instead of the fixture's, so that neither a backend
// nor a list stored by an earlier run can answer. What remains is the document cache, first empty
// and then with three books.
TEST_F(LibraryCommandsTest, WithoutABookListTheCachedBooksAreListed) {
    AgentCLI offline;  // its backend URL refuses connections, and no list was ever stored
    // Does what cacheDocument() does, but for the offline command line and its document root.
    const auto cache = [&](const std::string& id, const std::string& title) {
        DoclingDocumentCache documents(offline.doclingRoot());
        const std::string document = documentNamed(title, 2);
        const fs::path download = offline.home() / ("download-" + id);
        files::writeFileAtomically(download, document);
        documents.store(download, {id, "docling", "DoclingDocument", "1.0.0", "backend", crypto::sha256Hex(document),
                                   "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"});
        fs::remove(download);
    };
    // Nothing to list without the backend: the command fails with its
    // reason, not an empty library.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"library"}, std::vector<std::string>{"library", "--local-only"}}) {
        // Run before anything is cached, with and without --local-only, since the flag must not
        // turn the failure into an empty success.
        auto none = offline.run(arguments);
        EXPECT_EQ(none.exitCode, 1) << none.standardOutput;
        EXPECT_EQ(none.standardOutput, "");
        // rfind with position 0 looks only at the start of the text, so a result of 0 means that
        // it begins with the prefix.
        EXPECT_EQ(none.standardError.rfind("tomelet: ", 0), 0u) << none.standardError;
    }

    // Stored out of order on purpose, so that the order of the rows can't come from the order of
    // storing.
    cache("b-10", "Book 10");
    cache("b-2", "book 2");
    cache("b-1", "Book 1");
    auto result = offline.run({"library", "--local-only"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // Said once, with why the backend's list is missing.
    EXPECT_EQ(result.standardError.rfind("tomelet: The library could not be fetched (", 0), 0u) << result.standardError;
    EXPECT_NE(result.standardError.find("listing the books cached on this computer."), std::string::npos)
        << result.standardError;
    auto listed = expectOneJSONDocument(result.standardOutput);
    // Titles are ordered without regard to case and with numbers compared as numbers. A comparison
    // by bytes would give "Book 1", "Book 10", "book 2", as '1' sorts before '2' and capitals
    // before small letters.
    EXPECT_EQ(column(listed, "title"), (std::vector<std::string>{"Book 1", "book 2", "Book 10"}));
    for (const auto& row : listed) {
        EXPECT_EQ(row["status"], "cached");
        EXPECT_EQ(row["availabilityStatus"], "readable");  // never "ready"
        // There is no backend to give a page count, so this one comes from the two pages in the
        // cached document.
        EXPECT_EQ(row["pageCount"], 2);
        EXPECT_TRUE(row.contains("documentSha256"));
    }
}

// Covers the step between a live list and the cached-book fallback: a list kept from an earlier
// successful run.
TEST_F(LibraryCommandsTest, AStoredBookListStandsInForAnUnreachableBackend) {
    const auto id = createBook("Stored list", 4);
    cacheDocument("only-local", documentNamed("Only local", 1));
    // This successful run matters beyond its result: it leaves behind the stored list that the
    // second run falls back on.
    auto first = rows();
    ASSERT_EQ(column(first, "id"), std::vector<std::string>{id});
    // The list can't be fetched now: the copy stored by the last run is used,
    // statuses and all, and the cached-only book still isn't listed.
    backend.addFault({{"method", "GET"}, {"path", "/books"}, {"status", 503}, {"count", 1}});
    // The fault answers one GET of /books with 503, and this run meets it. rows() also requires an
    // empty standard error, so falling back on the stored list gives no notice, unlike falling
    // back on the cached books.
    auto second = rows();
    ASSERT_EQ(column(second, "id"), std::vector<std::string>{id});
    // Shows which source was used. The book has no document here, so "ready" and 4 pages can only
    // come from the backend's list; a row made from the cache would say "cached".
    EXPECT_EQ(second[0]["status"], "ready");
    EXPECT_EQ(second[0]["pageCount"], 4);
}

// An empty answer is still an answer. The fallback to cached books is for a list that couldn't be
// had, so the document stored here must not appear.
TEST_F(LibraryCommandsTest, AnEmptyBackendListIsAnEmptyArray) {
    cacheDocument("local", documentNamed("Local", 1));
    auto result = cli.run({"library"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "[]\n");
}

// Checks the refusals in the order the command makes them: first the missing --force, then the
// missing book, and only then a selector that matches no book or several.
TEST_F(LibraryCommandsTest, DeleteNeedsForceAndOneMatchingBook) {
    const auto physicsOne = createBook("Physics I");
    const auto physicsTwo = createBook("Physics II");
    createBook(physicsOne + " notes");  // names the first book's identifier in its title
    backend.clearLog();
    // The first three calls give the same message whether the book exists, doesn't exist or isn't
    // named at all, so --force is checked before the selector is looked at.
    expectUsageError(cli.run({"delete", "--book", physicsOne}), "Book deletion requires --force");
    expectUsageError(cli.run({"delete", "--book", "no such book"}), "Book deletion requires --force");
    expectUsageError(cli.run({"delete"}), "Book deletion requires --force");
    expectUsageError(cli.run({"delete", "--force"}), "--book is required");
    // An empty value counts as no value; otherwise an empty selector could be taken as part of
    // every title.
    expectUsageError(cli.run({"delete", "--force", "--book", ""}), "--book is required");
    // The five refusals above are decided from the arguments alone, without asking the backend for
    // its list.
    EXPECT_EQ(backend.log().size(), 0u);

    expectUsageError(cli.run({"delete", "--force", "--book", "Chemistry"}), "Book not found: Chemistry");
    // The selector matches part of a title whatever the case, so "physics" finds both. They are
    // named newest first, as in the listing, each with the identifier needed to pick one.
    expectUsageError(cli.run({"delete", "--force", "--book", "physics"}),
                     "Book selector is ambiguous (physics): Physics II [" + physicsTwo + "], Physics I [" +
                         physicsOne + "]");
    // An identifier doesn't beat a title that contains it.
    auto both = cli.run({"delete", "--force", "--book", upper(physicsOne)});
    // The upper-case identifier matches the first book by its identifier and the third by its
    // title, "<identifier> notes". Two matches are ambiguous, so a deletion never has to guess.
    EXPECT_EQ(both.exitCode, 64);
    EXPECT_NE(both.standardError.find("Book selector is ambiguous"), std::string::npos);
    EXPECT_TRUE(backend.logFor("DELETE", "/books").empty());

    // The backend can't be reached and no list was stored: a general failure.
    AgentCLI offline;
    // Exits with 1 and not 64: the arguments are fine, but without a list the command can't tell
    // whether the book exists.
    auto unreachable = offline.run({"delete", "--force", "--book", "x"});
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_EQ(unreachable.standardOutput, "");
    expectDiagnosticLines(unreachable.standardError);
}

// The user's annotations of a deleted book (its file, its journal, its lock
// file) and its reading position go with it; another book's stay.
TEST_F(LibraryCommandsTest, DeleteRemovesTheBooksAnnotationsAndReadingPosition) {
    // Both books get the same data, so what is left of the second shows that the removal is
    // limited to the selected one.
    const auto doomed = createBook("注釈の本"), kept = createBook("残す本");
    const auto folder = cli.applicationSupport() / "Annotations";
    const auto positionsFile = cli.applicationSupport() / "reading-positions.json";
    const auto stamp = AnnotationTimestamp(std::chrono::system_clock::now());
    {
        // The block ends the lives of the engine and the position store before the test appends to
        // the journals through a store of its own.
        AnnotationSyncEngine engine(api, AnnotationCacheStore(folder));
        ReadingPositionStore positions(positionsFile);
        for (const auto& id : {doomed, kept}) {
            engine.upsertBookmark(id, AnnotationBookmark{"k1", id, 3, "", stamp, stamp}, UpsertBookmarkBody{3, std::nullopt});
            positions.save(StoredReadingPosition{{3, std::nullopt}, std::nullopt, std::chrono::system_clock::now()}, id);
        }
    }
    // A change the application had only journaled when it stopped.
    AnnotationCacheStore store(folder);
    for (const auto& id : {doomed, kept}) {
        // The append below names the version of the file it builds on, so the version is read
        // first.
        auto version = store.read(id).version;
        // Kept in a named variable so that it lives until the end of this pass and covers the
        // append. The append hands back a descriptor, which is closed here at once.
        auto lock = store.lock(id);
        ::close(store.append(id, AnnotationJournalEntry{PendingAnnotationOp::deleteBookmark("k1")}, version).durable);
    }
    // A book's annotation files share the prefix "book-" and the digest of its identifier, so
    // matching by prefix finds them without listing their endings.
    auto filesOf = [&](const std::string& id) {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("book-" + crypto::sha256Hex(id))) out.insert(entry.path().filename().string());
        return out;
    };
    // Asserted before the delete, as the check for no files afterwards would also pass if none had
    // ever been written.
    ASSERT_EQ(filesOf(doomed).size(), 3u);

    auto result = cli.run({"delete", "--force", "--book", doomed});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(filesOf(doomed).empty());
    EXPECT_EQ(filesOf(kept).size(), 3u);
    // Opened only after the command has run, so it reads what the other process left in the file.
    ReadingPositionStore positions(positionsFile);
    EXPECT_FALSE(positions.position(doomed));
    EXPECT_TRUE(positions.position(kept));
    // Searches the raw text as well, so the identifier may not linger in the file in a form that
    // position() doesn't report.
    EXPECT_EQ(files::readFile(positionsFile).find(doomed), std::string::npos);
}

// Follows one deletion through a backend failure, a success and a repeat. Each local store is
// filled for two books, so every step can check what must go and what must stay.
TEST_F(LibraryCommandsTest, DeleteRemovesTheBookItsLocalCopiesAndItsQueueJobs) {
    const auto doomed = createBook("消す本", 2);
    const auto kept = createBook("残す本", 2);
    const BookExportCache exports(offlineBooks() / "BookExports");
    // Both books get a cached document, a source PDF and an export folder, the three kinds of copy
    // checked after the delete.
    for (const auto& id : {doomed, kept}) {
        cacheDocument(id, documentNamed(id, 2));
        storeSource(id);
        fs::create_directories(exports.bookDirectory(id));
        files::writeFileAtomically(exports.bookDirectory(id) / "current-markdown.json", "{}");
    }
    // The queue as the application left it: two jobs of the doomed book among others.
    ImportQueueItem failedImport;
    failedImport.id = upper(makeUUID());
    failedImport.filename = "消す本.pdf";
    failedImport.url = "/staged/消す本.pdf";
    failedImport.state = State::failed;
    failedImport.bookId = doomed;
    // Copies the file name and URL of the doomed book's import but has no book identifier. It must
    // survive, which shows that jobs are chosen by bookId and not by file name.
    ImportQueueItem otherJob = failedImport;
    otherJob.id = upper(makeUUID());
    otherJob.state = State::queued;
    otherJob.bookId.reset();
    ImportQueueItem exportJob;
    exportJob.id = upper(makeUUID());
    // A job of another kind and in another state than the failed import, to show that neither
    // keeps a job of the deleted book in the queue.
    exportJob.kind = Kind::generateBookExports;
    exportJob.filename = "消す本";
    exportJob.state = State::queued;
    exportJob.bookId = doomed;
    exportJob.exportFormats = std::vector<BookExportFormat>{BookExportFormat::markdown};
    {
        TomeletImportQueueStore app({.fileURL = queueFile()});
        TomeletImportQueueSnapshot snapshot;
        // Saved as 12 and expected to be 13 after the delete: taking out both jobs is one edit of
        // the queue, not two.
        snapshot.revision = 12;
        snapshot.items = {failedImport, otherJob, exportJob};
        app.save(snapshot);
    }
    // Only the two imports get a staging folder; the export job has no staged file.
    for (const auto& item : {failedImport, otherJob}) {
        fs::create_directories(stagingRoot() / lower(item.id));
        files::writeFileAtomically(stagingRoot() / lower(item.id) / "book.pdf", "%PDF-1.4\n");
    }

    // The backend fails the deletion: nothing here changes.
    const std::string queueBefore = files::readFile(queueFile());
    // Fails a single deletion, so the same command can succeed when it is repeated below. The path
    // is matched by prefix because it ends in the book's identifier.
    backend.addFault({{"method", "DELETE"}, {"pathPrefix", "/books/"}, {"status", 500}, {"count", 1}});
    // Part of a title is enough: "消す" occurs in "消す本" but not in "残す本", so exactly one book
    // matches.
    auto refused = cli.run({"delete", "--force", "--book", "消す"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_EQ(std::count(refused.standardError.begin(), refused.standardError.end(), '\n'), 1);
    expectDiagnosticLines(refused.standardError);
    // Compared byte for byte. The backend's deletion has to succeed before anything local is
    // touched, or a refused delete would cost the user copies of a book that still exists.
    EXPECT_EQ(files::readFile(queueFile()), queueBefore);
    EXPECT_TRUE(fs::exists(stagingRoot() / lower(failedImport.id)));
    EXPECT_TRUE(fs::exists(storedSourcePath(doomed)));
    EXPECT_TRUE(DoclingDocumentCache(offlineBooks() / "DoclingDocument").storedDocument(doomed));
    EXPECT_TRUE(fs::exists(exports.bookDirectory(doomed)));
    EXPECT_EQ(column(rows({"--local-only"}), "id").size(), 2u);

    // Forgets the refused attempt, so that the count of one deletion below is that of the repeated
    // command.
    backend.clearLog();
    auto result = cli.run({"delete", "--force", "--book", "消す"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(expectOneJSONDocument(result.standardOutput),
              nlohmann::json({{"id", doomed},
                              {"title", "消す本"},
                              {"deleted", true},
                              {"removedQueueJobIds", {failedImport.id, exportJob.id}}}));
    auto deletions = backend.logFor("DELETE", "/books");
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0]["path"], "/books/" + doomed);

    auto queue = TomeletImportQueueStore({.fileURL = queueFile()}).load();
    EXPECT_EQ(queue.revision, 13);
    ASSERT_EQ(queue.items.size(), 1u);
    // The remaining job stood between the two removed ones, and removedQueueJobIds gives those two
    // in their queue order.
    EXPECT_EQ(queue.items[0].id, otherJob.id);
    // The staging folder goes with its job, and the folder of the job that stays is left alone.
    EXPECT_FALSE(fs::exists(stagingRoot() / lower(failedImport.id)));
    EXPECT_TRUE(fs::exists(stagingRoot() / lower(otherJob.id)));
    EXPECT_FALSE(fs::exists(storedSourcePath(doomed)));
    EXPECT_TRUE(fs::exists(storedSourcePath(kept)));
    EXPECT_FALSE(fs::exists(exports.bookDirectory(doomed)));
    EXPECT_TRUE(fs::exists(exports.bookDirectory(kept)));
    // Only the kept book is still listed, and it is still readable here.
    auto listed = rows();
    ASSERT_EQ(column(listed, "id"), std::vector<std::string>{kept});
    EXPECT_EQ(listed[0]["doclingCached"], true);
    EXPECT_FALSE(DoclingDocumentCache(offlineBooks() / "DoclingDocument").storedDocument(doomed));

    // A book without jobs: an empty list, and the queue file isn't written.
    const std::string queueNow = files::readFile(queueFile());
    // Selects by full identifier this time, and gives --force last to show that the order of the
    // options doesn't matter.
    auto second = cli.run({"delete", "--book", kept, "--force"});
    ASSERT_EQ(second.exitCode, 0) << second.standardError;
    EXPECT_EQ(expectOneJSONDocument(second.standardOutput)["removedQueueJobIds"], nlohmann::json::array());
    // Equal bytes mean an unchanged revision too: with no jobs to remove, the delete doesn't count
    // as an edit.
    EXPECT_EQ(files::readFile(queueFile()), queueNow);
    // Deleting it again: the backend no longer lists it.
    expectUsageError(cli.run({"delete", "--book", kept, "--force"}), "Book not found: " + kept);
}

// Fixes the order of a delete: the backend first, then the local copies, and the queue last. A
// failure in the last step is reported, but doesn't bring the book back.
TEST_F(LibraryCommandsTest, AQueueThatCantBeEditedFailsTheDeleteAfterTheBookIsGone) {
    const auto id = createBook("Locked queue", 1);
    storeSource(id);
    ImportQueueItem job;
    job.id = upper(makeUUID());
    job.filename = "Locked queue.pdf";
    job.url = "/staged/Locked queue.pdf";
    job.state = State::failed;
    job.bookId = id;
    {
        TomeletImportQueueStore app({.fileURL = queueFile()});
        TomeletImportQueueSnapshot snapshot;
        snapshot.revision = 3;
        snapshot.items = {job};
        app.save(snapshot);
    }
    // The job's staged files must still be there after the failure, since the job that refers to
    // them stays in the queue.
    fs::create_directories(stagingRoot() / lower(job.id));
    const std::string queueBefore = files::readFile(queueFile());
    // A folder where the queue's lock file belongs: no edit can take the lock.
    fs::remove(queueFile().string() + ".lock");
    // Any lock file left by the save is removed first, because a folder can't be created where a
    // regular file stands. A folder can't be opened for writing, so this blocks the lock whatever
    // rights the user running the test has.
    fs::create_directory(queueFile().string() + ".lock");

    auto result = cli.run({"delete", "--force", "--book", id});
    // Exits with 1 and prints no result, although the book is already deleted: a success document
    // would hide that its job is still queued.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1);
    expectDiagnosticLines(result.standardError);
    // Deleted on the backend and here; the queue and the staging folder untouched.
    EXPECT_EQ(backend.logFor("DELETE", "/books/" + id).size(), 1u);
    EXPECT_FALSE(fs::exists(storedSourcePath(id)));
    EXPECT_EQ(files::readFile(queueFile()), queueBefore);
    EXPECT_TRUE(fs::exists(stagingRoot() / lower(job.id)));
}

// Set only in the copy of this program that runs inside a private session
// bus with an unlocked key ring; names the file that copy writes its verdict to.
constexpr const char* kPerUserVariable = "TOMELET_AGENT_LIBRARY_PER_USER_RESULT";

// Starts the Inner test in a copy of this program and judges the verdict it writes to a file,
// because sign-in needs a key ring that is separate from the user's own.
TEST(LibraryPerUser, ListsOnlyTheSignedInUsersBooks) {
    // The variable is set in the copy, so this keeps the copy from starting another one.
    if (std::getenv(kPerUserVariable)) GTEST_SKIP() << "runs only as the outer test";
    auto verdict = testing::runInPrivateKeyRing("LibraryPerUser.Inner", kPerUserVariable);
    if (!verdict) GTEST_SKIP() << "the key ring could not be started here";
    EXPECT_EQ(*verdict, "ok");
}

// Two users with a book each on a backend that requires sign-in; the first
// signs in the way the application does (the session kept in the key ring),
// and the command line, in emulator mode, lists what that user owns.
TEST(LibraryPerUser, Inner) {
    // The reverse of the outer test's guard: in an ordinary run the variable is missing and
    // nothing here touches a key ring.
    const char* resultFile = std::getenv(kPerUserVariable);
    if (!resultFile) GTEST_SKIP() << "runs only inside the private key ring";
    // Opened before the work starts, so that each outcome below, an exception included, can be
    // written to it. The outer test sees the verdict and not this process's expectations.
    std::ofstream out(resultFile);
    try {
        DevBackendProcess backend({.requireSignIn = true, .apiKey = "dev-key"});
        // Used twice: for the configuration that signs the users in here, and for the environment
        // of the command line. Both must name the same project and key for the stored session to
        // be found and accepted.
        const std::map<std::string, std::string> settings{
            {"TOMELET_AUTH_MODE", "emulator"},
            {"FIREBASE_PROJECT_ID", "demo"},
            {"FIREBASE_API_KEY", "dev-key"},
            {"FIREBASE_GOOGLE_APP_ID", "app"},
            {"FIREBASE_GCM_SENDER_ID", "sender"},
            {"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1"},
            {"FIREBASE_AUTH_EMULATOR_PORT", std::to_string(backend.port())},
        };
        auto configuration = std::make_shared<Configuration>(
            Environment(settings), std::make_shared<InfoDictionary>(nlohmann::json::object()), nullptr);
        // The vault passed in decides where the session is kept, and so whether another process
        // can find it.
        const auto signedIn = [&](std::shared_ptr<SignInVault> vault, const std::string& name) {
            auto client = std::make_shared<IdentityClient>(std::move(vault), http::HttpClient::shared(), Clock::shared());
            configureFirebaseIfNeeded(*configuration, *client);
            // The process id in the address keeps two runs at the same time from asking for the
            // same account.
            client->createUser(name + "-" + std::to_string(::getpid()) + "@example.com", "password-" + name);
            return client;
        };
        // Unlike the fixture's client, this one gets its token from the signed-in identity, so the
        // backend records the book as that user's. The shared pointers are captured by value and
        // live as long as the callback.
        const auto bookOf = [&](const std::shared_ptr<IdentityClient>& identity, const std::string& title) {
            APIClient api(backend.baseURL(),
                          APIClient::Dependencies{nullptr,
                                                  [configuration, identity](std::stop_token stop) {
                                                      return currentIDToken(*configuration, *identity, stop);
                                                  },
                                                  {}});
            return api.createBook(title, title + ".pdf");
        };
        auto alice = signedIn(std::make_shared<KeyRingSignInVault>(), "alice");  // kept for the next process
        // Bob's session stays in memory, so it can't replace Alice's in the key ring. The command
        // line can find only hers.
        auto bob = signedIn(std::make_shared<MemorySignInVault>(), "bob");
        const auto aliceBook = bookOf(alice, "Alice's book");
        bookOf(bob, "Bob's book");

        AgentCLI cli(backend.baseURL());
        for (const auto& [name, value] : settings) cli.setEnvironment(name, value);
        // The command has to reach the same private session bus to read the session Alice left in
        // its key ring.
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) cli.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus);
        auto result = cli.run({"library"});
        if (result.exitCode != 0) {
            out << "exit " << result.exitCode << ": " << result.standardError << "\n";
            return;
        }
        auto listed = nlohmann::json::parse(result.standardOutput);
        // The size is checked first, so an empty list isn't indexed. One row with Alice's
        // identifier also rules out Bob's book; anything else is written out in full for the outer
        // test's failure message.
        if (listed.size() == 1 && listed[0]["id"] == aliceBook) {
            out << "ok\n";
        } else {
            out << "listed " << listed.dump() << "\n";
        }
    } catch (const std::exception& error) {
        out << "failed: " << error.what() << "\n";
    }
}

} // namespace
} // namespace tomelet
