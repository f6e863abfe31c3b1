// NotificationCenter: the application's one channel for named notifications
// that any part may post and any part may observe ("this book's exports
// changed", "this book's metadata changed"), each with a payload (the book
// identifier text, or the Book).
//
// Thread-safe: post from any thread. Every notification is delivered on the
// main actor, in posting order, to the subscribers of its name at the time of
// delivery, so a subscription dropped before delivery receives nothing.
#pragma once

#include "platform/core/signal.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tomelet {

class MainActor;

class NotificationCenter {
public:
    using Payload = std::any;
    using Observer = std::function<void(const Payload&)>;

    // Delivers through `actor`; without one, through MainActor::shared() as it
    // is at each post.
    explicit NotificationCenter(MainActor* actor = nullptr);
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's centre.
    static NotificationCenter& shared();

    // Calls `observer` on the main actor for each notification of `name`
    // until the connection goes away.
    [[nodiscard]] Connection subscribe(std::string_view name, Observer observer);

    // Queues the notification for delivery on the main actor; returns at
    // once, also on the main actor.
    void post(std::string_view name, Payload payload = {});

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<Signal<Payload>>, std::less<>> signals;
    };
    std::shared_ptr<State> state_;
    MainActor* actor_;
};

} // namespace tomelet
