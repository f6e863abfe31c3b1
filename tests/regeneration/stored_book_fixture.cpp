/*
 * Gives each rebuilding test a stored book, a client and a document processor of its own, then
 * turns the backend's log and the folders on disk into lists a test can compare. SetUp starts from
 * the development backend, which the tests of a suite share, stores a book there and points the
 * processor at folders below the test's own. A test then runs a tool and reads back bookRequests,
 * leftovers and storedEnrichment. The log is the shared state behind bookRequests, so SetUp and
 * storeEnrichment clear it after their own traffic.
 */
#include "stored_book_fixture.h"

#include "local/docling_runtime.h"
#include "platform/core/files.h"

namespace tomelet::testing {

namespace fs = std::filesystem;

void StoredBookTest::SetUp() {
    // The base goes first: it drops holds and faults an earlier test set, which could otherwise
    // catch the requests that store the book.
    DevBackendTest::SetUp();
    data = std::make_unique<ScopedEnvironment>("XDG_DATA_HOME", (folder / "data").string());
    books = std::make_unique<StoredBooks>(backend().baseURL());
    book = books->store();
    api = std::make_shared<APIClient>(backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) {
                                                                                        return std::nullopt;
                                                                                    }, {}});
    auto locations = DoclingRuntimeLocations::current();
    locations.supportBase = folder / "support";
    locations.cacheBase = folder / "cache";
    processorTemporary = folder / "processor";
    locations.temporaryBase = processorTemporary;
    // leftovers() iterates over this folder, and directory_iterator throws on one that doesn't
    // exist.
    files::createDirectories(processorTemporary);
    LocalProcessingProfile profile(2, 8ULL << 30, {});
    profile.doclingThreads = 2;
    docling = std::make_shared<LocalDoclingProcessor>(profile, DoclingRuntime(locations), [] { return "v1"; });
    cache = std::make_unique<SourcePDFCache>(folder / "source-pdf");
    // Has to stay last: storing the book talks to the backend, and those requests would otherwise
    // count as the test's own.
    backend().clearLog();
}

void StoredBookTest::TearDown() {
    // Queued main actor work runs before the base looks for leftover files and removes the
    // temporary folder, so late work can neither miss its folder nor escape the check.
    mainActor.runUntilIdle();
    DevBackendTest::TearDown();
}

std::vector<std::string> StoredBookTest::bookRequests() const {
    const std::string prefix = "/books/" + book.id;
    std::vector<std::string> out;
    for (const auto& entry : backend().log()) {
        const std::string method = entry["method"];
        const std::string target = entry["target"];
        if (target.rfind(prefix, 0) != 0) continue;
        const std::string rest = target.substr(prefix.size());
        // The first three targets are compared whole, query included; another artifact name falls
        // through to the last branch. So does a non-GET on the source: a DELETE gives "DELETE
        // /source".
        if (rest == "/documents/docling/manifest") {
            out.push_back("manifest");
        } else if (rest == "/documents/docling/file?artifact=base") {
            out.push_back("base");
        } else if (rest == "/documents/docling/file?artifact=enrichment") {
            out.push_back("enrichment");
        } else if (rest.rfind("/source", 0) == 0 && method == "GET") {
            out.push_back("source");
        } else if (rest.rfind("/figures/uploads", 0) == 0) {
            if (rest.find("/commit") == std::string::npos) out.push_back("figure-images");
        } else if (rest.rfind("/documents/docling/uploads", 0) == 0) {
            if (rest.find("/commit") == std::string::npos) out.push_back("bundle");
        } else {
            out.push_back(method + " " + rest);
        }
    }
    return out;
}

std::vector<std::string> StoredBookTest::leftovers() const {
    std::vector<std::string> out;
    for (const fs::path& where : {fs::path(files::temporaryDirectory()), processorTemporary}) {
        for (const auto& entry : fs::directory_iterator(where)) {
            const std::string name = entry.path().filename().string();
            // The temporary folder may hold other things, so only names beginning with "Tomelet-"
            // count there; in the processor's folder every entry does.
            if (name.rfind("Tomelet-", 0) == 0 || where == processorTemporary) out.push_back(entry.path().string());
        }
    }
    return out;
}

nlohmann::json StoredBookTest::storedEnrichment() {
    const fs::path file = api->downloadDoclingArtifact(book.id, DoclingArtifactKind::enrichment);
    auto enrichment = nlohmann::json::parse(files::readFile(file));
    // The download is the caller's to delete; left in place, it could show up in leftovers().
    files::removeQuietly(file);
    return enrichment;
}

BookDocumentManifest StoredBookTest::storeEnrichment(const nlohmann::json& enrichment) {
    const auto& processed = processedDocument(StoredBookSpec::defaultSource(), book.title);
    const fs::path scratch = folder / "stored-enrichment.json";
    files::writeFileAtomically(scratch, enrichment.dump());
    // The merged document differs with every enrichment stored, as the
    // processor's would: its digest is what tells writers apart.
    auto document = nlohmann::json::parse(files::readFile(processed.document));
    document["test_enrichment"] = enrichment.dump();
    const fs::path documentScratch = folder / "stored-document.json";
    files::writeFileAtomically(documentScratch, document.dump());
    // Works on a copy, since the processed document is a const reference; just the two paths below
    // change.
    LocalDoclingBundle bundle = processed.bundle();
    bundle.enrichmentURL = scratch;
    bundle.documentURL = documentScratch;
    // Read just before the upload, so that the digest handed over is that of the document being
    // replaced.
    const auto current = api->fetchDoclingManifest(book.id, 180).documentSha256;
    api->uploadDoclingBundle(book.id, bundle, current);
    // Asked for again after the upload: the caller needs the new document's digest, not the one in
    // `current`.
    auto manifest = api->fetchDoclingManifest(book.id, 180);
    backend().clearLog();
    return manifest;
}

} // namespace tomelet::testing
