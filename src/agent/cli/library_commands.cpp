// The library commands: `library` lists the user's books with what this
// computer holds of each, and `delete` deletes a book on the backend, its
// local copies and its jobs in the shared processing queue.
#include "agent/cli/agent_cli.h"
#include "agent/cli/output.h"
#include "agent/cli/records.h"
#include "agent/readmodel/book_resolution.h"
#include "embeddings/docling_document_cache.h"
#include "ingest/tomelet_import_file_store.h"
#include "ingest/tomelet_import_queue_store.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"

#include <map>

namespace tomelet::TomeletAgentCLI {

namespace {

struct LibraryEntry {
    std::string id;
    std::string title;
    std::int64_t pageCount = 0;
    std::string status;
};

// The entries to list: the backend's list (or the stored copy of it) in its
// order; only when neither can be had, the locally cached books, said so on
// standard error with the reason. With nothing cached either, the command
// fails with the backend's error: an empty list would read as an empty
// library.
std::vector<LibraryEntry> libraryEntries(const std::vector<TomeletAgentBook>& cached, CommandServices& services) {
    std::vector<LibraryEntry> entries;
    try {
        auto books = services.repository().fetchBooks(services.stop).first;
        for (const auto& book : books) entries.push_back({book.id, book.title, book.pageCount, book.status});
        return entries;
    } catch (const CancellationError&) {
        throw;
    } catch (const Error& error) {
        if (cached.empty()) throw;
        writeDiagnostic("The library could not be fetched (" + oneLine(englishFailureText(error)) +
                        "); listing the books cached on this computer.");
    }
    for (const auto& book : cached) entries.push_back({book.id, book.title, book.pageCount, "cached"});
    return entries;
}

LibraryRow makeRow(const LibraryEntry& entry, bool sourceStored, bool doclingCached,
                   const std::map<std::string, std::string>& cachedDigests) {
    LibraryRow row;
    row.id = entry.id;
    row.title = entry.title;
    row.pageCount = entry.pageCount;
    row.status = entry.status;
    row.capabilities.outline = doclingCached;
    row.capabilities.search = doclingCached;
    row.capabilities.markdown = doclingCached;
    row.capabilities.context = doclingCached;
    row.capabilities.figures = doclingCached;
    row.capabilities.delivery = {.docling = doclingCached, .markdown = doclingCached, .source = sourceStored};
    row.availabilityStatus = agentAvailabilityStatus(row.status, row.capabilities);
    row.recoveryActions = TomeletAgentLibrary::recoveryHint(row.id, row.capabilities);
    row.isLocal = sourceStored || doclingCached;
    row.doclingCached = doclingCached;
    if (auto it = cachedDigests.find(entry.id); it != cachedDigests.end()) row.documentSha256 = it->second;
    return row;
}

// Whether the cache folder of the book under `root` has a manifest.
bool hasManifest(const std::filesystem::path& root, const std::string& bookId) {
    std::error_code ec;
    return std::filesystem::exists(root / crypto::sha256Hex(bookId) / DoclingDocumentCache::kManifestFileName, ec);
}

} // namespace

int libraryCommand(const Invocation& invocation, CommandServices& services) {
    const auto cached = services.library.books();
    // When two cached folders name the same book, the first in title order
    // supplies its digest.
    std::map<std::string, std::string> cachedDigests;
    for (const auto& book : cached) cachedDigests.emplace(book.id, book.manifest.documentSha256);
    const auto entries = libraryEntries(cached, services);

    TomeletContentRepository& repository = services.repository();
    const bool localOnly = invocation.hasFlag("local-only");
    WorkerPool lookups(2);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& entry : entries) {
        // The two questions to the local stores go out together; both are
        // answered before the next book is looked at.
        auto source = lookups.submit([&] { return repository.hasStoredSourcePDF(entry.id); });
        auto document = lookups.submit([&] { return repository.cachedDocumentManifest(entry.id).has_value(); });
        const bool sourceStored = source.get();
        // A book of the command line's own cache whose document is missing or
        // isn't its digest any more (cut short, damaged) is no cached
        // document: the listing left it out.
        const bool doclingCached = document.get() && (cachedDigests.contains(entry.id) ||
                                                      !hasManifest(services.library.doclingRoot(), entry.id));
        if (localOnly && !sourceStored && !doclingCached) continue;
        rows.push_back(makeRow(entry, sourceStored, doclingCached, cachedDigests).toJSON());
    }
    printJSON(rows);
    return kExitSuccess;
}

int deleteCommand(const Invocation& invocation, CommandServices& services) {
    if (!invocation.hasFlag("force")) throw TomeletAgentError::invalidArguments("Book deletion requires --force");
    const std::string selector = invocation.requiredOption("book");
    TomeletContentRepository& repository = services.repository();
    const auto books = repository.fetchBooks(services.stop).first;
    const Book book = resolveBook(selector, books, services.library.books());

    // The backend first: only a book it deleted loses its local copies and
    // its queue jobs.
    repository.deleteBook(book.id, services.stop);
    auto removed = TomeletImportQueueStore::shared().removeJobs(book.id);

    DeletedBook record;
    record.id = book.id;
    record.title = book.title;
    record.deleted = true;
    for (const auto& item : removed.removed) {
        TomeletImportFileStore::shared().removeJobDirectory(item.id);
        record.removedQueueJobIds.push_back(jobIdText(item.id));
    }
    printJSON(record.toJSON());
    return kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
