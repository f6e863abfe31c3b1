// The encoder's small tensor layer: a row-major 32-bit float matrix and a pool
// that spreads row-wise work over the machine's cores.
#pragma once

#include "platform/core/worker_pool.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace tomelet {

// rows × cols floats, rows contiguous, storage aligned for vector loads.
class Matrix {
public:
    Matrix() = default;
    Matrix(std::size_t rows, std::size_t cols);
    Matrix(Matrix&&) noexcept = default;
    Matrix& operator=(Matrix&&) noexcept = default;

    // Reshapes, reusing the storage when it is large enough. Contents are
    // unspecified afterwards.
    void resize(std::size_t rows, std::size_t cols);

    // Frees the storage; the matrix becomes empty.
    void release();
    // Bytes of storage held, whatever the current shape.
    std::size_t capacityBytes() const { return capacity_ * sizeof(float); }

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    float* row(std::size_t r) { return data_.get() + r * cols_; }
    const float* row(std::size_t r) const { return data_.get() + r * cols_; }

private:
    struct Free {
        void operator()(float* p) const noexcept;
    };
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::size_t capacity_ = 0;
    std::unique_ptr<float[], Free> data_;
};

// Runs `work(begin, end)` over disjoint slices of [0, count) on all threads,
// the calling one included, and returns when every slice is done. The first
// exception of a slice is rethrown.
class ComputePool {
public:
    explicit ComputePool(std::size_t threads);
    std::size_t threads() const { return threads_; }
    void parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work);

private:
    std::size_t threads_;
    WorkerPool workers_;
};

// The number of threads the linear algebra library runs with
// (OPENBLAS_NUM_THREADS, else the core count).
std::size_t computeThreadCount();

} // namespace tomelet
