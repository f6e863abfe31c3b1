// The shelf: the book list (the stored copy first, then the backend's), the
// marks that say when the library was shown, and the sample books.
#include "library/library_store.h"

#include "platform/core/environment.h"
#include "platform/core/localization.h"
#include "platform/log/performance_trace.h"

#include <algorithm>

namespace tomelet {

namespace {

// The language of the locale the environment names ("ja_JP.UTF-8" → "ja");
// nothing for "C", "POSIX" or no locale at all.
std::optional<std::string> localeLanguageCode(const Environment& env) {
    // The first variable that is set and not empty decides; later ones aren't consulted, even if
    // it names no language.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env.get(name);
        if (!value || value->empty()) continue;
        // LANGUAGE may hold a list: "de:fr" gives "de". Without a colon, find returns npos and
        // substr keeps the whole value.
        std::string entry = value->substr(0, value->find(':'));
        auto end = entry.find_first_of("_.@-");
        std::string language = entry.substr(0, end);
        // "C.UTF-8" has been cut to "C" by now, so it ends here too.
        if (language.empty() || language == "C" || language == "POSIX") return std::nullopt;
        // The character is taken as unsigned because std::tolower is undefined for negative values
        // other than EOF.
        std::transform(language.begin(), language.end(), language.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return language;
    }
    return std::nullopt;
}

// Splits on "installed" alone: with false, a sample of whatever other status is kept, in its
// former order.
std::vector<LibrarySample> withStatus(const std::vector<LibrarySample>& samples, bool installed) {
    std::vector<LibrarySample> kept;
    for (const auto& sample : samples)
        if ((sample.status == "installed") == installed) kept.push_back(sample);
    return kept;
}

} // namespace

// Loads can overlap, so they are counted. Each beginLoad needs one endLoad: with two running, the
// first to end leaves the count at 1 and isLoading true.
void LibraryStore::beginLoad() {
    ++runningLoads_;
    isLoading = true;
}

// A load of an earlier session that ends late leaves the flag to the loads
// still running.
void LibraryStore::endLoad() {
    // The floor of 0 matters: from -1, two new loads would count as 1, and the flag would drop
    // when the first of them ended.
    runningLoads_ = std::max(0, runningLoads_ - 1);
    isLoading = runningLoads_ > 0;
}

// Fills an empty shelf from the stored copy, then hands over to fetchBooks for the backend's list.
// The load begun here is ended on whichever path finishes it, and the generation is compared after
// every wait.
void LibraryStore::loadBooks(Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    beginLoad();
    // With books already on show, the stored copy has nothing to add and is skipped.
    if (!books->empty()) {
        fetchBooks(generation, done);
        return;
    }
    await<std::optional<std::vector<Book>>>(
        [&content = content](std::stop_token) { return content.cachedBooks(); },
        [this, generation, done](std::optional<std::vector<Book>> stored) {
            if (!isCurrent(generation)) {
                endLoad();
                done();
                return;
            }
            // The shelf is checked again because another load may have filled it during the wait;
            // the stored list mustn't replace that one.
            if (!stored || !books->empty()) {
                fetchBooks(generation, done);
                return;
            }
            books = std::move(*stored);
            // The marks for books on this computer are refreshed before the shelf is reported as
            // shown, and the backend is asked after both.
            runStep(deps_.hooks.refreshLocallyAvailableBooks, [this, generation, done] {
                if (!isCurrent(generation)) {
                    endLoad();
                    done();
                    return;
                }
                reportLibraryShown("cache");
                fetchBooks(generation, done);
            });
        },
        [this, generation, done](std::shared_ptr<const Error>) {
            // cachedBooks doesn't fail; should it, the backend's list follows.
            if (!isCurrent(generation)) {
                endLoad();
                done();
                return;
            }
            fetchBooks(generation, done);
        });
}

// Expects the caller to have called beginLoad and takes over the duty to call endLoad. The steps
// run one after the other: books, local copies, collections, samples.
void LibraryStore::fetchBooks(std::int64_t generation, Done done) {
    auto span = PerformanceTrace::begin("BooksFetch");
    // Drops everything an earlier session's load would still do.
    auto stale = [this, generation, done] {
        if (isCurrent(generation)) return false;
        endLoad();
        done();
        return true;
    };
    await<std::pair<std::vector<Book>, bool>>(
        [&content = content](std::stop_token stop) { return content.fetchBooks(stop); },
        [this, stale, span, done](std::pair<std::vector<Book>, bool> fetched) {
            if (stale()) return;
            const bool offline = fetched.second;
            books = std::move(fetched.first);
            isShowingOfflineLibrary = offline;
            // Counts the store's list, as the fetched one has just been moved from.
            PerformanceTrace::end(span, "count=" + std::to_string(books->size()));
            runStep(deps_.hooks.refreshLocallyAvailableBooks, [this, stale, offline, done] {
                if (stale()) return;
                reportLibraryShown(offline ? "offline-cache" : "network");
                runStep(deps_.hooks.loadCollections, [this, stale, offline, done] {
                    if (stale()) return;
                    // Offline, the load ends here: the samples aren't requested, and the book
                    // under review stays as it is.
                    if (offline) {
                        endLoad();
                        done();
                        return;
                    }
                    refreshLibrarySamples([this, stale, done] {
                        if (stale()) return;
                        // The review holds a book from before this load. It is replaced by the one
                        // with the same identifier in the new list, or cleared if that is gone.
                        if (processingReviewBook.get()) {
                            const auto id = processingReviewBook.get()->id;
                            auto found = std::find_if(books->begin(), books->end(),
                                                      [&](const Book& book) { return book.id == id; });
                            processingReviewBook = found == books->end() ? std::nullopt : std::optional<Book>(*found);
                        }
                        endLoad();
                        done();
                    });
                });
            });
        },
        [this, stale, done](std::shared_ptr<const Error> error) {
            if (stale()) return;
            // The shelf keeps what it had, such as the stored copy shown earlier.
            showError(*error);
            endLoad();
            done();
        });
}

void LibraryStore::reportLibraryShown(const std::string& source) {
    const auto detail = "source=" + source + " count=" + std::to_string(books->size());
    // The first report is "LibraryShown" and later ones "LibraryRefreshed". A start with a stored
    // copy of 3 books marks "source=cache count=3" as shown, and the network list after it as
    // refreshed.
    PerformanceTrace::markSinceLaunch(reportedLibraryShown ? "LibraryRefreshed" : "LibraryShown", detail);
    reportedLibraryShown = true;
}

// An error empties the sample list instead of keeping the former one, so no sample is offered from
// it; the user gets no message.
void LibraryStore::refreshLibrarySamples(Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    await<std::vector<LibrarySample>>(
        [&api = api](std::stop_token stop) {
            return api.requestJSON<std::vector<LibrarySample>>("/samples", "GET", std::nullopt, stop);
        },
        [this, generation, done](std::vector<LibrarySample> samples) {
            if (isCurrent(generation)) librarySamples = std::move(samples);
            done();
        },
        [this, generation, done](std::shared_ptr<const Error>) {
            if (isCurrent(generation)) librarySamples.set({});
            done();
        });
}

std::optional<LibrarySample> LibraryStore::preferredSample(const std::vector<LibrarySample>& samples,
                                                           const std::optional<std::string>& language) {
    if (samples.empty()) return std::nullopt;
    // No known language counts as "en". If no sample has the wanted language, the first one is
    // taken: "fr" with samples ja, en gives ja.
    const std::string code = language.value_or("en");
    auto match = std::find_if(samples.begin(), samples.end(),
                              [&](const LibrarySample& sample) { return sample.language == code; });
    return match != samples.end() ? *match : samples.front();
}

std::optional<LibrarySample> LibraryStore::preferredSample(const std::vector<LibrarySample>& samples) const {
    // A supplied localeLanguage takes the place of the environment lookup altogether.
    auto language = deps_.localeLanguage ? deps_.localeLanguage() : localeLanguageCode(Environment::process());
    return preferredSample(samples, language);
}

// Offers a sample for an empty shelf alone, chosen among those not installed.
std::optional<LibrarySample> LibraryStore::suggestedSample() const {
    if (!books->empty()) return std::nullopt;
    return preferredSample(withStatus(librarySamples.get(), false));
}

// Gives the sample as long as the shelf holds exactly one book and that is the sample's own; a
// second book ends it. The first installed sample in the list is the one examined.
std::optional<LibrarySample> LibraryStore::onboardingSample() const {
    if (onboardingDismissed.get()) return std::nullopt;
    auto installed = std::find_if(librarySamples->begin(), librarySamples->end(),
                                  [](const LibrarySample& sample) { return sample.status == "installed"; });
    if (installed == librarySamples->end() || !installed->bookId) return std::nullopt;
    // The size is tested first, so front is reached with one book present.
    if (books->size() != 1 || books->front().id != *installed->bookId) return std::nullopt;
    return *installed;
}

void LibraryStore::installFirstSampleIfNeeded(Done done) {
    if (!done) done = [] {};
    if (!books->empty() || didAttemptSampleInstall) {
        done();
        return;
    }
    // Set before the request goes out, so a repeated call neither starts a second install nor
    // retries a failed one.
    didAttemptSampleInstall = true;
    std::vector<LibrarySample> available;
    // Stricter than suggestedSample: the status must be exactly "available".
    for (const auto& sample : librarySamples.get())
        if (sample.status == "available") available.push_back(sample);
    auto sample = preferredSample(available);
    if (!sample) {
        done();
        return;
    }
    installSample(*sample, done);
}

void LibraryStore::installSample(const LibrarySample& sample, Done done) {
    if (!done) done = [] {};
    if (isInstallingSample.get()) {
        done();
        return;
    }
    // Held until the reload that follows the install has ended, so another install can't start
    // before then. An error releases it directly.
    isInstallingSample = true;
    const auto generation = accountGeneration_;
    await<LibrarySample>(
        [&api = api, key = sample.key](std::stop_token stop) { return api.installSample(key, stop); },
        [this, generation, title = sample.title, done](LibrarySample) {
            // A reset cleared the flag already; a new session may hold it now.
            if (!isCurrent(generation)) {
                done();
                return;
            }
            statusMessage = localized("見本を入れました: ") + title;
            loadBooks([this, generation, done] {
                if (isCurrent(generation)) isInstallingSample = false;
                done();
            });
        },
        [this, generation, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation)) {
                showError(*error);
                isInstallingSample = false;
            }
            done();
        });
}

} // namespace tomelet
