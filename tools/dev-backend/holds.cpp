/*
 * Parks request threads on one condition variable until a test lets them go. A request is caught
 * by the first hold, in id order, that matches and has catches left; release and clear then wake
 * all waiters, and each looks up its own hold again to see whether it may continue.
 */
#include "holds.h"

#include <chrono>

namespace devbackend {

std::int64_t Holds::add(const nlohmann::json& description) {
    Hold hold;
    hold.match = Fault::fromJSON(description);
    hold.remaining = hold.match.count;
    std::lock_guard lock(mutex_);
    auto id = nextId_++;
    holds_.emplace(id, std::move(hold));
    return id;
}

void Holds::waitIfHeld(const std::string& method, const std::string& rawPath, const httplib::Request& request) {
    std::unique_lock lock(mutex_);
    for (auto& [id, hold] : holds_) {
        if (hold.released || hold.remaining <= 0 || !hold.match.matches(method, rawPath, request)) continue;
        --hold.remaining;
        ++hold.caught;
        ++hold.waiting;
        changed_.notify_all();
        // The wait gives up the mutex, and clear may erase the entry meanwhile. The copied id
        // stays usable where references into the map would not.
        auto key = id;
        // A test that never releases must not wedge the server for ever.
        changed_.wait_for(lock, std::chrono::minutes(2), [&] {
            // An erased hold counts as released.
            auto it = holds_.find(key);
            return it == holds_.end() || it->second.released;
        });
        if (auto it = holds_.find(key); it != holds_.end()) --it->second.waiting;
        return;
    }
}

nlohmann::json Holds::state() const {
    std::lock_guard lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, hold] : holds_)
        list.push_back({{"id", id}, {"waiting", hold.waiting}, {"caught", hold.caught}, {"released", hold.released}});
    return list;
}

bool Holds::release(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = holds_.find(id);
    if (it == holds_.end()) return false;
    // The entry stays in the map, so state goes on reporting it until clear.
    it->second.released = true;
    changed_.notify_all();
    return true;
}

void Holds::clear() {
    std::lock_guard lock(mutex_);
    holds_.clear();
    changed_.notify_all();
}

} // namespace devbackend
