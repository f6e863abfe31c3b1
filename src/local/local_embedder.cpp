#include "local/local_embedder.h"

#include "platform/core/text.h"

#include <cmath>

namespace tomelet {

namespace {

// The stored vectors were made with this start value (one digit short of the
// usual FNV-1a basis); changing it would make every stored vector incomparable.
constexpr std::uint64_t kHashStart = 1469598103934665603ULL;
constexpr std::uint64_t kHashPrime = 1099511628211ULL;

// The hash of the bytes of `count` characters from the `start`-th, the
// characters given by their boundaries in `text`: what hashing each
// character's bytes in turn gives.
std::uint64_t hashOf(std::string_view text, const std::vector<std::size_t>& boundaries, std::size_t start,
                     std::size_t count) {
    std::uint64_t h = kHashStart;
    for (std::size_t at = boundaries[start], end = boundaries[start + count]; at < end; ++at) {
        h ^= static_cast<unsigned char>(text[at]);
        h *= kHashPrime;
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
    // The characters (grapheme clusters) as boundaries into the text rather
    // than a string each: a long section's text made a string of every
    // character, which cost the index of a long book most of its build.
    const std::string clean = text::sanitizeUTF8(text::lowercased(text::nfkc(text)));
    const auto boundaries = text::graphemeBoundaries(clean);
    const std::size_t k = boundaries.size() - 1;
    const auto buckets = static_cast<std::uint64_t>(dimension_);
    for (std::size_t n = 1; n <= 3; ++n) {
        if (k < n) break;
        for (std::size_t i = 0; i + n <= k; ++i) {
            const std::uint64_t h = hashOf(clean, boundaries, i, n);
            v[h % buckets] += (h % 2 == 0) ? 1.0 : -1.0;
        }
    }
    return l2Normalized(std::move(v));
}

} // namespace tomelet
