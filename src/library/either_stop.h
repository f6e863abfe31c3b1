// A stop token for work the store runs on its threads for a queue job: it
// fires when the job is stopped and when the store's threads are asked to
// stop (the store is going away), whichever comes first.
#pragma once

#include <stop_token>
#include <utility>

namespace tomelet {

class EitherStop {
public:
    EitherStop(std::stop_token job, std::stop_token threads)
        : job_(std::move(job), Forward{&source_}), threads_(std::move(threads), Forward{&source_}) {}
    EitherStop(const EitherStop&) = delete;
    EitherStop& operator=(const EitherStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }

private:
    struct Forward {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };
    // Declared first: the callbacks may fire while they are constructed.
    std::stop_source source_;
    std::stop_callback<Forward> job_;
    std::stop_callback<Forward> threads_;
};

} // namespace tomelet
