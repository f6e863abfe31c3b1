// AuthenticatedImageLoader: the state behind a view that shows an image the
// backend serves only to the signed-in user (a series cover). It looks the
// key up in the cover cache, else fetches the path with the user's token and
// keeps what arrived; every failure leaves the view on its placeholder.
// Lives on the main actor; views observe `changed`.
#pragma once

#include "offline/cover_image_cache.h"
#include "platform/core/main_actor.h"
#include "platform/core/signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tomelet {

class AuthenticatedImageLoader {
public:
    // The reply body of a GET of `path`; throws on any failure.
    using Fetch = std::function<std::string(const std::string& path, std::stop_token)>;
    struct Dependencies {
        MainActor* mainActor;    // the shared main actor when null
        CoverImageCache* cache;  // the shared cache when null
        Fetch fetch;             // the shared APIClient (with the bearer token) when empty
    };

    AuthenticatedImageLoader();
    explicit AuthenticatedImageLoader(Dependencies dependencies);
    // Cancels a load still running.
    ~AuthenticatedImageLoader();
    AuthenticatedImageLoader(const AuthenticatedImageLoader&) = delete;
    AuthenticatedImageLoader& operator=(const AuthenticatedImageLoader&) = delete;

    // Clears the image and loads the one of `cacheKey`, cancelling an earlier load.
    void load(const std::string& path, const std::string& cacheKey);
    // Cancels a running load (the view went off screen); the image stays.
    void cancel();

    // The bytes of the image to show; absent while loading or after a failure.
    const std::optional<std::string>& data() const { return data_; }
    bool isLoading() const { return loading_ != nullptr; }
    Signal<> changed;

private:
    void finish(std::uint64_t generation, std::optional<std::string> bytes);

    MainActor& mainActor_;
    CoverImageCache& cache_;
    Fetch fetch_;
    std::optional<std::string> data_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::stop_source> loading_;
    std::shared_ptr<AuthenticatedImageLoader*> self_;
};

} // namespace tomelet
