/*
 * Looks up and replaces requests in one published map keyed by book identifier. The route overload
 * only unpacks its fields for the other one, which stores the new request and returns the same
 * value.
 */
#include "reader/reader_window_router.h"

#include <utility>

namespace tomelet {

std::optional<ReaderWindowRequest> ReaderWindowRouter::request(const std::string& bookId) const {
    auto it = requestsByBookID->find(bookId);
    if (it == requestsByBookID->end()) return std::nullopt;
    return it->second;
}

ReaderWindowRequest ReaderWindowRouter::publish(const ReaderRoute& route) {
    return publish(route.book.id, route.pageNumber, route.query, route.searchScope);
}

ReaderWindowRequest ReaderWindowRouter::publish(const std::string& bookId, std::optional<std::int64_t> pageNumber,
                                                std::optional<std::string> query, SearchScope searchScope) {
    ReaderWindowRequest request = ReaderWindowRequest::make(pageNumber, std::move(query), searchScope);
    // The change is made in a copy and assigned as a whole, so observers find the new request
    // already in the map.
    auto requests = *requestsByBookID;
    requests[bookId] = request;
    requestsByBookID = std::move(requests);
    return request;
}

} // namespace tomelet
