// Published<T>: a field of a state object that tells its observers about
// every assignment (equal values included, as views expect of a published
// field). Main-actor only, like the objects holding it.
#pragma once

#include "platform/core/signal.h"

#include <utility>

namespace tomelet {

template <class T>
class Published {
public:
    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        changed.emit();
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Emitted after each assignment, on the main actor.
    Signal<> changed;

private:
    T value_{};
};

} // namespace tomelet
