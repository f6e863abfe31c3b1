/*
 * Passes named notifications to their observers by way of the main actor. post() only queues a
 * closure; the signal for the name is looked up when that closure runs. The map of signals is
 * guarded by a mutex that is released before a signal emits, so an observer may itself subscribe
 * or post.
 */
#include "platform/core/notification_center.h"

#include "platform/core/main_actor.h"

namespace tomelet {

NotificationCenter::NotificationCenter(MainActor* actor) : state_(std::make_shared<State>()), actor_(actor) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

Connection NotificationCenter::subscribe(std::string_view name, Observer observer) {
    std::shared_ptr<Signal<Payload>> signal;
    {
        std::lock_guard lock(state_->mutex);
        // A signal is made at the first subscription to its name and stays in the map after its
        // last connection ends.
        auto& slot = state_->signals[std::string(name)];
        if (!slot) slot = std::make_shared<Signal<Payload>>();
        signal = slot;
    }
    return signal->connect(std::move(observer));
}

void NotificationCenter::post(std::string_view name, Payload payload) {
    MainActor& actor = actor_ ? *actor_ : MainActor::shared();
    // The delivery holds the centre's state weakly: a notification still
    // queued when a (test's) centre goes away is dropped.
    std::weak_ptr<State> weak = state_;
    actor.post([weak, name = std::string(name), payload = std::move(payload)] {
        auto state = weak.lock();
        if (!state) return;
        std::shared_ptr<Signal<Payload>> signal;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->signals.find(name);
            if (it == state->signals.end()) return;
            signal = it->second;
        }
        signal->emit(payload);
    });
}

} // namespace tomelet
