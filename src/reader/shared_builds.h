// One build of a value per key, shared by everyone in the process who asks
// for that key: a second caller waits for the first one's build, a caller
// while someone still holds the value gets it, and the last value built is
// kept after its holders let it go, so a book closed and opened again soon
// after need not build it again. Safe from any thread.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tomelet {

template <class T>
class SharedBuilds {
public:
    using Value = std::shared_ptr<const T>;

    // The value for `key`: one held somewhere or the last one built, else
    // `build`'s, run here while later callers for the same key wait for it.
    // A build that throws hands its error to the callers waiting for it and
    // is not kept.
    Value get(const std::string& key, const std::function<T()>& build) {
        std::promise<Value> promise;
        {
            std::unique_lock lock(mutex_);
            auto found = entries_.find(key);
            if (found != entries_.end()) {
                if (auto held = found->second.built.lock()) return held;
                if (found->second.pending.valid()) {
                    auto pending = found->second.pending;
                    lock.unlock();
                    return pending.get();
                }
            }
            entries_[key] = Entry{promise.get_future().share(), {}};
        }
        try {
            auto value = std::make_shared<const T>(build());
            std::lock_guard lock(mutex_);
            entries_[key] = Entry{{}, value};
            // Entries of released values go when another is kept.
            std::erase_if(entries_, [](const auto& e) { return !e.second.pending.valid() && e.second.built.expired(); });
            last_ = value;
            promise.set_value(value);
            return value;
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                entries_.erase(key);
            }
            promise.set_exception(std::current_exception());
            throw;
        }
    }

    // The value for `key` when one is held or was the last built; never builds.
    Value find(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : found->second.built.lock();
    }

    // Whether a value under a key that starts with `prefix` is held, was the
    // last built or is being built.
    bool holdsAny(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
            if (it->second.pending.valid() || !it->second.built.expired()) return true;
        }
        return false;
    }

    // Lets the last value go, as a new process would start: what nobody
    // holds is built again.
    void forgetLast() {
        Value released;
        std::lock_guard lock(mutex_);
        released = std::move(last_);
    }

private:
    struct Entry {
        std::shared_future<Value> pending;  // while it is built
        std::weak_ptr<const T> built;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    Value last_;
};

} // namespace tomelet
