// The processing-queue worker and the import job it runs.
#include "library/library_store.h"

namespace tomelet {

void LibraryStore::runImportQueueWorker(std::stop_token) {}
void LibraryStore::endImportQueueWorker(std::stop_token, bool) {}
void LibraryStore::enqueueBookExports(const Book&, const std::set<BookExportFormat>&, bool) {}
void LibraryStore::runImportJob(const ImportQueueItem&, std::stop_token, std::function<void(bool)> done) {
    if (done) done(false);
}
void LibraryStore::applyImportProgress(std::int64_t, std::int64_t, const std::string&, const std::string&) {}
void LibraryStore::finishImportedQueueItem(ImportQueueItem&, const ProcessingOutcome&) {}
void LibraryStore::importReturned(const std::shared_ptr<ImportJob>&, ProcessingOutcome) {}
void LibraryStore::recordImportedBook(const std::shared_ptr<ImportJob>&, ProcessingOutcome) {}
void LibraryStore::endImportJob(const std::shared_ptr<ImportJob>&, const Error&) {}
void LibraryStore::finishStoppedImport(const std::shared_ptr<ImportJob>&) {}
void LibraryStore::failCleanup(const std::shared_ptr<ImportJob>&, const Error&, const std::string&) {}
bool LibraryStore::updateQueueItem(const std::string&, const std::function<void(ImportQueueItem&)>&) { return false; }
void LibraryStore::logQueueEvent(TomeletLogLevel, std::string, std::string, std::optional<std::string>,
                                 std::optional<std::string>, LogMetadata) {}
void LibraryStore::logQueueFailure(const Error&, std::string, std::string, std::optional<std::string>,
                                   std::optional<std::string>, LogMetadata) {}

} // namespace tomelet
