#include "local/local_embedder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tomelet {
namespace {

TEST(LocalEmbedderNGrams, CombiningMarksStayWithTheirLetter) {
    // q + combining dot below (NFKC does not compose it) is one character:
    // one 1-gram, no 2-gram.
    const std::vector<double> combined = LocalEmbedder().vector("q\xCC\xA3");
    int nonZero = 0;
    for (double x : combined) nonZero += x != 0;
    EXPECT_EQ(nonZero, 1);
}

TEST(LocalEmbedderNGrams, BucketParitySetsTheSign) {
    // With 256 buckets the bucket is the hash's low byte, so an n-gram adds
    // +1 exactly in even buckets; one-character texts show it directly.
    for (const char* text : {"a", "b", "c", "本", "棚", "x"}) {
        const std::vector<double> v = LocalEmbedder().vector(text);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] != 0) {
                EXPECT_EQ(v[i] > 0, i % 2 == 0) << text;
            }
        }
    }
}

} // namespace
} // namespace tomelet
