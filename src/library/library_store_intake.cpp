// PDF intake: files the user picked or dropped, and the command line's
// hand-offs.
#include "library/library_store.h"

namespace tomelet {

void LibraryStore::importPDFs(const std::vector<std::filesystem::path>&) {}
void LibraryStore::enqueuePDFImport(std::vector<std::filesystem::path>, Done done) {
    if (done) done();
}
void LibraryStore::startImportHandoffMonitorIfNeeded() {}
void LibraryStore::monitorImportHandoffs(std::stop_token) {}
void LibraryStore::acceptImportHandoff(const std::filesystem::path&, const std::string&, Done done) {
    if (done) done();
}

} // namespace tomelet
