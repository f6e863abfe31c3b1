// What a reader window is asked to show: a page, a text to search for and
// the regions the search covers. Every request carries a new random id, so
// a window tells a new request from the one it already applied.
#pragma once

#include "model/reader_page.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

struct ReaderWindowRequest {
    std::string id;
    // 1-based logical page; without one an open reader ignores the request.
    std::optional<std::int64_t> pageNumber;
    std::optional<std::string> query;
    SearchScope searchScope = SearchScope::all;

    friend bool operator==(const ReaderWindowRequest&, const ReaderWindowRequest&) = default;

    // A request with a new random id.
    static ReaderWindowRequest make(std::optional<std::int64_t> pageNumber, std::optional<std::string> query,
                                    SearchScope searchScope);
};

} // namespace tomelet
