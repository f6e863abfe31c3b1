// The shelf's view of this computer: which books are kept here, the state of
// each book's copy, and how far each book was read.
#include "library/library_store.h"

namespace tomelet {

void LibraryStore::refreshLocallyAvailableBooks(Done done) {
    if (!done) done = [] {};
    // The walk sees the shelf as it was when it began; a later change of
    // the books counts at the next refresh.
    std::vector<std::string> ids;
    ids.reserve(books->size());
    for (const auto& book : books.get()) ids.push_back(book.id);
    const auto generation = accountGeneration_;
    await<std::set<std::string>>(
        [&content = content, ids = std::move(ids)](std::stop_token) {
            std::set<std::string> available;
            for (const auto& id : ids) {
                // Looking at the stored source PDF deletes one that isn't a PDF.
                if (!content.hasStoredSourcePDF(id)) continue;
                if (content.hasStoredPages(id)) available.insert(id);
            }
            return available;
        },
        [this, generation, done](std::set<std::string> available) {
            if (!isCurrent(generation)) {
                done();
                return;
            }
            locallyAvailableBookIDs = std::move(available);
            refreshReadingSummaries();
            done();
        },
        [done](std::shared_ptr<const Error>) { done(); });
}

BookDeviceState LibraryStore::deviceState(const Book& book) const {
    if (downloadingBookIDs->contains(book.id)) return BookDeviceState::downloading;
    if (locallyAvailableBookIDs->contains(book.id)) return BookDeviceState::onDevice;
    if (failedDownloadBookIDs->contains(book.id)) return BookDeviceState::failed;
    return BookDeviceState::notOnDevice;
}

void LibraryStore::refreshReadingSummaries() {
    std::map<std::string, BookReadingSummary> summaries;
    for (const auto& book : books.get())
        summaries.insert_or_assign(book.id, BookReadingSummary::make(book, readingPositions_.position(book.id)));
    // Views redraw on every assignment: an unchanged shelf assigns nothing.
    if (summaries != readingSummaries.get()) readingSummaries = std::move(summaries);
}

BookReadingSummary LibraryStore::readingSummary(const Book& book) const {
    auto it = readingSummaries->find(book.id);
    return it == readingSummaries->end() ? BookReadingSummary::empty() : it->second;
}

} // namespace tomelet
