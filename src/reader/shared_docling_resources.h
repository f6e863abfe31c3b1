// The resources built from one stored document, shared by every reader store
// of the same book in the process: two windows of one book wait for one
// build, and a book opened again soon after reads the last build instead of
// parsing its document again. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tomelet {

struct ReaderDoclingResources;

class SharedDoclingResources {
public:
    // The resources for `key` (the book, its stored document's digest and the
    // stored pages they were built with): one a store of the book holds or
    // the last one built, else `build`'s, run here while later callers for
    // the same key wait for it. A build that throws hands its error to the
    // callers waiting for it and is not kept.
    static std::shared_ptr<const ReaderDoclingResources> get(const std::string& key,
                                                             const std::function<ReaderDoclingResources()>& build);
    // The resources for `key` when a store holds them or they were the last
    // built; never builds.
    static std::shared_ptr<const ReaderDoclingResources> find(const std::string& key);
    // Whether resources of the book (`bookId`, any digest and pages) are
    // held, were the last built or are being built.
    static bool holdsBook(const std::string& bookId);
    // Lets the last build go, as a new process would start.
    static void forgetLast();
};

} // namespace tomelet
