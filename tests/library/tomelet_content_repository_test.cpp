// The content repository against the development backend: library lists per
// backend and user, reader content by cache key, offline copies and their
// rollback, deletions of books and figures, and the offline fallbacks (fault
// injection and a refused port).
#include "library/tomelet_content_repository.h"

#include "dev_backend_fixture.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using TCase = TomeletError::Case;

// Everything a test needs for one signed-in reader: a backend client, a client that reaches
// nothing, and one set of stores. Repositories built in the same test share those stores, so what
// one over `api` saves can be read back by one over `offline`. Tests change account by assigning
// `user` and `baseURL`, not by building a new repository. The temporary folders are declared
// before the caches because members are initialised in declaration order and the caches take their
// paths from them.
class ContentRepositoryTest : public testing::DevBackendTest {
protected:
    // Static, because the member initialisers of `api` and `offline` call it while the fixture is
    // still being constructed.
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    // A repository over this test's stores; the library key follows `user`
    // and `baseURL`, and background writes run at once.
    TomeletContentRepository repository(APIClient& api) {
        // Both account callbacks capture the fixture and read its members when called, so an
        // assignment in mid-test reaches repositories that already exist. The parameter hides the
        // member `api`: `repository(offline)` changes the client and nothing else.
        return TomeletContentRepository(
            api, TomeletContentRepository::Stores{sources, documents, figureImages, searchable, readerContent,
                                                  &exports},
            TomeletContentRepository::Account{[this] { return baseURL; }, [this] { return user; }},
            [](std::function<void()> work) { work(); });
    }

