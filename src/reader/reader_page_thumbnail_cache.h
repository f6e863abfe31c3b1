// The page thumbnails of one reader window: a cache of rendered pages bounded
// by their bitmap bytes, filled by a renderer of its own on first need and
// emptied when the machine runs short of memory. Main actor only.
#pragma once

#include "platform/core/main_actor.h"
#include "reader/memory_pressure_source.h"
#include "reader/reader_page_thumbnail_renderer.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tomelet {

class ReaderPageThumbnailCache {
public:
    // Bitmap bytes kept at most (bytes per row × height of every image).
    static constexpr std::size_t kCostLimit = 50'331'648;

    // `pressure` none: the system's memory pressure.
    explicit ReaderPageThumbnailCache(MainActor& actor, std::unique_ptr<MemoryPressureSource> pressure = nullptr);
    ~ReaderPageThumbnailCache();
    ReaderPageThumbnailCache(const ReaderPageThumbnailCache&) = delete;
    ReaderPageThumbnailCache& operator=(const ReaderPageThumbnailCache&) = delete;

    // "12-240x340": the page, then the size rounded half away from zero.
    static std::string cacheKey(std::int64_t page, double width, double height);

    // Calls `done` with the thumbnail of 1-based `page` at `width` ×
    // `height` pixels: at once when cached; otherwise the renderer (made
    // from the first source given, and kept) draws it and `done` runs on the
    // main actor, after an image was cached. None for every failure, which
    // is not remembered. Without renderer and source: none at once.
    void thumbnail(std::int64_t page, const std::optional<ReaderPDFTextSource>& source, double width, double height,
                   std::stop_token stop, std::function<void(ReaderThumbnailImage)> done);

    void removeAll();
    std::size_t count() const { return entries_.size(); }
    std::size_t cost() const { return cost_; }
    bool contains(const std::string& key) const { return index_.contains(key); }
    // The renderer, once made (for tests).
    const ReaderPageThumbnailRenderer* renderer() const { return renderer_.get(); }

private:
    struct Entry {
        std::string key;
        ReaderThumbnailImage image;
        std::size_t cost = 0;
    };
    void store(const std::string& key, ReaderThumbnailImage image);

    MainActor& actor_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::size_t cost_ = 0;
    std::unique_ptr<MemoryPressureSource> pressure_;
    Connection pressureConnection_;
    std::shared_ptr<ReaderPageThumbnailCache*> self_;
    // Last, so its thread ends before the cache goes.
    std::unique_ptr<ReaderPageThumbnailRenderer> renderer_;
};

} // namespace tomelet
