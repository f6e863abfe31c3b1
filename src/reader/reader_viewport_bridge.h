// The reading-position link between an open book and its page view: reads
// where the view stands (page, custom zoom, the page point at the view's
// top-left as fractions of the page) and shows such a place again, on a
// later main-actor turn (0.3 s after a view is attached). Holds the view
// weakly; its deferred work holds the bridge weakly.
#pragma once

#include "model/reader_location.h"
#include "platform/core/main_actor.h"
#include "reader/pdf_page_view.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tomelet {

// A viewport from a page point and the page's bounds (page space); none for
// empty bounds. Only a scale above 0 is kept; the fractions are clamped to 0…1.
std::optional<ReaderViewport> makeReaderViewport(PdfPoint point, const PdfRect& pageBounds, std::optional<double> scale);

class ReaderViewportBridge : public std::enable_shared_from_this<ReaderViewportBridge> {
public:
    static std::shared_ptr<ReaderViewportBridge> make(MainActor& actor);

    void attach(PdfPageView& view);
    // Shows `location` later (never within the call); a newer one replaces it.
    void restore(const ReaderLocation& location);
    std::optional<ReaderLocation> currentLocation() const;
    const std::optional<ReaderLocation>& pendingRestore() const { return pendingRestore_; }

    // Replaceable at any time; each call uses the function stored then.
    std::function<int(std::int64_t)> displayIndexForLogicalPage;
    std::function<std::int64_t(int)> logicalPageForDisplayIndex;
    std::function<std::optional<double>(PdfPageView&)> customZoomScale;
    std::function<void(PdfPageView&)> applySelectedFit;

    static constexpr std::chrono::milliseconds kAttachDelay{300};

private:
    explicit ReaderViewportBridge(MainActor& actor);
    void schedule(Duration delay);
    void applyPending();

    MainActor& actor_;
    PdfPageViewRef view_;
    std::optional<ReaderLocation> pendingRestore_;
};

} // namespace tomelet
