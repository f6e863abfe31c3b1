// The numeric operations of the transformer encoder on `Matrix`: linear layers
// through BLAS, and vectorised loops for layer normalisation, GELU and masked
// multi-head attention.
#pragma once

#include "embed-sidecar/encoder/tensor.h"

#include <cstdint>
#include <vector>

namespace tomelet {

// out = x · wᵀ, with w holding `outFeatures` rows of x.cols() floats (the
// usual [out, in] layout of linear-layer weights). No bias.
void linear(const Matrix& x, const float* w, std::size_t outFeatures, Matrix& out);
// The same on rows x.row(first), x.row(first + step), … only: `rows` of them.
void linearStrided(const float* x, std::size_t rows, std::size_t inFeatures, std::size_t rowStride,
                   const float* w, std::size_t outFeatures, Matrix& out);

// m += bias, per row.
void addBias(Matrix& m, const float* bias, ComputePool& pool);
// m = gelu(m + bias), GELU with the error function.
void biasGelu(Matrix& m, const float* bias, ComputePool& pool);
// m = layerNorm(m + bias + residual) per row, with gain and shift.
void biasResidualLayerNorm(Matrix& m, const float* bias, const Matrix& residual, const float* gamma,
                           const float* beta, float eps, ComputePool& pool);
// m = layerNorm(m) per row.
void layerNorm(Matrix& m, const float* gamma, const float* beta, float eps, ComputePool& pool);

// Where one attention call finds its operands. Rows of keys and values are
// `batch × sequence`, those of queries `batch × queriesPerRow`, each with its
// own stride in floats; head h occupies columns [h·headDim, (h+1)·headDim).
struct AttentionInputs {
    std::size_t batch = 0;
    std::size_t sequence = 0;
    std::size_t queriesPerRow = 0;
    std::size_t heads = 0;
    std::size_t headDim = 0;
    const float* queries = nullptr;
    std::size_t queryStride = 0;
    const float* keys = nullptr;
    std::size_t keyStride = 0;
    const float* values = nullptr;
    std::size_t valueStride = 0;
    // batch × sequence flags: keys whose flag is 0 are padding and get no weight.
    const std::vector<std::int64_t>* mask = nullptr;
};

// Scaled dot-product attention of every head; out gets batch × queriesPerRow
// rows of heads·headDim floats. A row whose keys are all padding attends to
// all of them evenly (its output is never used).
void attention(const AttentionInputs& in, Matrix& out, ComputePool& pool);

// Scales each row to unit L2 length, dividing by max(norm, floor).
void l2NormalizeRows(Matrix& m, float floor);

} // namespace tomelet
