// LibraryTextSearchModel: the library-wide search of every book's body text.
// It asks the backend service first; when the service can't be reached it
// searches the documents stored on this computer for the books kept here.
// The outcome is published as one `phase` for the results section.
//
// Main actor only. The backend call and the reading and scanning of stored
// documents run on the model's worker threads, one book at a time; results
// are posted back. The caller cancels a search through the stop token it
// passes: a cancelled search publishes nothing.
#pragma once

#include "library/library_text_search_results.h"
#include "model/book.h"
#include "model/library_records.h"
#include "platform/core/main_actor.h"
#include "platform/core/published.h"
#include "platform/core/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class DoclingDocumentCache;

class LibraryTextSearchModel {
public:
    using Phase = LibraryTextSearchPhase;
    // The backend search for a trimmed query; runs on a worker and may block.
    using BackendSearch = std::function<LibraryTextSearchResponse(const std::string& query, std::stop_token stop)>;

    static constexpr std::int64_t kBackendHitLimit = 30;
    static constexpr std::size_t kSnippetRadius = 40;

    struct Dependencies {
        // APIClient::shared().searchLibrary with kBackendHitLimit when empty.
        BackendSearch search{};
        // The shared content repository's cache when null.
        DoclingDocumentCache* documentCache = nullptr;
        // The shared main actor when null.
        MainActor* mainActor = nullptr;
    };

    LibraryTextSearchModel();
    explicit LibraryTextSearchModel(Dependencies dependencies);
    // Stops the workers and waits for a scan still running; nothing more is
    // published.
    ~LibraryTextSearchModel();
    LibraryTextSearchModel(const LibraryTextSearchModel&) = delete;
    LibraryTextSearchModel& operator=(const LibraryTextSearchModel&) = delete;

    // What the results section shows; `idle` at first. The caller sets it to
    // `idle` itself when the search text is cleared.
    Published<Phase> phase{Phase::idle()};

    // Searches for `query` as typed: fewer than two characters once trimmed
    // set `idle` and send nothing; otherwise `searching`, then `finished` or
    // `failed`. `books` are the library's books in shelf-store order,
    // `locallyAvailableBookIDs` those with a copy here. `done` runs on the
    // main actor when the search is over, cancelled or not. Never throws.
    void search(const std::string& query, std::vector<Book> books, std::set<std::string> locallyAvailableBookIDs,
                std::stop_token stop = {}, std::function<void()> done = {});

    // ---- the rules, pure and callable from any thread
    // Backend hits to groups: each hit's snippet around the query, the query
    // as highlight when the hit's text matches it under the shelf's search
    // folding.
    static std::vector<LibraryTextResultGroup> groupHits(const std::vector<LibraryTextSearchResponse::Hit>& hits,
                                                         const std::string& query, const std::vector<Book>& books);
    // Matches to groups, in order of each book's first match; matches of
    // unknown books and repeated pages dropped; the first of two books with
    // one id wins.
    static std::vector<LibraryTextResultGroup> groupMatches(const std::vector<LibraryTextMatch>& matches,
                                                            const std::vector<Book>& books);
    // The text's lines trimmed and joined with one space, then the window of
    // `radius` characters on each side of the query's first occurrence (case
    // and width ignored), with "…" where the window cuts the text; without
    // one, the first 2 × radius characters.
    static std::string snippet(std::string_view text, std::string_view query, std::size_t radius = kSnippetRadius);
    // The matches of one stored DoclingDocument: at most one per page (the
    // first matching text element), sorted by page. Bytes that aren't such a
    // document give none; malformed elements, and pages that aren't whole
    // numbers within 1...2^31-1, are skipped.
    static std::vector<LibraryTextMatch> searchDocument(const std::string& bookId, std::string_view documentJSON,
                                                        const std::string& query);
    // Why the service matched words only, by its query-embedding status.
    static std::string lexicalReason(const std::string& status);

private:
    struct Run;
    void finishBackend(const std::shared_ptr<Run>& run, LibraryTextSearchResponse response);
    void failBackend(const std::shared_ptr<Run>& run, const std::shared_ptr<const Error>& error);
    void searchOffline(const std::shared_ptr<Run>& run);
    void searchNextBook(const std::shared_ptr<Run>& run);
    void publish(const std::shared_ptr<Run>& run, Phase phase);

    Dependencies deps_;
    MainActor& mainActor_;
    // Work handed to the workers sees the model only through this.
    std::shared_ptr<LibraryTextSearchModel*> self_;
    // Last, so it is stopped and joined first.
    WorkerPool workers_{2};
};

} // namespace tomelet
