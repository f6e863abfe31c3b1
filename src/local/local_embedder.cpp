#include "local/local_embedder.h"

#include "platform/core/text.h"

#include <cmath>

namespace tomelet {

namespace {

// The stored vectors were made with this start value (one digit short of the
// usual FNV-1a basis); changing it would make every stored vector incomparable.
constexpr std::uint64_t kHashStart = 1469598103934665603ULL;
constexpr std::uint64_t kHashPrime = 1099511628211ULL;

std::uint64_t hashOf(const std::vector<std::string>& characters, std::size_t start, std::size_t count) {
    std::uint64_t h = kHashStart;
    for (std::size_t i = start; i < start + count; ++i) {
        for (unsigned char byte : characters[i]) {
            h ^= byte;
            h *= kHashPrime;
        }
    }
    return h;
}

} // namespace

std::vector<double> l2Normalized(std::vector<double> vector) {
    double sum = 0;
    for (double v : vector) sum += v * v;
    const double length = std::sqrt(sum);
    if (length > 0) {
        for (double& v : vector) v /= length;
    }
    return vector;
}

std::vector<double> LocalEmbedder::vector(std::string_view text) const {
    std::vector<double> v(static_cast<std::size_t>(dimension_), 0.0);
    const auto characters = text::graphemes(text::lowercased(text::nfkc(text)));
    const std::size_t k = characters.size();
    const auto buckets = static_cast<std::uint64_t>(dimension_);
    for (std::size_t n = 1; n <= 3; ++n) {
        if (k < n) break;
        for (std::size_t i = 0; i + n <= k; ++i) {
            const std::uint64_t h = hashOf(characters, i, n);
            v[h % buckets] += (h % 2 == 0) ? 1.0 : -1.0;
        }
    }
    return l2Normalized(std::move(v));
}

} // namespace tomelet