    // The temporary stream is closed at the end of its statement, so the bytes are written before
    // the path is handed out. A second call with the same name overwrites the first file.
    fs::path file(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A book on the backend with a source PDF, `pageCount` pages and, when
    // asked, a processed document.
    Book newBook(int pageCount = 2, bool withDocument = true) {
        // The id is part of the PDF's bytes, which lets a later comparison prove that the stored
        // file belongs to this very book.
        const auto id = api.createBook("本", "本.pdf");
        api.uploadSource(id, file("source.pdf", "%PDF-1.4 source of " + id), "本.pdf");
        std::vector<PageImageArtifact> images;
        std::vector<ReaderPage> pages;
        for (int n = 1; n <= pageCount; ++n) {
            images.push_back({n, 60, 80, file("page-" + std::to_string(n) + ".webp", "RIFF " + std::to_string(n))});
            ReaderPage page;
            page.id = n;
            page.bookId = id;
            page.pageNumber = n;
            page.width = 60;
            page.height = 80;
            // Five zeros and the number: page 1 becomes "000001.webp". The name has six digits
            // only up to page 9, which is enough for the one- and two-page books here.
            page.imageObject = "books/" + id + "/pages/" + std::string(5, '0') + std::to_string(n) + ".webp";
            page.text = "頁" + std::to_string(n);
            pages.push_back(page);
        }
        PageAnalysis analysis;
        analysis.ocrEngine = "tesseract";
        analysis.embeddingModel = "hash-ngram";
        analysis.embeddingDimension = 4;
        api.uploadPages(id, images, pages, analysis);
        if (withDocument) publishDocument(id, R"({"name":"doc"})");
        auto book = api.fetchBook(id);
        // Changes this copy alone; the backend isn't told. The repository decides by the status of
        // the book it is handed, so tests can set another one on the copy.
        book.status = "ready";
        return book;
    }

    // Publishes a document for the book. Only document.json varies between calls, so publishing
    // other text for the same book changes the document's digest and makes one read earlier out of
    // date.
    void publishDocument(const std::string& id, const std::string& document) {
        LocalDoclingBundle b;
        b.baseDocumentURL = file("base.json", "{}");
        b.enrichmentURL = file("enrichment.json", "{}");
        b.documentURL = file("document.json", document);
        b.analyticsRootURL = file("root.json", "{}");
        b.analyticsPagesURL = file("pages.json", "{}");
        b.pipeline = "{}";
        b.schemaName = "DoclingDocument";
        b.schemaVersion = "1.7.0";
        api.uploadDoclingBundle(id, b, std::nullopt);
    }

    // Needs a published document: the update is sent with the digest from the current manifest.
    // The figure sits on page 1, so a one-page book is enough.
    BookFigureRecord addFigure(const std::string& bookId, const std::string& figureId) {
        BookFigureUpsert figure;
        figure.id = figureId;
        figure.pageNumber = 1;
        figure.kind = "figure";
        figure.number = "1";
        figure.title = "図";
        figure.caption = "説明";
        figure.source = "human";
        return api.updateFigure(bookId, figure, false, api.fetchDoclingManifest(bookId, 180).documentSha256);
    }

    // Counts exact matches of method and path since the log was last cleared. Tests call clearLog
    // first when they want to show that a read caused no request.
    std::size_t requests(const std::string& method, const std::string& path) {
        std::size_t n = 0;
        for (const auto& entry : backend().log())
            if (entry["method"] == method && entry["path"] == path) ++n;
        return n;
    }

    // The fault is used up by one matching request; the next one gets the backend's real answer
    // again. It must therefore be set directly before the call it is meant for.
    void failNext(const std::string& method, const std::string& path, int status = 500) {
        backend().addFault({{"method", method}, {"path", path}, {"status", status}, {"body", "broken"}});
    }

    // Runs `f` and hands back the TomeletError it throws, so that a test can look at its number or
    // case. Other exception types pass through and fail the test by themselves. ADD_FAILURE is
    // used since FAIL returns without a value, which a function with a result can't do; the error
    // returned last just lets the caller's expression finish.
    template <class F>
    static TomeletError tomeletError(F&& f) {
        try {
            f();
        } catch (const TomeletError& e) {
            return e;
        }
        ADD_FAILURE() << "no TomeletError was thrown";
        return TomeletError::invalidResponse();
    }

    testing::TemporaryDirectory folder;
    testing::TemporaryDirectory stores;
    testing::TemporaryDirectory downloads;
    // Sends temporary files to a folder of this test's own, where leftovers can be listed.
    // `downloads` has to be declared earlier, since its path is read here.
    testing::ScopedEnvironment tmp{"TMPDIR", downloads.path().string()};
    SourcePDFCache sources{stores / "SourcePDF"};
    DoclingDocumentCache documents{stores / "DoclingDocument"};
    FigureImageCache figureImages{stores / "FigureImages"};
    SearchablePDFCache searchable{stores / "SearchablePDF"};
    ReaderContentCache readerContent{stores / "ReaderContent"};
    BookExportCache exports{stores / "BookExports"};
    // Serves only as one half of the library key. Requests go to the address each client was built
    // with, so changing this never redirects them.
    std::string baseURL = "http://backend.one";
    std::optional<std::string> user = "alice";
    APIClient api = clientAt(backend().baseURL());
    // Nothing listens on port 1: every request is refused.
    APIClient offline = clientAt("http://127.0.0.1:1");
};

// Alice's list is stored first and everything after is measured against it: other accounts must
// not see it, and her own failed requests must return it with the flag set.
TEST_F(ContentRepositoryTest, LibraryListsBelongToOneBackendAndUser) {
    auto repo = repository(api);
    const auto book = newBook(1, false);
    auto [books, stale] = repo.fetchBooks();
    EXPECT_FALSE(stale);
    ASSERT_FALSE(books.empty());
    // Can be checked straight after the fetch because the repository's background work runs inline
    // here.
    EXPECT_EQ(repo.cachedBooks(), books);

    // Another user, or the same user on another backend, has nothing stored;
    // a failure then is passed on rather than answered with alice's list.
    for (auto [otherURL, otherUser] : {std::pair{"http://backend.one", "bob"}, std::pair{"http://backend.two", "alice"}}) {
        // Each round changes one half of the key: bob on the same backend, then alice on another.
        // A key that left out either half would find alice's list and fail here.
        baseURL = otherURL;
        user = otherUser;
        EXPECT_FALSE(repo.cachedBooks()) << otherURL << " " << otherUser;
        failNext("GET", "/books");
        EXPECT_EQ(tomeletError([&] { repo.fetchBooks(); }).number(), 500);
    }

    // Back to alice: an HTTP error (not only a missing network) gives her
    // stored list, flagged.
    baseURL = "http://backend.one";
    user = "alice";
    failNext("GET", "/books");
    EXPECT_EQ(repo.fetchBooks(), std::make_pair(books, true));
    // Covers the refused connection, where no HTTP status exists at all; the answer must be the
    // same flagged list as after the 500.
    auto offlineRepo = repository(offline);
    EXPECT_EQ(offlineRepo.fetchBooks(), std::make_pair(books, true));
    // A reply that isn't a list counts as a failure too.
    backend().addFault({{"method", "GET"}, {"path", "/books"}, {"status", 200}, {"body", "{}"}});
    EXPECT_EQ(repo.fetchBooks(), std::make_pair(books, true));

    // Nobody signed in: the backend's list, nothing stored, errors passed on.
    user = std::nullopt;
    // Both repositories read the cleared `user` through their callbacks, so neither has a key to
    // store or look up under. The list must come from the backend, hence the false flag.
    EXPECT_FALSE(repo.fetchBooks().second);
    EXPECT_FALSE(repo.cachedBooks());
    failNext("GET", "/books");
    EXPECT_EQ(tomeletError([&] { repo.fetchBooks(); }).number(), 500);
    // Without a user this must store nothing. The refused fetch below shows it: had the collection
    // been kept, it would be returned in place of the URLError.
    repo.storeCollections({LibraryCollection{"c", "棚", {}, "t", "t"}});
    EXPECT_THROW(offlineRepo.fetchCollections(), URLError);
    (void)book;
}

// Collections carry no stale flag, so the test has to tell the two sources apart by content.
TEST_F(ContentRepositoryTest, CollectionsComeFromTheBackendAndTheStoredCopyStandsIn) {
    auto repo = repository(api);
    const auto created = api.createCollection("読みかけ", {});
    auto collections = repo.fetchCollections();
    ASSERT_FALSE(collections.empty());
    // Compares just the newest entry, so other collections on the backend don't matter.
    EXPECT_EQ(collections.back(), created);
    EXPECT_EQ(repository(offline).fetchCollections(), collections);

    // Differs from what the backend holds. Getting exactly this list after the 503 proves that the
    // stored copy answered and that storing replaced the earlier list instead of adding to it.
    const std::vector<LibraryCollection> edited{LibraryCollection{"x", "編集済み", {"a"}, "t", "t"}};
    repo.storeCollections(edited);
    failNext("GET", "/collections", 503);
    EXPECT_EQ(repo.fetchCollections(), edited);
}

// Walks one book's pages through the keys k1, k2 and k3. A matching key saves the request, another
// key causes one, and a failed request falls back to the stored copy without regard to its key.
TEST_F(ContentRepositoryTest, PagesComeFromTheStoredCopyOnlyForItsKey) {
    auto repo = repository(api);
    const auto book = newBook(2, false);
    const std::string pagesPath = "/books/" + book.id + "/pages";

    auto fetched = repo.pages(book.id, "k1");  // nothing stored: requested and stored under k1
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(requests("GET", pagesPath), 1u);

    backend().clearLog();
    // The log was cleared just before, so a count of 0 means the stored copy answered alone.
    EXPECT_EQ(repo.pages(book.id, "k1"), fetched);
    EXPECT_EQ(requests("GET", pagesPath), 0u);

    EXPECT_EQ(repo.pages(book.id, "k2"), fetched);  // another key: asked again
    EXPECT_EQ(requests("GET", pagesPath), 1u);
    EXPECT_EQ(readerContent.loadPages(book.id, "k2"), fetched);

    // On failure any stored copy, whatever its key; without one, the error.
    failNext("GET", pagesPath);
    // The store holds the copy saved under k2 at this point, so a request for k3 can't be served
    // by a key match and the fallback is what returns it.
    EXPECT_EQ(repo.pages(book.id, "k3"), fetched);
    // Breaks the reply off after ten bytes: a failure in transit, unlike the 500 above, and it
    // must lead to the same fallback.
    backend().addFault({{"method", "GET"}, {"path", pagesPath}, {"cutAfterBytes", 10}});
    EXPECT_EQ(repo.pages(book.id, "k3"), fetched);
    // The fallback must leave the copy under k2. Saved again as k3, old pages would pass for
    // current ones and k3 would not be requested any more.
    EXPECT_FALSE(readerContent.loadPages(book.id, "k3"));  // answered from the copy, not fetched
    // A missing key matches no stored copy, so the repository tries the network first and falls
    // back once the connection is refused.
    EXPECT_EQ(repository(offline).pages(book.id, std::nullopt), fetched);
    EXPECT_THROW(repository(offline).pages("unknown", "k"), URLError);

    // A stored file that doesn't decode is removed and the request follows.
    const fs::path stored = readerContent.rootURL() / crypto::sha256Hex(book.id) / "pages.json";
    // The key is the one asked for and the JSON itself is valid; only the payload has the wrong
    // shape. The new request can therefore come from nothing but the failed decoding, not from a
    // key mismatch.
    files::writeFileAtomically(stored, R"({"cacheKey":"k2","payload":"garbage"})");
    backend().clearLog();
    EXPECT_EQ(repo.pages(book.id, "k2"), fetched);
    EXPECT_EQ(requests("GET", pagesPath), 1u);
    EXPECT_EQ(readerContent.loadPages(book.id, "k2"), fetched);
}

// Figure records and catalogue status are stored separately, each with its own key, so both are
// fetched under "k" before the log is expected to stay empty.
TEST_F(ContentRepositoryTest, FigureRecordsAndStatusFollowTheSameRules) {
    auto repo = repository(api);
    const auto book = newBook(1, true);
    addFigure(book.id, "fig-1");

    auto figures = repo.figures(book.id, std::nullopt);  // no key: requested, nothing stored
    ASSERT_EQ(figures.size(), 1u);
    // In the store's own load calls a missing key accepts a copy under any key. An empty result
    // thus means nothing at all was saved, not merely nothing under some key.
    EXPECT_FALSE(readerContent.loadFigures(book.id, std::nullopt));
    EXPECT_TRUE(repo.figureCatalogStatus(book.id, "k").initialized);
    EXPECT_EQ(readerContent.loadFigureStatus(book.id, "k"), true);

    EXPECT_EQ(repo.figures(book.id, "k"), figures);
    backend().clearLog();
    EXPECT_EQ(repo.figures(book.id, "k"), figures);
    EXPECT_TRUE(repo.figureCatalogStatus(book.id, "k").initialized);
    EXPECT_TRUE(backend().log().empty());

    auto offlineRepo = repository(offline);
    EXPECT_EQ(offlineRepo.figures(book.id, std::nullopt), figures);
    // The status was stored under "k"; asking for "other" while offline has to fall back to it, as
    // pages do.
    EXPECT_TRUE(offlineRepo.figureCatalogStatus(book.id, "other").initialized);
}

// The checks before the download matter as much as those after it: without them, a copy that was
// there already would let the test pass.
TEST_F(ContentRepositoryTest, AnOfflineCopyHoldsEverythingTheReaderNeeds) {
    auto repo = repository(api);
    auto book = newBook(2, true);
    addFigure(book.id, "fig-1");
    EXPECT_FALSE(repo.hasStoredSourcePDF(book.id));
    EXPECT_FALSE(repo.hasStoredPages(book.id));
    backend().clearLog();
    // Looks in the store alone. The empty log shows that a missing manifest isn't fetched on the
    // side.
    EXPECT_FALSE(repo.cachedDocumentManifest(book.id));
    EXPECT_TRUE(backend().log().empty());

    repo.makeBookAvailableOffline(book);
    EXPECT_TRUE(repo.hasStoredSourcePDF(book.id));
    EXPECT_TRUE(repo.hasStoredPages(book.id));
    ASSERT_TRUE(repo.cachedDocumentManifest(book.id));
    EXPECT_EQ(repo.cachedDocumentManifest(book.id)->data, R"({"name":"doc"})");
    // Pages, figures and status are filed under the book's updatedAt, so a later change of that
    // value makes the repository ask again.
    EXPECT_EQ(readerContent.loadPages(book.id, book.updatedAt)->size(), 2u);
    EXPECT_EQ(readerContent.loadFigures(book.id, book.updatedAt)->size(), 1u);
    EXPECT_EQ(readerContent.loadFigureStatus(book.id, book.updatedAt), true);

    // Everything the reader asks for is now there without the network.
    auto offlineRepo = repository(offline);
    EXPECT_EQ(offlineRepo.pages(book.id, book.updatedAt).size(), 2u);
    EXPECT_EQ(files::readFile(offlineRepo.sourcePDF(book.id)), "%PDF-1.4 source of " + book.id);
    // Passing the refusing client proves that the document comes from disk, since a request would
    // throw.
    EXPECT_EQ(documents.doclingDocument(book.id, offline).data, R"({"name":"doc"})");
    // TMPDIR points here, so a temporary file not moved or removed by the download shows up and is
    // reported by path.
    for (const auto& entry : fs::directory_iterator(downloads.path())) ADD_FAILURE() << "left behind: " << entry.path();
}

// The status decides what a missing document means: tolerated while the book is processing, an
// error that undoes the attempt once it is ready. Neither book here has a document on the backend.
TEST_F(ContentRepositoryTest, ABookWithoutItsDocumentIsKeptWhileProcessingButRolledBackWhenReady) {
    auto repo = repository(api);
    auto book = newBook(1, false);

    // Figure requests that fail never count.
    failNext("GET", "/books/" + book.id + "/figures");
    book.status = "processing";
    repo.downloadReaderContent(book);
    EXPECT_TRUE(repo.hasStoredSourcePDF(book.id));
    EXPECT_TRUE(repo.hasStoredPages(book.id));
    // Looks under any key: the failed figure request must leave no empty list behind that could
    // later pass for a real one.
    EXPECT_FALSE(readerContent.loadFigures(book.id, std::nullopt));

    // "ready" without a document fails, and only what the attempt added goes.
    auto other = newBook(1, false);
    other.status = "ready";
    // The 404 is for the missing document. PDF and pages exist on the backend, so there is
    // something to roll back by then.
    EXPECT_EQ(tomeletError([&] { repo.makeBookAvailableOffline(other); }).number(), 404);
    // Checks the whole directory of the book in each store, so an empty folder left behind counts
    // as a failure too.
    EXPECT_FALSE(fs::exists(sources.rootURL() / crypto::sha256Hex(other.id)));
    EXPECT_FALSE(fs::exists(readerContent.rootURL() / crypto::sha256Hex(other.id)));
    EXPECT_FALSE(fs::exists(documents.bookDirectory(other.id)));

    // A source PDF stored before the attempt stays.
    sources.store(file("kept.pdf", "%PDF-1.4 kept"), other.id);
    // Same failure as before, but now the PDF was there first. It has to survive while the pages,
    // added by this attempt, go again.
    EXPECT_THROW(repo.makeBookAvailableOffline(other), TomeletError);
    EXPECT_TRUE(repo.hasStoredSourcePDF(other.id));
    EXPECT_FALSE(repo.hasStoredPages(other.id));

    // A failed page request ends the download with its error.
    failNext("GET", "/books/" + other.id + "/pages", 502);
    // 502, not the 404 of the missing document, shows that the page failure is what reached the
    // caller.
    EXPECT_EQ(tomeletError([&] { repo.makeBookAvailableOffline(other); }).number(), 502);
    EXPECT_TRUE(repo.hasStoredSourcePDF(other.id));
}

// Three outcomes of one call: a conflict over an outdated digest, a success, and a failure of
// another kind. The order matters, since the conflict refreshes the manifest from which the second
// call takes its digest.
TEST_F(ContentRepositoryTest, ARefusedFigureDeletionDropsTheImagesAndRefreshesTheDocument) {
    auto repo = repository(api);
    auto book = newBook(1, true);
    const auto figure = addFigure(book.id, "fig-1");
    repo.makeBookAvailableOffline(book);
    // The callback supplies the file when no image is stored for this book, figure and digest. The
    // same three values lead to the same path, which is why `image` can be checked again after
    // each later call.
    const fs::path image = figureImages.imageData(book.id, figure.id, std::string(64, 'a'),
                                                  [&] { return file("image.webp", "RIFF image"); });
    // Read before the newer document is published, so its digest is out of date when the deletion
    // is sent.
    const auto before = repo.cachedDocumentManifest(book.id);
    publishDocument(book.id, R"({"name":"newer"})");

    EXPECT_EQ(tomeletError([&] { repo.deleteFigure(book.id, figure.id, before->manifest.documentSha256); }).errorCase(),
              TCase::documentConflict);
    EXPECT_FALSE(fs::exists(image));
    // The refused figure still exists on the backend, so its stored record is kept.
    EXPECT_TRUE(readerContent.loadFigures(book.id, std::nullopt));  // "figures.json" stays
    EXPECT_EQ(repo.cachedDocumentManifest(book.id)->data, R"({"name":"newer"})");

    // With the current digest it goes through: images and figure files go,
    // the pages stay.
    figureImages.imageData(book.id, figure.id, std::string(64, 'a'), [&] { return file("image.webp", "RIFF image"); });
    repo.deleteFigure(book.id, figure.id, repo.cachedDocumentManifest(book.id)->manifest.documentSha256);
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(readerContent.loadFigures(book.id, std::nullopt));
    EXPECT_FALSE(readerContent.loadFigureStatus(book.id, std::nullopt));
    EXPECT_TRUE(repo.hasStoredPages(book.id));

    // Any other failure changes nothing here.
    figureImages.imageData(book.id, figure.id, std::string(64, 'a'), [&] { return file("image.webp", "RIFF image"); });
    // An unknown figure gives 404, not a conflict, so neither the images nor the document are
    // touched.
    EXPECT_EQ(tomeletError([&] { repo.deleteFigure(book.id, "no such figure", std::nullopt); }).number(), 404);
    EXPECT_TRUE(fs::exists(image));
}

// Fills every store, then deletes the book three times: with an HTTP error, over a refused
// connection, and for real. The first two must leave all copies in place, or the reader would lose
// a book that still exists.
TEST_F(ContentRepositoryTest, DeletingABookRemovesTheLocalCopiesOnlyOnceTheBackendHas) {
    auto repo = repository(api);
    auto book = newBook(1, true);
    repo.makeBookAvailableOffline(book);
    const fs::path image =
        figureImages.imageData(book.id, "f", std::string(64, 'b'), [&] { return file("image.webp", "RIFF"); });
    searchable.store("%PDF-searchable", book.id, "v");
    BookExportManifest exported;
    exported.bookId = book.id;
    // Taken over the same bytes as the file stored next, so record and content agree.
    exported.sha256 = crypto::sha256Hex("# 本\n");
    exports.store(file("book.md", "# 本\n"), exported);
    // One flag per store, in a fixed order and read afresh on each call. Comparing the whole
    // vector makes a failure show which copy was lost or left.
    const auto stored = [&] {
        return std::vector<bool>{repo.hasStoredSourcePDF(book.id),
                                 repo.cachedDocumentManifest(book.id).has_value(),
                                 fs::exists(image),
                                 searchable.cachedPDF(book.id, "v").has_value(),
                                 repo.hasStoredPages(book.id),
                                 fs::exists(exports.bookDirectory(book.id))};
    };
    // Establishes that all six copies exist; without this the all-false result at the end could
    // come from a store that was never filled.
    EXPECT_EQ(stored(), std::vector<bool>(6, true));

    failNext("DELETE", "/books/" + book.id);
    EXPECT_EQ(tomeletError([&] { repo.deleteBook(book.id); }).number(), 500);
    EXPECT_EQ(stored(), std::vector<bool>(6, true));
    EXPECT_THROW(repository(offline).deleteBook(book.id), URLError);
    EXPECT_EQ(stored(), std::vector<bool>(6, true));

    repo.deleteBook(book.id);
    EXPECT_EQ(stored(), std::vector<bool>(6, false));
    EXPECT_EQ(tomeletError([&] { api.fetchBook(book.id); }).number(), 404);
    repo.removeLocalCopy(book.id);  // nothing left: silent

    // Identifiers reach the path only encoded.
    backend().clearLog();
    EXPECT_THROW(repo.deleteBook("a/../b"), TomeletError);
    ASSERT_EQ(backend().log().size(), 1u);
    // The slashes become %2F, so the id stays a single path segment. Sent as they are, the
    // segments could be resolved to "/books/b", which is another book.
    EXPECT_EQ(backend().log()[0]["target"], "/books/a%2F..%2Fb");
    EXPECT_EQ(backend().log()[0]["method"], "DELETE");
    // The request has no body, so it must not announce a type for one.
    EXPECT_FALSE(backend().log()[0]["headers"].contains("Content-Type"));
}

} // namespace
} // namespace tomelet
