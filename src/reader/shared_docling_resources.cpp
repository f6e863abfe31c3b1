/*
 * Forwards each call to one process-wide SharedBuilds, which does the waiting, the keeping and the
 * locking.
 */
#include "reader/shared_docling_resources.h"

#include "reader/native_reader_store.h"
#include "reader/shared_builds.h"

namespace tomelet {

namespace {

SharedBuilds<ReaderDoclingResources>& builds() {
    static SharedBuilds<ReaderDoclingResources> instance;
    return instance;
}

} // namespace

std::shared_ptr<const ReaderDoclingResources> SharedDoclingResources::get(
    const std::string& key, const std::function<ReaderDoclingResources()>& build) {
    return builds().get(key, build);
}

std::shared_ptr<const ReaderDoclingResources> SharedDoclingResources::find(const std::string& key) {
    return builds().find(key);
}

// Keys start with the book's id and a newline; the newline in the prefix keeps book "12" from
// matching a key of book "123".
bool SharedDoclingResources::holdsBook(const std::string& bookId) { return builds().holdsAny(bookId + '\n'); }

void SharedDoclingResources::forgetLast() { builds().forgetLast(); }

} // namespace tomelet
