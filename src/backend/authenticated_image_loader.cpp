/*
 * Loads one image at a time for a view, with the slow work on a small worker pool and every state
 * change on the main actor. A load takes a new generation number and hands the pool a job that
 * holds copies of what it needs. The job tries the cache, then the fetch, and posts its result
 * back, where it counts only if the loader still exists and the generation still matches.
 */
#include "backend/authenticated_image_loader.h"

#include "backend/api_client.h"
#include "platform/core/worker_pool.h"

namespace tomelet {

namespace {

// Shared by every image view, so a shelf of covers doesn't start a thread each.
WorkerPool& imageLoadPool() {
    // Fetches block their worker, so at most four images load at once and further jobs wait.
    static WorkerPool pool(4);
    return pool;
}

std::string fetchFromBackend(const std::string& path, std::stop_token stop) {
    return APIClient::shared().send(path, "GET", std::nullopt, std::nullopt, APIClient::kRequestTimeout, stop, false,
                                    APIClient::kMaximumImageBytes);
}

} // namespace

AuthenticatedImageLoader::AuthenticatedImageLoader() : AuthenticatedImageLoader(Dependencies{nullptr, nullptr, {}}) {}

AuthenticatedImageLoader::AuthenticatedImageLoader(Dependencies dependencies)
    : mainActor_(dependencies.mainActor ? *dependencies.mainActor : MainActor::shared()),
      cache_(dependencies.cache ? *dependencies.cache : CoverImageCache::shared()),
      fetch_(dependencies.fetch ? std::move(dependencies.fetch) : Fetch(fetchFromBackend)),
      self_(std::make_shared<AuthenticatedImageLoader*>(this)) {}

AuthenticatedImageLoader::~AuthenticatedImageLoader() {
    // Once this is gone, a result still queued on the main actor can't lock its weak pointer and
    // is dropped instead of reaching a destroyed loader.
    self_.reset();
    cancel();
}

void AuthenticatedImageLoader::cancel() {
    if (!loading_) return;
    loading_->request_stop();
    loading_.reset();
    // A stop request can come too late for a result already posted, so the number moves on as
    // well. Loading twice in a row from 0 gives 1, then 2 here and 3 in load(), and finish(1) is
    // ignored.
    ++generation_;
}

void AuthenticatedImageLoader::load(const std::string& path, const std::string& cacheKey) {
    cancel();
    data_.reset();
    auto generation = ++generation_;
    loading_ = std::make_shared<std::stop_source>();
    changed.emit();

    std::weak_ptr<AuthenticatedImageLoader*> weak = self_;
    // Local pointers keep `this` out of the job's captures, as the job may outlive the loader.
    MainActor* actor = &mainActor_;
    CoverImageCache* cache = &cache_;
    imageLoadPool().submit([=, fetch = fetch_, stop = loading_->get_token()] {
        auto deliver = [&](std::optional<std::string> bytes) {
            actor->post([weak, generation, bytes = std::move(bytes)]() mutable {
                if (auto self = weak.lock()) (*self)->finish(generation, std::move(bytes));
            });
        };
        if (auto cached = cache->data(cacheKey)) return deliver(std::move(cached));
        // A job that waited in the queue past its cancellation ends here without a request.
        if (stop.stop_requested()) return deliver(std::nullopt);
        std::string bytes;
        try {
            bytes = fetch(path, stop);
        } catch (...) {
            // Not signed in, offline, refused or cancelled: the placeholder stays.
            return deliver(std::nullopt);
        }
        try {
            cache->store(bytes, cacheKey);
        } catch (...) {
            // An image the cache fails to store isn't shown, even though its bytes arrived.
            return deliver(std::nullopt);
        }
        deliver(std::move(bytes));
    });
}

void AuthenticatedImageLoader::finish(std::uint64_t generation, std::optional<std::string> bytes) {
    if (generation != generation_) return;  // a newer load or a cancellation took over
    loading_.reset();
    data_ = std::move(bytes);
    changed.emit();
}

} // namespace tomelet
