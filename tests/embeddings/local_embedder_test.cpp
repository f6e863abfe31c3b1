/*
 * Pins the local embedder's exact output: which of the 256 buckets a short text fills and with
 * what sign, that case and full-width forms give the same vector, and that a text's vector has
 * unit length unless the text is empty.
 */
#include "local/local_embedder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tomelet {
namespace {

TEST(LocalEmbedder, HashesCharacterNGramsIntoFixedBuckets) {
    const LocalEmbedder embedder;
    EXPECT_EQ(embedder.modelName(), "local-hashed-character-ngram-v1");
    const auto abc = embedder.vector("abc");
    ASSERT_EQ(abc.size(), 256u);
    // Six buckets hold equal weights of either sign, so scaling to unit length makes each
    // 1/sqrt(6), about 0.408.
    const double unit = 1 / std::sqrt(6.0);
    for (std::size_t i = 0; i < abc.size(); ++i) {
        double expected = 0;
        if (i == 6 || i == 144 || i == 160 || i == 236) expected = unit;
        if (i == 83 || i == 253) expected = -unit;
        EXPECT_NEAR(abc[i], expected, 1e-12) << i;
    }
    const auto a = embedder.vector("a");
    EXPECT_DOUBLE_EQ(a[6], 1.0);
    EXPECT_EQ(embedder.vector("A"), a);
    EXPECT_EQ(embedder.vector("\xEF\xBC\xA1"), a);  // full-width A
}

TEST(LocalEmbedder, TheEmptyTextGivesZerosAndOthersUnitLength) {
    const LocalEmbedder embedder;
    EXPECT_EQ(embedder.vector(""), std::vector<double>(256, 0.0));
    double sum = 0;
    for (double v : embedder.vector("縦書きの本を読む")) sum += v * v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

} // namespace
} // namespace tomelet
