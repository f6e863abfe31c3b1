/*
 * Carries out the encoder's arithmetic on row-major float matrices. Matrix products go to BLAS;
 * the other row loops and attention go through a table of kernels, compiled for two instruction
 * levels and picked once per process. The public functions size the output, cut the work into
 * slices that write disjoint memory, and call the table from the pool's threads. Apart from
 * `linear`, which resizes its output, and `attention`, they work in place.
 */
#include "embed-sidecar/encoder/tensor_ops.h"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Hot loops are compiled twice, for the x86-64-v3 level (AVX2 with FMA) and
// for the baseline; the copy is chosen by the processor's features on first
// use. The choice is made at run time rather than by the loader (an ifunc
// resolver) because a resolver runs before any runtime is set up: under
// ThreadSanitizer an instrumented resolver crashes the program before main.

namespace tomelet {

namespace {

// Eight floats as one compiler vector; where the target has no 32-byte registers the compiler
// splits each operation into narrower ones.
typedef float v8 __attribute__((vector_size(32)));

// Copying through memcpy lets `p` have any alignment. The helpers are forced inline so that each
// kernel copy compiles them for its own instruction level.
inline __attribute__((always_inline)) v8 load8(const float* p) {
    v8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline __attribute__((always_inline)) void store8(float* p, v8 v) { std::memcpy(p, &v, sizeof v); }

// Folds the upper four lanes onto the lower four, then adds the four sums in pairs.
inline __attribute__((always_inline)) float sum8(v8 v) {
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// exp(x) for x ≤ 0 or moderate x: range reduction to [-ln2/2, ln2/2] and a
// degree-6 polynomial (relative error near one unit in the last place).
// Branch-free so the loops around it vectorise.
inline __attribute__((always_inline)) float expApprox(float x) {
    // The clamp keeps the exponent built below in the normal range: -87 gives n = -126 and a
    // biased exponent of 1, 88 gives n = 127 and 254. Without it the shifted integer would no
    // longer encode a power of two.
    x = x < -87.0f ? -87.0f : x;
    x = x > 88.0f ? 88.0f : x;
    // Round to nearest by adding and removing 1.5 · 2^23.
    const float n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    // ln 2 is subtracted in two parts. The first has few significant bits, so its product with the
    // small integer n is exact and r keeps its low bits; the second adds back the difference.
    float r = x - n * 0.693359375f;
    r = r + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float y = p * r * r + r + 1.0f;
    // Puts n + 127 in the exponent field, which makes the bit pattern of 2^n: n = 3 gives 130 <<
    // 23, read as 8.0f.
    const std::int32_t e = (static_cast<std::int32_t>(n) + 127) << 23;
    return y * std::bit_cast<float>(e);
}

// GELU with the error function; erf from a rational approximation whose
// absolute error is below 1.5e-7.
inline __attribute__((always_inline)) float geluApprox(float x) {
    // The approximation holds for non-negative arguments only, so erf is computed for |x|/√2 and
    // takes the sign of x afterwards, erf being odd.
    const float z = std::fabs(x) * 0.70710678118654752f;
    const float t = 1.0f / (1.0f + 0.3275911f * z);
    float poly = 1.061405429f;
    poly = poly * t - 1.453152027f;
    poly = poly * t + 1.421413741f;
    poly = poly * t - 0.284496736f;
    poly = poly * t + 0.254829592f;
    const float erfAbs = 1.0f - poly * t * expApprox(-z * z);
    const float erf = std::copysign(erfAbs, x);
    return 0.5f * x * (1.0f + erf);
}


// Queries attended together: keys and values are read once per block.
constexpr std::size_t kQueryBlock = 4;

#if defined(__x86_64__)
namespace kernels_v3 {
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx,avx2,fma,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
#endif
#include "embed-sidecar/encoder/tensor_kernels.inc"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
} // namespace kernels_v3
#endif

namespace kernels_base {
#include "embed-sidecar/encoder/tensor_kernels.inc"
} // namespace kernels_base

// The types come from the baseline copy; the other copy includes the same source, so its
// signatures match.
struct Kernels {
    decltype(&kernels_base::biasGeluRows) biasGeluRows;
    decltype(&kernels_base::normalizeRow) normalizeRow;
    decltype(&kernels_base::addBiasResidual) addBiasResidual;
    decltype(&kernels_base::addRow) addRow;
    decltype(&kernels_base::attendBlock) attendBlock;
    decltype(&kernels_base::attendHead) attendHead;
};

// Fills the table by position, so the names must stay in the order of the fields of `Kernels`.
#define TOMELET_KERNELS(ns) \
    Kernels { ns::biasGeluRows, ns::normalizeRow, ns::addBiasResidual, ns::addRow, ns::attendBlock, ns::attendHead }

bool processorHasV3() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#if defined(__clang__)
    // Under Clang the faster copy is compiled with just the features tested above, so no others
    // need checking.
    return v3;
#else
    // Under GCC the whole x86-64-v3 level is enabled, and the compiler may also emit these three;
    // a processor without them must take the baseline.
    return v3 && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("movbe") && __builtin_cpu_supports("lzcnt");
#endif
#else
    return false;
#endif
}

// Chosen once, on the first call (thread-safe static initialisation).
const Kernels& kernels() {
    static const Kernels chosen = [] {
#if defined(__x86_64__)
        if (processorHasV3()) return TOMELET_KERNELS(kernels_v3);
#endif
        return TOMELET_KERNELS(kernels_base);
    }();
    return chosen;
}

#undef TOMELET_KERNELS

} // namespace

// Consecutive rows are the case where the stride equals the number of input features.
void linear(const Matrix& x, const float* w, std::size_t outFeatures, Matrix& out) {
    linearStrided(x.data(), x.rows(), x.cols(), x.cols(), w, outFeatures, out);
}

void linearStrided(const float* x, std::size_t rows, std::size_t inFeatures, std::size_t rowStride,
                   const float* w, std::size_t outFeatures, Matrix& out) {
    // The resize may free the old block, so `x` must not point into `out`.
    out.resize(rows, outFeatures);
    if (rows == 0 || outFeatures == 0) return;
    // `w` is stored as outFeatures × inFeatures and multiplied transposed. A row stride above
    // inFeatures skips whole rows: 1536 on a 768-column matrix takes every second row. With a beta
    // of 0 the old contents of `out` are not read.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(outFeatures),
                static_cast<int>(inFeatures), 1.0f, x, static_cast<int>(rowStride), w,
                static_cast<int>(inFeatures), 0.0f, out.data(), static_cast<int>(outFeatures));
}

void addBias(Matrix& m, const float* bias, ComputePool& pool) {
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) kernels().addRow(m.row(r), m.cols(), bias);
    });
}

