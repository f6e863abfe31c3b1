// The store's way of running slow work off the main actor and coming back
// with its outcome; shared by the files that implement the store.
#pragma once

#include "reader/native_reader_store.h"

namespace tomelet {

template <class Result>
void NativeReaderStore::inBackground(std::function<Result()> work,
                                     std::function<void(NativeReaderStore&, Result)> done,
                                     std::function<void(NativeReaderStore&, const Error&)> failed) {
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    MainActor* actor = &actor_;
    services_.runInBackground([weak, actor, work = std::move(work), done = std::move(done),
                               failed = std::move(failed)]() mutable {
        auto outcome = std::make_shared<std::optional<Result>>();
        std::shared_ptr<const Error> error;
        try {
            *outcome = work();
        } catch (...) {
            error = currentError();
        }
        actor->post([weak, outcome, error, done = std::move(done), failed = std::move(failed)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                failed(*self, *error);
            } else {
                done(*self, std::move(**outcome));
            }
        });
    });
}

} // namespace tomelet
