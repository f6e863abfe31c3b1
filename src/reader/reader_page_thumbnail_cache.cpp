/*
 * Keeps drawn thumbnails in a list ordered by last use, with a map from key to list position for
 * lookup. A request that misses goes to the renderer's thread, and the result is posted back to
 * the main actor, where it is stored and handed to its asker. The list, the map and the running
 * byte total change together, so each step that drops an entry must adjust all three.
 */
#include "reader/reader_page_thumbnail_cache.h"

#include <cmath>

namespace tomelet {

ReaderPageThumbnailCache::ReaderPageThumbnailCache(MainActor& actor, std::unique_ptr<MemoryPressureSource> pressure)
    : actor_(actor), pressure_(pressure ? std::move(pressure) : makeSystemMemoryPressureSource(actor)),
      self_(std::make_shared<ReaderPageThumbnailCache*>(this)) {
    pressureConnection_ = pressure_->raised.connect([this] { removeAll(); });
}

ReaderPageThumbnailCache::~ReaderPageThumbnailCache() {
    // Results already posted to the main actor now find their weak pointer expired, and return
    // without storing or calling their asker.
    self_.reset();
    // The renderer's thread finishes (or drops) its work before the rest goes.
    renderer_.reset();
}

std::string ReaderPageThumbnailCache::cacheKey(std::int64_t page, double width, double height) {
    auto rounded = [](double v) { return std::isfinite(v) ? std::to_string(std::llround(v)) : std::string("0"); };
    return std::to_string(page) + "-" + rounded(width) + "x" + rounded(height);
}

void ReaderPageThumbnailCache::thumbnail(std::int64_t page, const std::optional<ReaderPDFTextSource>& source,
                                         double width, double height, std::stop_token stop,
                                         std::function<void(ReaderThumbnailImage)> done) {
    const std::string key = cacheKey(page, width, height);
    if (auto found = index_.find(key); found != index_.end()) {
        // Splicing moves the node without invalidating iterators, so the map needs no update.
        entries_.splice(entries_.begin(), entries_, found->second);
        done(found->second->image);
        return;
    }
    if (!renderer_) {
        if (!source) {
            done(nullptr);
            return;
        }
        renderer_ = std::make_unique<ReaderPageThumbnailRenderer>(*source);
    }
    std::weak_ptr<ReaderPageThumbnailCache*> weak = self_;
    MainActor* actor = &actor_;
    renderer_->render(page, width, height, stop, [weak, actor, key, stop, done = std::move(done)](ReaderThumbnailImage image) {
        // This callback runs on the renderer's thread, so it uses only its captures; the cache
        // itself is reached after the hop.
        actor->post([weak, key, stop, image = std::move(image), done] {
            auto self = weak.lock();
            if (!self)
                return;
            // A picture its asker gave up on while it was drawn is not kept:
            // the cache was emptied for a reason (a grid that closed).
            if (image && !stop.stop_requested())
                (*self)->store(key, image);
            done(image);
        });
    });
}

// Replaces an entry of the same key first, so its bytes aren't counted twice. A 240 × 340 image
// costs 960 × 340 = 326,400 bytes, so 154 of them fit.
void ReaderPageThumbnailCache::store(const std::string& key, ReaderThumbnailImage image) {
    const std::size_t cost = image->bytesPerRow * std::size_t(image->height);
    if (auto found = index_.find(key); found != index_.end()) {
        cost_ -= found->second->cost;
        entries_.erase(found->second);
        index_.erase(found);
    }
    if (cost > kCostLimit)
        return;
    entries_.push_front({key, std::move(image), cost});
    index_[key] = entries_.begin();
    cost_ += cost;
    // Evicts from the least recently used end; the new entry fits alone, so it survives.
    while (cost_ > kCostLimit) {
        cost_ -= entries_.back().cost;
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

void ReaderPageThumbnailCache::removeAll() {
    entries_.clear();
    index_.clear();
    cost_ = 0;
}

} // namespace tomelet
