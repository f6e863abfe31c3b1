#include "embed-sidecar/encoder/tensor_ops.h"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Hot loops are compiled twice, for the x86-64-v3 level (AVX2 with FMA) and
// for the baseline, and the loader picks by the processor's features.
#define TOMELET_VECTOR_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))

namespace tomelet {

namespace {

typedef float v8 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) v8 load8(const float* p) {
    v8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline __attribute__((always_inline)) void store8(float* p, v8 v) { std::memcpy(p, &v, sizeof v); }

inline __attribute__((always_inline)) float sum8(v8 v) {
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// exp(x) for x ≤ 0 or moderate x: range reduction to [-ln2/2, ln2/2] and a
// degree-6 polynomial (relative error near one unit in the last place).
// Branch-free so the loops around it vectorise.
inline __attribute__((always_inline)) float expApprox(float x) {
    x = x < -87.0f ? -87.0f : x;
    x = x > 88.0f ? 88.0f : x;
    // Round to nearest by adding and removing 1.5 · 2^23.
    const float n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    float r = x - n * 0.693359375f;
    r = r + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float y = p * r * r + r + 1.0f;
    const std::int32_t e = (static_cast<std::int32_t>(n) + 127) << 23;
    return y * std::bit_cast<float>(e);
}

// GELU with the error function; erf from a rational approximation whose
// absolute error is below 1.5e-7.
inline __attribute__((always_inline)) float geluApprox(float x) {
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

TOMELET_VECTOR_KERNEL
void biasGeluRows(float* data, std::size_t rows, std::size_t cols, const float* bias) {
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = data + r * cols;
        for (std::size_t c = 0; c < cols; ++c) row[c] = geluApprox(row[c] + bias[c]);
    }
}

TOMELET_VECTOR_KERNEL
void normalizeRow(float* row, std::size_t n, const float* gamma, const float* beta, float eps) {
    v8 acc = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) acc += load8(row + i);
    double sum = sum8(acc);
    for (; i < n; ++i) sum += row[i];
    const float mean = static_cast<float>(sum / double(n));
    v8 sq = {};
    i = 0;
    for (; i + 8 <= n; i += 8) {
        const v8 d = load8(row + i) - mean;
        sq += d * d;
    }
    double var = sum8(sq);
    for (; i < n; ++i) var += double(row[i] - mean) * (row[i] - mean);
    const float inv = 1.0f / std::sqrt(static_cast<float>(var / double(n)) + eps);
    for (std::size_t c = 0; c < n; ++c) row[c] = (row[c] - mean) * inv * gamma[c] + beta[c];
}

TOMELET_VECTOR_KERNEL
void addBiasResidual(float* row, std::size_t n, const float* bias, const float* residual) {
    for (std::size_t c = 0; c < n; ++c) row[c] += bias[c] + residual[c];
}

TOMELET_VECTOR_KERNEL
void addRow(float* row, std::size_t n, const float* bias) {
    for (std::size_t c = 0; c < n; ++c) row[c] += bias[c];
}

TOMELET_VECTOR_KERNEL
void softmaxInPlace(float* scores, std::size_t n) {
    float maxValue = -INFINITY;
    for (std::size_t j = 0; j < n; ++j) maxValue = std::max(maxValue, scores[j]);
    for (std::size_t j = 0; j < n; ++j) scores[j] = expApprox(scores[j] - maxValue);
    v8 acc = {};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) acc += load8(scores + j);
    float sum = sum8(acc);
    for (; j < n; ++j) sum += scores[j];
    const float inv = 1.0f / sum;
    for (std::size_t j = 0; j < n; ++j) scores[j] *= inv;
}

constexpr std::size_t kQueryBlock = 4;

// Attention of up to four queries of one head against the listed keys: the
// keys and values are read once for the block.
TOMELET_VECTOR_KERNEL
void attendBlock(const float* const* q, std::size_t nq, const float* keys, std::size_t keyStride,
                 const float* values, std::size_t valueStride, const std::size_t* keyRows, std::size_t nk,
                 std::size_t d, float scale, float* scores, float* const* out) {
    // scores: kQueryBlock rows of nk
    for (std::size_t j = 0; j < nk; ++j) {
        const float* k = keys + keyRows[j] * keyStride;
        if (d % 8 == 0 && nq == kQueryBlock) {
            v8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (std::size_t t = 0; t < d; t += 8) {
                const v8 kv = load8(k + t);
                a0 += load8(q[0] + t) * kv;
                a1 += load8(q[1] + t) * kv;
                a2 += load8(q[2] + t) * kv;
                a3 += load8(q[3] + t) * kv;
            }
            scores[0 * nk + j] = sum8(a0) * scale;
            scores[1 * nk + j] = sum8(a1) * scale;
            scores[2 * nk + j] = sum8(a2) * scale;
            scores[3 * nk + j] = sum8(a3) * scale;
        } else {
            for (std::size_t r = 0; r < nq; ++r) {
                float s = 0;
                for (std::size_t t = 0; t < d; ++t) s += q[r][t] * k[t];
                scores[r * nk + j] = s * scale;
            }
        }
    }
    for (std::size_t r = 0; r < nq; ++r) {
        softmaxInPlace(scores + r * nk, nk);
        std::fill(out[r], out[r] + d, 0.0f);
    }
    for (std::size_t j = 0; j < nk; ++j) {
        const float* v = values + keyRows[j] * valueStride;
        if (d % 8 == 0 && nq == kQueryBlock) {
            const float p0 = scores[j], p1 = scores[nk + j], p2 = scores[2 * nk + j], p3 = scores[3 * nk + j];
            for (std::size_t t = 0; t < d; t += 8) {
                const v8 vv = load8(v + t);
                store8(out[0] + t, load8(out[0] + t) + p0 * vv);
                store8(out[1] + t, load8(out[1] + t) + p1 * vv);
                store8(out[2] + t, load8(out[2] + t) + p2 * vv);
                store8(out[3] + t, load8(out[3] + t) + p3 * vv);
            }
            continue;
        }
        for (std::size_t r = 0; r < nq; ++r) {
            const float p = scores[r * nk + j];
            float* o = out[r];
            for (std::size_t t = 0; t < d; ++t) o[t] += p * v[t];
        }
    }
}

// Attention of every query of one head of one batch row, for head sizes that
// are a multiple of 16. The keys are first laid out transposed (head
// dimension × keys) so scores for eight keys come out of one vector
// accumulator, and the value sums keep their accumulators in registers.
// `keysT` holds d × padded floats, `scores` 4 × padded floats.
TOMELET_VECTOR_KERNEL
void attendHead(const float* const* queries, float* const* outputs, std::size_t nq, const float* keys,
                std::size_t keyStride, const float* values, std::size_t valueStride, const std::size_t* keyRows,
                std::size_t nk, std::size_t d, float scale, float* keysT, float* scores, float* spill) {
    const std::size_t padded = (nk + 15) / 16 * 16;
    for (std::size_t t = 0; t < d; ++t) {
        float* row = keysT + t * padded;
        for (std::size_t j = 0; j < nk; ++j) row[j] = keys[keyRows[j] * keyStride + t];
        for (std::size_t j = nk; j < padded; ++j) row[j] = 0.0f;
    }
    for (std::size_t first = 0; first < nq; first += kQueryBlock) {
        const float* q[kQueryBlock];
        float* o[kQueryBlock];
        for (std::size_t r = 0; r < kQueryBlock; ++r) {
            // A short last block repeats its first query and drops the results.
            const bool real = first + r < nq;
            q[r] = queries[real ? first + r : first];
            o[r] = real ? outputs[first + r] : spill;
        }
        float* s0 = scores;
        float* s1 = scores + padded;
        float* s2 = scores + 2 * padded;
        float* s3 = scores + 3 * padded;
        for (std::size_t jb = 0; jb < padded; jb += 16) {
            v8 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
            for (std::size_t t = 0; t < d; ++t) {
                const v8 k0 = load8(keysT + t * padded + jb);
                const v8 k1 = load8(keysT + t * padded + jb + 8);
                const float x0 = q[0][t], x1 = q[1][t], x2 = q[2][t], x3 = q[3][t];
                a0 += x0 * k0;
                b0 += x0 * k1;
                a1 += x1 * k0;
                b1 += x1 * k1;
                a2 += x2 * k0;
                b2 += x2 * k1;
                a3 += x3 * k0;
                b3 += x3 * k1;
            }
            store8(s0 + jb, a0 * scale);
            store8(s0 + jb + 8, b0 * scale);
            store8(s1 + jb, a1 * scale);
            store8(s1 + jb + 8, b1 * scale);
            store8(s2 + jb, a2 * scale);
            store8(s2 + jb + 8, b2 * scale);
            store8(s3 + jb, a3 * scale);
            store8(s3 + jb + 8, b3 * scale);
        }
        for (float* srow : {s0, s1, s2, s3}) softmaxInPlace(srow, nk);
        for (std::size_t tb = 0; tb < d; tb += 16) {
            v8 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
            for (std::size_t j = 0; j < nk; ++j) {
                const float* v = values + keyRows[j] * valueStride + tb;
                const v8 v0 = load8(v), v1 = load8(v + 8);
                const float p0 = s0[j], p1 = s1[j], p2 = s2[j], p3 = s3[j];
                a0 += p0 * v0;
                b0 += p0 * v1;
                a1 += p1 * v0;
                b1 += p1 * v1;
                a2 += p2 * v0;
                b2 += p2 * v1;
                a3 += p3 * v0;
                b3 += p3 * v1;
            }
            store8(o[0] + tb, a0);
            store8(o[0] + tb + 8, b0);
            store8(o[1] + tb, a1);
            store8(o[1] + tb + 8, b1);
            store8(o[2] + tb, a2);
            store8(o[2] + tb + 8, b2);
            store8(o[3] + tb, a3);
            store8(o[3] + tb + 8, b3);
        }
    }
}

} // namespace

