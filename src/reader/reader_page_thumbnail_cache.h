// The page thumbnails of one reader window. Made empty with the store; the
// page grid fills it.
#pragma once

namespace tomelet {

class ReaderPageThumbnailCache {
public:
    ReaderPageThumbnailCache() = default;
    ReaderPageThumbnailCache(const ReaderPageThumbnailCache&) = delete;
    ReaderPageThumbnailCache& operator=(const ReaderPageThumbnailCache&) = delete;
};

} // namespace tomelet
