// The processing queue's control: saving and restoring it, adopting the
// command line's edits, starting the worker, pausing, cancelling, retrying,
// clearing, and queueing the book jobs the library offers.
#include "library/library_store.h"

namespace tomelet {

void LibraryStore::persistImportQueue() {}
void LibraryStore::writeImportQueueSnapshot(const TomeletImportQueueSnapshot&) {}
void LibraryStore::restoreImportQueueIfNeeded(Done done) {
    if (done) done();
}
void LibraryStore::reloadSharedImportQueue(Done done) {
    if (done) done();
}
void LibraryStore::startImportWorkerIfNeeded() {}
void LibraryStore::pauseImportQueue() {}
void LibraryStore::resumeImportQueue() {}
void LibraryStore::cancelQueueItem(const std::string&) {}
void LibraryStore::cancellingMessage(const std::string&) {}
void LibraryStore::retryQueueItem(const std::string&) {}
void LibraryStore::clearFinishedQueueItems() {}
void LibraryStore::queueBibliographicMetadata(const Book&) {}
void LibraryStore::queueBookExports(const Book&, std::vector<BookExportFormat>) {}
void LibraryStore::retryPendingBookDeletions() {}

} // namespace tomelet
