// Recognizers loaded once and lent to one page at a time. Each holds tens of
// MiB, so a caller whose reading is short may wait for one to come back
// rather than have another loaded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tomelet {

template <class Recognizer>
class RecognizerPool {
public:
    using Factory = std::function<std::unique_ptr<Recognizer>()>;

    explicit RecognizerPool(Factory make) : make_(std::move(make)) {}

    // A free recognizer, else a new one while fewer than `loadedAtMost` are
    // loaded (0: no bound), else the first one put back. A factory that throws
    // loads nothing.
    std::unique_ptr<Recognizer> take(std::size_t loadedAtMost = 0) {
        {
            std::unique_lock lock(mutex_);
            returned_.wait(lock, [&] { return !free_.empty() || loadedAtMost == 0 || loaded_ < loadedAtMost; });
            if (!free_.empty()) {
                auto recognizer = std::move(free_.back());
                free_.pop_back();
                return recognizer;
            }
            ++loaded_;
        }
        try {
            return make_();
        } catch (...) {
            std::lock_guard lock(mutex_);
            --loaded_;
            returned_.notify_one();
            throw;
        }
    }

    void putBack(std::unique_ptr<Recognizer> recognizer) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(recognizer));
        }
        returned_.notify_one();
    }

    std::size_t loaded() const {
        std::lock_guard lock(mutex_);
        return loaded_;
    }

private:
    Factory make_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Recognizer>> free_;
    std::size_t loaded_ = 0;
};

} // namespace tomelet
