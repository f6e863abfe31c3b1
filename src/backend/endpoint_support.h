// Small pieces every endpoint family of the backend client shares: paths with
// encoded identifiers, compact sorted JSON bodies and the conflict mapping.
#pragma once

#include "backend/backend_path.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"

#include <string>
#include <string_view>

namespace tomelet::endpoint {

// "/books/<encoded id>"
inline std::string bookPath(std::string_view bookId) { return "/books/" + encodePathSegment(bookId); }

// Compact JSON with sorted keys, as every request body is written.
inline std::string body(const json::Json& value) { return json::write(value); }

// Runs `f`, turning an HTTP 409 into TomeletError::documentConflict: the
// service refused a change made over a document that changed meanwhile.
template <class F>
decltype(auto) mappingConflict(F&& f) {
    try {
        return f();
    } catch (const TomeletError& e) {
        if (e.errorCase() == TomeletError::Case::http && e.number() == 409) throw TomeletError::documentConflict();
        throw;
    }
}

} // namespace tomelet::endpoint
