// Test control of the development backend that parks matching requests: a
// held request waits, before it is handled, until the test releases its
// hold. Tests use it to make work happen while a request is in flight.
#pragma once

#include "faults.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace devbackend {

class Holds {
public:
    // A hold for the next `count` requests matching the fault's method and
    // path fields ({"method", "path"|"pathPrefix"|"pathSuffix", "count"}).
    std::int64_t add(const nlohmann::json& description);
    // Waits while a hold catches this request; returns at once otherwise.
    void waitIfHeld(const std::string& method, const std::string& rawPath, const httplib::Request& request);
    // {"id", "waiting", "caught", "released"} of every hold.
    nlohmann::json state() const;
    // Lets the hold's waiting and later requests pass; false for an unknown id.
    bool release(std::int64_t id);
    // Releases every hold and forgets them.
    void clear();

private:
    struct Hold {
        Fault match;
        int remaining = 1;
        int waiting = 0;
        int caught = 0;
        bool released = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int64_t, Hold> holds_;
    std::int64_t nextId_ = 1;
};

} // namespace devbackend
