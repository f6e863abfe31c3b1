// Published<T>: one observable field of a state object. Every assignment
// notifies the observers (after the value changed, so they read the new
// one), also when the value stays equal: a write is the news.
#pragma once

#include "platform/core/signal.h"

#include <utility>

namespace tomelet {

template <class T>
class Published {
public:
    Published() = default;
    explicit Published(T value) : value_(std::move(value)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        changed.emit();
    }

    Signal<> changed;

private:
    T value_{};
};

} // namespace tomelet
