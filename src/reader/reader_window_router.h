// The one router of a run: the latest open request for each book, read by the
// reader window of that book (when it builds its reader, and on every later
// change). Lives on the main actor for the whole run; never persisted, and
// an entry is only ever replaced, never removed.
#pragma once

#include "model/reader_page.h"
#include "platform/core/published.h"
#include "reader/reader_window_request.h"

#include <map>
#include <optional>
#include <string>

namespace tomelet {

class ReaderWindowRouter {
public:
    ReaderWindowRouter() = default;
    ReaderWindowRouter(const ReaderWindowRouter&) = delete;
    ReaderWindowRouter& operator=(const ReaderWindowRouter&) = delete;

    // Book identifier → latest request; its `changed` fires on every publish.
    Published<std::map<std::string, ReaderWindowRequest>> requestsByBookID;

    // The request stored for a book; reading leaves it in place.
    std::optional<ReaderWindowRequest> request(const std::string& bookId) const;

    // Stores a request with a new random id for the route's book, replacing
    // the earlier one, and returns it. Equal routes still give new ids, so an
    // open reader applies the second one too.
    ReaderWindowRequest publish(const ReaderRoute& route);
    ReaderWindowRequest publish(const std::string& bookId, std::optional<std::int64_t> pageNumber,
                                std::optional<std::string> query, SearchScope searchScope);
};

} // namespace tomelet
