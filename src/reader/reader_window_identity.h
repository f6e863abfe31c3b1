// The value that names a reader window: one window per book identifier. Kept
// with the window in its JSON form {"bookId": "<identifier>"}.
#pragma once

#include "model/json_codec.h"

#include <cstddef>
#include <functional>
#include <string>

namespace tomelet {

struct ReaderWindowIdentity {
    std::string bookId;

    friend bool operator==(const ReaderWindowIdentity&, const ReaderWindowIdentity&) = default;

    // Fails (json::DecodingError) when "bookId" is missing or not a string;
    // other keys are ignored.
    static ReaderWindowIdentity fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet

template <>
struct std::hash<tomelet::ReaderWindowIdentity> {
    std::size_t operator()(const tomelet::ReaderWindowIdentity& v) const noexcept {
        return std::hash<std::string>()(v.bookId);
    }
};