void linear(const Matrix& x, const float* w, std::size_t outFeatures, Matrix& out) {
    linearStrided(x.data(), x.rows(), x.cols(), x.cols(), w, outFeatures, out);
}

void linearStrided(const float* x, std::size_t rows, std::size_t inFeatures, std::size_t rowStride,
                   const float* w, std::size_t outFeatures, Matrix& out) {
    out.resize(rows, outFeatures);
    if (rows == 0 || outFeatures == 0) return;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(outFeatures),
                static_cast<int>(inFeatures), 1.0f, x, static_cast<int>(rowStride), w,
                static_cast<int>(inFeatures), 0.0f, out.data(), static_cast<int>(outFeatures));
}

void addBias(Matrix& m, const float* bias, ComputePool& pool) {
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) addRow(m.row(r), m.cols(), bias);
    });
}

void biasGelu(Matrix& m, const float* bias, ComputePool& pool) {
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        biasGeluRows(m.row(b), e - b, m.cols(), bias);
    });
}

void biasResidualLayerNorm(Matrix& m, const float* bias, const Matrix& residual, const float* gamma,
                           const float* beta, float eps, ComputePool& pool) {
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) {
            addBiasResidual(m.row(r), m.cols(), bias, residual.row(r));
            normalizeRow(m.row(r), m.cols(), gamma, beta, eps);
        }
    });
}

