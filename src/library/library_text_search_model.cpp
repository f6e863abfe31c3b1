/*
 * Carries a library search through a chain of steps that alternate between worker threads and the
 * main actor, with one shared Run holding its state. The backend is asked first on a worker, and
 * its response or error is posted back. An offline error switches to the stored documents: each
 * main-actor step submits one book, and the posted result starts the next step. Outcomes go
 * through publish, which sets the phase unless the caller has stopped the search and then ends the
 * run. Posted results reach the model through self_, so they do nothing once it is gone.
 */
#include "library/library_text_search_model.h"

#include "backend/api_client.h"
#include "backend/offline_url_error.h"
#include "diagnostics/user_facing_message.h"
#include "embeddings/docling_document_cache.h"
#include "library/either_stop.h"
#include "library/tomelet_content_repository.h"
#include "model/json_codec.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <fstream>
#include <sstream>

namespace tomelet {

// One search as it goes through its steps.
struct LibraryTextSearchModel::Run {
    std::string query;  // trimmed
    std::vector<Book> books;
    std::set<std::string> locallyAvailableBookIDs;
    std::stop_token stop;
    std::function<void()> done;
    // The offline search: the books to read, the next one, what was found.
    std::vector<Book> localBooks{};
    std::size_t next = 0;
    std::vector<Book> searchedBooks{};
    std::vector<LibraryTextMatch> matches{};

