// A sealed record changed and sealed again, as a faulty version or a hand
// could leave it: the seal no longer tells it from a sound one, so reading
// it must still stay inside its bytes.
#pragma once

#include "embeddings/binary_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace tomelet::testing {

// Calls `each(file, at)` with `sealed`'s body changed at each byte `at`
// three ways (its low bit, its high bit, all its bits) and sealed again.
template <class Each>
void forEachResealedChange(const std::string& sealed, Each each) {
    const std::string kind = sealed.substr(0, sealed.find('\n'));
    const auto body = binary::unseal(sealed, kind);
    ASSERT_TRUE(body);
    const std::string whole(*body);
    for (std::size_t at = 0; at < whole.size(); ++at)
        for (const unsigned char change : {0x01, 0x80, 0xFF}) {
            auto damaged = whole;
            damaged[at] = static_cast<char>(damaged[at] ^ change);
            each(binary::seal(kind, damaged), at);
        }
}

// Calls `each(file, size)` with `sealed`'s body cut to each shorter size
// and sealed again.
template <class Each>
void forEachResealedCut(const std::string& sealed, Each each) {
    const std::string kind = sealed.substr(0, sealed.find('\n'));
    const auto body = binary::unseal(sealed, kind);
    ASSERT_TRUE(body);
    for (std::size_t size = 0; size < body->size(); ++size) each(binary::seal(kind, body->substr(0, size)), size);
}

} // namespace tomelet::testing
