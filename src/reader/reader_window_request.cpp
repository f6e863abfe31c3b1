/*
 * Builds a request around a fresh UUID, so two calls with equal arguments give requests that
 * compare unequal.
 */
#include "reader/reader_window_request.h"

#include "platform/core/uuid.h"

#include <utility>

namespace tomelet {

ReaderWindowRequest ReaderWindowRequest::make(std::optional<std::int64_t> pageNumber, std::optional<std::string> query,
                                              SearchScope searchScope) {
    return {makeUUID(), pageNumber, std::move(query), searchScope};
}

} // namespace tomelet
