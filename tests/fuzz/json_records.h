// Strict decoding of record families from one input: the text is parsed once
// and every listed record type is read from it, each on its own, both as a
// single record and as a list.
#pragma once

#include "fuzz_target.h"
#include "model/json_codec.h"

#include <vector>

namespace tomelet::fuzz {

template <typename... Records>
void decodeRecords(const std::uint8_t* data, std::size_t size) {
    json::Json value;
    try {
        value = json::parse(bytes(data, size));
    } catch (const tomelet::Error&) {
        return;
    }
    (acceptTypedErrors([&] { json::decode<Records>(value); }), ...);
    (acceptTypedErrors([&] { json::decode<std::vector<Records>>(value); }), ...);
}

} // namespace tomelet::fuzz
