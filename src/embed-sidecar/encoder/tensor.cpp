/*
 * Owns the float storage behind the encoder's matrices and spreads index ranges over threads. A
 * matrix's block only grows until it is released, so repeated reshaping to similar sizes stops
 * allocating. The pool cuts a range into near-equal slices, hands all but the first to its workers
 * and joins them before it returns.
 */
#include "embed-sidecar/encoder/tensor.h"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <new>
#include <vector>

namespace tomelet {

void Matrix::Free::operator()(float* p) const noexcept { std::free(p); }

Matrix::Matrix(std::size_t rows, std::size_t cols) { resize(rows, cols); }

void Matrix::resize(std::size_t rows, std::size_t cols) {
    const std::size_t needed = rows * cols;
    if (needed > capacity_) {
        // aligned_alloc wants a size that is a multiple of the alignment: 17 floats take 68 bytes,
        // rounded up to 128.
        const std::size_t bytes = ((needed * sizeof(float) + 63) / 64) * 64;
        auto* p = static_cast<float*>(std::aligned_alloc(64, bytes));
        if (!p) throw std::bad_alloc();
        data_.reset(p);
        capacity_ = needed;
    }
    rows_ = rows;
    cols_ = cols;
}

void Matrix::release() {
    data_.reset();
    rows_ = cols_ = capacity_ = 0;
}

// The caller runs a slice itself, so the pool needs one worker fewer than `threads`.
ComputePool::ComputePool(std::size_t threads)
    : threads_(std::max<std::size_t>(threads, 1)), workers_(threads_ > 1 ? threads_ - 1 : 1) {}

void ComputePool::parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    if (count == 0) return;
    const std::size_t slices = std::min(count, threads());
    if (slices == 1) {
        work(0, count);
        return;
    }
    // 10 items in 4 slices start at 0, 2, 5 and 7.
    auto bounds = [&](std::size_t s) { return count * s / slices; };
    std::vector<std::future<void>> pending;
    pending.reserve(slices - 1);
    for (std::size_t s = 1; s < slices; ++s) {
        pending.push_back(workers_.submit([&work, b = bounds(s), e = bounds(s + 1)] { work(b, e); }));
    }
    std::exception_ptr first;
    try {
        work(0, bounds(1));
    } catch (...) {
        first = std::current_exception();
    }
    // Every future is waited for even after a failure, because the queued tasks hold a reference
    // to the caller's `work`.
    for (auto& f : pending) {
        try {
            f.get();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

std::size_t computeThreadCount() { return static_cast<std::size_t>(std::max(1, openblas_get_num_threads())); }

} // namespace tomelet