void layerNorm(Matrix& m, const float* gamma, const float* beta, float eps, ComputePool& pool) {
    pool.parallelFor(m.rows(), [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) normalizeRow(m.row(r), m.cols(), gamma, beta, eps);
    });
}

void attention(const AttentionInputs& in, Matrix& out, ComputePool& pool) {
    const std::size_t width = in.heads * in.headDim;
    out.resize(in.batch * in.queriesPerRow, width);
    // Keys that take part, per batch row.
    std::vector<std::vector<std::size_t>> keyRows(in.batch);
    for (std::size_t b = 0; b < in.batch; ++b) {
        for (std::size_t j = 0; j < in.sequence; ++j) {
            if ((*in.mask)[b * in.sequence + j] != 0) keyRows[b].push_back(b * in.sequence + j);
        }
        if (keyRows[b].empty()) {
            for (std::size_t j = 0; j < in.sequence; ++j) keyRows[b].push_back(b * in.sequence + j);
        }
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(in.headDim));
    if (in.headDim % 16 == 0) {
        // One task per head of each batch row.
        pool.parallelFor(in.batch * in.heads, [&](std::size_t begin, std::size_t end) {
            const std::size_t padded = (in.sequence + 15) / 16 * 16;
            std::vector<float> keysT(in.headDim * padded), scores(kQueryBlock * padded), spill(in.headDim);
            std::vector<const float*> q(in.queriesPerRow);
            std::vector<float*> o(in.queriesPerRow);
            for (std::size_t task = begin; task < end; ++task) {
                const std::size_t b = task / in.heads, h = task % in.heads;
                for (std::size_t i = 0; i < in.queriesPerRow; ++i) {
                    const std::size_t row = b * in.queriesPerRow + i;
                    q[i] = in.queries + row * in.queryStride + h * in.headDim;
                    o[i] = out.row(row) + h * in.headDim;
                }
                attendHead(q.data(), o.data(), in.queriesPerRow, in.keys + h * in.headDim, in.keyStride,
                           in.values + h * in.headDim, in.valueStride, keyRows[b].data(), keyRows[b].size(),
                           in.headDim, scale, keysT.data(), scores.data(), spill.data());
            }
        });
        return;
    }
    const std::size_t blocksPerHead = (in.queriesPerRow + kQueryBlock - 1) / kQueryBlock;
    const std::size_t tasks = in.batch * in.heads * blocksPerHead;
    pool.parallelFor(tasks, [&](std::size_t begin, std::size_t end) {
        std::vector<float> scores(kQueryBlock * in.sequence);
        for (std::size_t task = begin; task < end; ++task) {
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
            attendBlock(q, nq, in.keys + h * in.headDim, in.keyStride, in.values + h * in.headDim,
                        in.valueStride, keyRows[b].data(), keyRows[b].size(), in.headDim, scale,
                        scores.data(), o);
        }
    });
}

void l2NormalizeRows(Matrix& m, float floor) {
    for (std::size_t r = 0; r < m.rows(); ++r) {
        float* row = m.row(r);
        double sum = 0;
        for (std::size_t c = 0; c < m.cols(); ++c) sum += double(row[c]) * row[c];
        const float norm = std::max(static_cast<float>(std::sqrt(sum)), floor);
        for (std::size_t c = 0; c < m.cols(); ++c) row[c] /= norm;
    }
}

} // namespace tomelet
