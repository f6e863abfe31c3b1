/*
 * Checks the numeric kernels of the encoder against slower computations written out in double
 * precision or worked by hand. Attention is compared with a direct loop over random inputs, for
 * several head sizes, masks and memory layouts. The activation and the normalisations use small
 * matrices whose results follow from their formulas. The kernels run on a pool of threads, while
 * the reference values are computed on the calling thread.
 */
#include "embed-sidecar/encoder/tensor_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tomelet {
namespace {

// Masked multi-head attention written plainly, in double precision.
std::vector<double> naiveAttention(const AttentionInputs& in) {
    const std::size_t width = in.heads * in.headDim;
    std::vector<double> out(in.batch * in.queriesPerRow * width, 0.0);
    for (std::size_t b = 0; b < in.batch; ++b) {
        for (std::size_t i = 0; i < in.queriesPerRow; ++i) {
            for (std::size_t h = 0; h < in.heads; ++h) {
                // Strides count floats between neighbouring positions, and the heads lie side by
                // side within a position, headDim values each.
                const float* q = in.queries + (b * in.queriesPerRow + i) * in.queryStride + h * in.headDim;
                std::vector<double> scores;
                std::vector<std::size_t> keys;
                for (std::size_t j = 0; j < in.sequence; ++j) {
                    // Masked keys are left out before the softmax, so they take no share of the
                    // weights. Their indices are recorded because scores then no longer line up
                    // with positions.
                    if ((*in.mask)[b * in.sequence + j] == 0) continue;
                    const float* k = in.keys + (b * in.sequence + j) * in.keyStride + h * in.headDim;
                    double s = 0;
                    for (std::size_t t = 0; t < in.headDim; ++t) s += double(q[t]) * k[t];
                    scores.push_back(s / std::sqrt(double(in.headDim)));
                    keys.push_back(j);
                }
                // Subtracting the largest score makes the largest exponential exactly 1, which
                // prevents overflow. The common factor cancels in the division by sum.
                double maxScore = -INFINITY, sum = 0;
                for (double s : scores) maxScore = std::max(maxScore, s);
                for (double& s : scores) sum += (s = std::exp(s - maxScore));
                for (std::size_t n = 0; n < keys.size(); ++n) {
                    const float* v = in.values + (b * in.sequence + keys[n]) * in.valueStride + h * in.headDim;
                    for (std::size_t t = 0; t < in.headDim; ++t) {
                        out[(b * in.queriesPerRow + i) * width + h * in.headDim + t] += scores[n] / sum * v[t];
                    }
                }
            }
        }
    }
    return out;
}

TEST(TensorOpsTest, AttentionMatchesAPlainComputationForEveryHeadSize) {
    ComputePool pool(3);
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    for (std::size_t headDim : {64u, 16u, 12u, 5u}) {
        // With 19 every position asks a query; with 1 only the first position of each row does.
        for (std::size_t queriesPerRow : {19u, 1u}) {
            const std::size_t batch = 3, sequence = 19, heads = 2, width = heads * headDim;
            // Queries, keys and values are interleaved: each position holds width floats of each
            // in turn, which is why neighbouring keys lie 3 * width apart.
            std::vector<float> qkv(batch * sequence * 3 * width);
            for (float& v : qkv) v = normal(rng);
            std::vector<std::int64_t> mask(batch * sequence, 1);
            for (std::size_t j = 7; j < sequence; ++j) mask[j] = 0;              // row 0: 7 real keys
            // Positions 0, 3 and so on up to 18 are hidden, leaving 12 keys with gaps between
            // them. Row 2 keeps all its keys.
            for (std::size_t j = 0; j < sequence; j += 3) mask[sequence + j] = 0;  // row 1: holes
            AttentionInputs in;
            in.batch = batch;
            in.sequence = sequence;
            in.queriesPerRow = queriesPerRow;
            in.heads = heads;
            in.headDim = headDim;
            in.queries = qkv.data();
            // A single query per row must step over the whole row to reach the next one. With a
            // head size of 5, width is 10 and the stride is 19 × 30 = 570 floats instead of 30.
            in.queryStride = queriesPerRow == 1 ? sequence * 3 * width : 3 * width;
            in.keys = qkv.data() + width;
            in.keyStride = 3 * width;
            in.values = qkv.data() + 2 * width;
            in.valueStride = 3 * width;
            in.mask = &mask;
            Matrix out;
            attention(in, out, pool);
            const auto expected = naiveAttention(in);
            ASSERT_EQ(out.rows() * out.cols(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_NEAR(out.data()[i], expected[i], 1e-5) << "head size " << headDim << " element " << i;
            }
        }
    }
}

TEST(TensorOpsTest, GeluLayerNormAndNormalisation) {
    ComputePool pool(2);
    Matrix m(2, 21);
    std::vector<float> bias(21, 0.5f);
    for (std::size_t i = 0; i < 42; ++i) m.data()[i] = float(i) / 4.0f - 6.0f;
    biasGelu(m, bias.data(), pool);
    for (std::size_t i = 0; i < 42; ++i) {
        // The kernel adds the bias of 0.5 before the activation, so the input i / 4 - 6 becomes i
        // / 4 - 5.5 here. The expected value is the exact erf form of GELU, and the tolerance
        // grows with x once it passes 1.
        const double x = double(i) / 4.0 - 5.5;
        EXPECT_NEAR(m.data()[i], 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))), 1e-6 * std::max(1.0, std::fabs(x)));
    }
    Matrix rows(1, 4), residual(1, 4);
    const float values[] = {1, 2, 3, 6}, gain[] = {1, 1, 2, 1}, shift[] = {0, 0, 0, 1}, zero[] = {0, 0, 0, 0};
    std::copy(values, values + 4, rows.data());
    std::fill(residual.data(), residual.data() + 4, 1.0f);
    // The residual of ones is added first, and the epsilon of 0 keeps the variance exact.
    biasResidualLayerNorm(rows, zero, residual, gain, shift, 0.0f, pool);
    // (2, 3, 4, 7): mean 4, variance 3.5
    const double sd = std::sqrt(3.5);
    // The deviations are -2, -1, 0 and 3, with squares summing to 14, or 3.5 on average. The gain
    // of 2 falls on the zero deviation and the shift of 1 is added to the last value after
    // scaling.
    EXPECT_NEAR(rows.data()[0], -2 / sd, 1e-6);
    EXPECT_NEAR(rows.data()[2], 0.0, 1e-6);
    EXPECT_NEAR(rows.data()[3], 3 / sd + 1, 1e-6);
    Matrix zeros(1, 3);
    std::fill(zeros.data(), zeros.data() + 3, 0.0f);
    // A row of zeros has no direction; it must come back as zeros and not as the NaN that dividing
    // by its length would give.
    l2NormalizeRows(zeros, 1e-12f);
    EXPECT_EQ(zeros.data()[0], 0.0f);
}

} // namespace
} // namespace tomelet