    bool cancelled() const { return stop.stop_requested(); }
    // The callback is moved into a local before it runs, so what it captured goes when this
    // returns and not with the last holder of the Run. An empty callback is skipped.
    void finish() {
        if (auto d = std::move(done)) d();
    }
};

namespace {

LibraryTextSearchModel::BackendSearch defaultSearch() {
    return [](const std::string& query, std::stop_token stop) {
        return APIClient::shared().searchLibrary(query, LibraryTextSearchModel::kBackendHitLimit, stop);
    };
}

// The manifest "current.json" of the book's folder, read and decoded, or none.
std::optional<BookDocumentManifest> readManifest(DoclingDocumentCache& cache, const std::string& bookId) {
    const auto file = cache.bookDirectory(bookId) / DoclingDocumentCache::kManifestFileName;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    try {
        const auto text = bytes.str();
        return json::decode<BookDocumentManifest>(std::string_view(text));
    } catch (const Error&) {
        // A manifest that doesn't decode counts as no stored copy, and the scan moves on to the
        // next book.
        return std::nullopt;
    }
}

} // namespace

LibraryTextSearchModel::LibraryTextSearchModel() : LibraryTextSearchModel(Dependencies{}) {}

// mainActor_ is bound from deps_, so deps_ has to stay declared before it in the class.
LibraryTextSearchModel::LibraryTextSearchModel(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      mainActor_(deps_.mainActor ? *deps_.mainActor : MainActor::shared()),
      self_(std::make_shared<LibraryTextSearchModel*>(this)) {
    if (!deps_.search) deps_.search = defaultSearch();
    if (!deps_.documentCache) deps_.documentCache = &TomeletContentRepository::shared().stores().documentCache;
}

// Once the pointer is null or expired, results still queued on the main actor return early, and
// their done callbacks don't run.
LibraryTextSearchModel::~LibraryTextSearchModel() {
    *self_ = nullptr;
    workers_.requestStop();
}

void LibraryTextSearchModel::search(const std::string& query, std::vector<Book> books,
                                    std::set<std::string> locallyAvailableBookIDs, std::stop_token stop,
                                    std::function<void()> done) {
    mainActor_.assertIsCurrent();
    auto run = std::make_shared<Run>(Run{text::trimmed(query), std::move(books), std::move(locallyAvailableBookIDs),
                                         std::move(stop), std::move(done)});
    // Counts user-visible characters, not bytes: "本棚" passes with two, while one letter with a
    // combining accent counts as one and sets idle.
    if (text::graphemeCount(run->query) < 2) {
        phase = Phase::idle();
        run->finish();
        return;
    }
    phase = Phase::searching();
    std::weak_ptr<LibraryTextSearchModel*> weak = self_;
    auto& actor = mainActor_;
    // The job owns a copy of the search function and shares the Run, so it needs nothing from the
    // model while it runs on the worker.
    workers_.submit([search = deps_.search, run, weak, &actor](std::stop_token threads) {
        // The backend call gets a single token, made from the caller's stop and the pool's own
        // stop.
        EitherStop either(run->stop, threads);
        try {
            auto response = search(run->query, either.token());
            actor.post([weak, run, response = std::move(response)]() mutable {
                if (auto self = weak.lock(); self && *self) (*self)->finishBackend(run, std::move(response));
            });
        } catch (...) {
            // Whatever the search threw is handed over as it is; telling cancellation, offline and
            // real failures apart is left to failBackend.
            actor.post([weak, run, error = currentError()] {
                if (auto self = weak.lock(); self && *self) (*self)->failBackend(run, error);
            });
        }
    });
}

void LibraryTextSearchModel::finishBackend(const std::shared_ptr<Run>& run, LibraryTextSearchResponse response) {
    if (run->cancelled()) return run->finish();
    // A mode other than lexical is presented as hybrid.
    const auto source = response.mode == LibraryTextSearchResponse::Mode::lexical
                            ? LibraryTextSearchSource::lexical(lexicalReason(response.queryEmbedding.status))
                            : LibraryTextSearchSource::hybrid();
    publish(run, Phase::finished({run->query, source, groupHits(response.hits, run->query, run->books)}));
}

void LibraryTextSearchModel::failBackend(const std::shared_ptr<Run>& run, const std::shared_ptr<const Error>& error) {
    // This has to come before the offline test, or a cancelled search could go on to scan the
    // local books. Nothing is published here, so the phase stays as it was.
    if (run->cancelled() || !error || isCancellation(*error)) return run->finish();
    if (isOfflineURLError(*error)) return searchOffline(run);
    publish(run, Phase::failed(userFacingMessage(*error, localized("本文を検索できませんでした。もう一度お試しください。"))));
}

void LibraryTextSearchModel::searchOffline(const std::shared_ptr<Run>& run) {
    // Walks the books in the order given, not the set's order, so the offline groups later come
    // out in that order too.
    for (const auto& book : run->books)
        if (run->locallyAvailableBookIDs.contains(book.id)) run->localBooks.push_back(book);
    searchNextBook(run);
}

// Runs once per local book and once more to publish: with three local books, the fourth call finds
// next equal to 3 and finishes.
void LibraryTextSearchModel::searchNextBook(const std::shared_ptr<Run>& run) {
    if (run->cancelled()) return run->finish();
    if (run->next >= run->localBooks.size()) {
        // Counts the books that were really read. If one of three local books has no readable
        // copy, the result says two.
        const auto searched = static_cast<std::int64_t>(run->searchedBooks.size());
        auto groups = groupMatches(run->matches, run->searchedBooks);
        return publish(run, Phase::finished({run->query, LibraryTextSearchSource::offline(searched), std::move(groups)}));
    }
    const Book book = run->localBooks[run->next++];
    std::weak_ptr<LibraryTextSearchModel*> weak = self_;
    auto& actor = mainActor_;
    workers_.submit([cache = deps_.documentCache, run, book, weak, &actor](std::stop_token threads) {
        // No value means the book couldn't be read; an empty vector means it was read and had no
        // match. Only the second counts as searched.
        std::optional<std::vector<LibraryTextMatch>> found;
        try {
            // Cancellation is checked here before the files are read; a scan that has begun isn't
            // broken off by this code.
            if (!threads.stop_requested() && !run->cancelled()) {
                if (auto manifest = readManifest(*cache, book.id)) {
                    if (auto data = cache->documentData(book.id, *manifest))
                        found = searchDocument(book.id, *data, run->query);
                }
            }
        } catch (const Error&) {
            // An unreadable copy is skipped like a missing one.
            found.reset();
        }
        actor.post([weak, run, book, found = std::move(found)]() mutable {
            auto self = weak.lock();
            if (!self || !*self) return;
            if (found) {
                // The Run's lists change only on the main actor, so they need no lock. A book
                // without a result skips this but still leads to the next step, otherwise done
                // would never run.
                run->searchedBooks.push_back(book);
                run->matches.insert(run->matches.end(), std::make_move_iterator(found->begin()),
                                    std::make_move_iterator(found->end()));
            }
            (*self)->searchNextBook(run);
        });
    });
}

void LibraryTextSearchModel::publish(const std::shared_ptr<Run>& run, Phase next) {
    // The phase is set before finish, so the done callback already sees the outcome.
    if (!run->cancelled()) phase = std::move(next);
    run->finish();
}

} // namespace tomelet