void biasGelu(Matrix& m, const float* bias, ComputePool& pool) {
    // Rows are contiguous, so a slice goes to the kernel in one call with its row count.
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        kernels().biasGeluRows(m.row(b), e - b, m.cols(), bias);
    });
}

void biasResidualLayerNorm(Matrix& m, const float* bias, const Matrix& residual, const float* gamma,
                           const float* beta, float eps, ComputePool& pool) {
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) {
            // Bias and residual must both be in the row before it is normalised. `residual` needs
            // at least the rows and columns of `m`.
            kernels().addBiasResidual(m.row(r), m.cols(), bias, residual.row(r));
            kernels().normalizeRow(m.row(r), m.cols(), gamma, beta, eps);
        }
    });
}

void layerNorm(Matrix& m, const float* gamma, const float* beta, float eps, ComputePool& pool) {
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) kernels().normalizeRow(m.row(r), m.cols(), gamma, beta, eps);
    });
}

void attention(const AttentionInputs& in, Matrix& out, ComputePool& pool) {
    const std::size_t width = in.heads * in.headDim;
    out.resize(in.batch * in.queriesPerRow, width);
    // Keys that take part, per batch row.
    std::vector<std::vector<std::size_t>> keyRows(in.batch);
    for (std::size_t b = 0; b < in.batch; ++b) {
        for (std::size_t j = 0; j < in.sequence; ++j) {
            // Stores row numbers counted over the whole batch: with a sequence of 4 and flags 1 1
            // 0 0, batch row 1 yields 4 and 5. The kernels can then index keys and values without
            // knowing the batch row.
            if ((*in.mask)[b * in.sequence + j] != 0) keyRows[b].push_back(b * in.sequence + j);
        }
        // A row that is all padding takes all its keys, so the kernels still have keys to weigh.
        if (keyRows[b].empty()) {
            for (std::size_t j = 0; j < in.sequence; ++j) keyRows[b].push_back(b * in.sequence + j);
        }
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(in.headDim));
    // Head widths that are a multiple of 16 go to a kernel that handles all queries of a head at
    // once; other widths go through blocks of queries below.
    if (in.headDim % 16 == 0) {
        // One task per head of each batch row.
        pool.parallelFor(in.batch * in.heads, [&](std::size_t begin, std::size_t end) {
            // The key count is rounded up to a multiple of 16, so 20 keys get room for 32. The
            // buffers belong to one slice and are reused by its tasks, so threads share no scratch
            // memory.
            const std::size_t padded = (in.sequence + 15) / 16 * 16;
            std::vector<float> keysT(in.headDim * padded), scores(kQueryBlock * padded), spill(in.headDim);
            std::vector<const float*> q(in.queriesPerRow);
            std::vector<float*> o(in.queriesPerRow);
            for (std::size_t task = begin; task < end; ++task) {
                // Tasks run through the heads of one batch row before the next: with 12 heads,
                // task 13 is row 1, head 1. Each task writes only its own head's columns, so no
                // locking is needed.
                const std::size_t b = task / in.heads, h = task % in.heads;
                for (std::size_t i = 0; i < in.queriesPerRow; ++i) {
                    const std::size_t row = b * in.queriesPerRow + i;
                    q[i] = in.queries + row * in.queryStride + h * in.headDim;
                    o[i] = out.row(row) + h * in.headDim;
                }
                kernels().attendHead(q.data(), o.data(), in.queriesPerRow, in.keys + h * in.headDim,
                                     in.keyStride, in.values + h * in.headDim, in.valueStride, keyRows[b].data(), keyRows[b].size(),
                                     in.headDim, scale, keysT.data(), scores.data(), spill.data());
            }
        });
        return;
    }
    // Rounded up, so 10 queries make 3 blocks and the last holds 2.
    const std::size_t blocksPerHead = (in.queriesPerRow + kQueryBlock - 1) / kQueryBlock;
    const std::size_t tasks = in.batch * in.heads * blocksPerHead;
    pool.parallelFor(tasks, [&](std::size_t begin, std::size_t end) {
        std::vector<float> scores(kQueryBlock * in.sequence);
        for (std::size_t task = begin; task < end; ++task) {
            // The block number varies fastest, then the head, then the batch row. With 12 heads of
            // 3 blocks, task 40 is batch row 1, head 1, and starts at query 4.
            const std::size_t b = task / (in.heads * blocksPerHead);
            const std::size_t h = (task / blocksPerHead) % in.heads;
            const std::size_t first = (task % blocksPerHead) * kQueryBlock;
            const std::size_t nq = std::min(kQueryBlock, in.queriesPerRow - first);
            const float* q[kQueryBlock];
            float* o[kQueryBlock];
            for (std::size_t r = 0; r < nq; ++r) {
                const std::size_t row = b * in.queriesPerRow + first + r;
                q[r] = in.queries + row * in.queryStride + h * in.headDim;
                o[r] = out.row(row) + h * in.headDim;
            }
            kernels().attendBlock(q, nq, in.keys + h * in.headDim, in.keyStride, in.values + h * in.headDim,
                                  in.valueStride, keyRows[b].data(), keyRows[b].size(), in.headDim, scale,
                                  scores.data(), o);
        }
    });
}

void l2NormalizeRows(Matrix& m, float floor) {
    for (std::size_t r = 0; r < m.rows(); ++r) {
        float* row = m.row(r);
        // Summed in double so that squares of large or tiny floats neither overflow nor vanish.
        double sum = 0;
        for (std::size_t c = 0; c < m.cols(); ++c) sum += double(row[c]) * row[c];
        // A positive floor keeps an all-zero row at zero instead of dividing by zero. A row (3, 4)
        // has norm 5 and becomes (0.6, 0.8).
        const float norm = std::max(static_cast<float>(std::sqrt(sum)), floor);
        for (std::size_t c = 0; c < m.cols(); ++c) row[c] /= norm;
    }
}

} // namespace tomelet
