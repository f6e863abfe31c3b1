#include "platform/image/image_decoding.h"

#include <vips/vips.h>

#include <cstdlib>
#include <mutex>

#include <malloc.h>

namespace tomelet::image {

namespace {

// Quiet: a refused image is an answer here, not a warning. The image library
// reads VIPS_WARNING at each warning; it is set before main, while the
// process has one thread: a setenv on whichever thread decodes first raced
// every getenv of the others (a cover decoded in the background while the
// window looked up its fonts read a freed environment and crashed). An
// explicit value the user set stays.
[[maybe_unused]] const bool imageLibraryQuieted = [] { return ::setenv("VIPS_WARNING", "0", 0) == 0; }();

bool startImageLibrary() {
    static const bool started = [] {
        if (vips_init("tomelet") != 0) return false;
        // Every call here decodes bytes of its own once, so the operation
        // cache never serves a result again; it would only keep the decoded
        // pixels of the last images (a page-sized cover is over 13 MB) for
        // the life of the process.
        vips_cache_set_max(0);
        return true;
    }();
    return started;
}

// libvips keeps one error buffer for the whole process, and a small image's
// read error shows only there; checks run one at a time so one check neither
// clears nor reads another's error.
std::mutex imageLibraryErrorMutex;

// The image of `bytes`, refusing on the first decoder warning; null when the
// header can't be read. The caller holds the lock.
VipsImage* openImage(std::string_view bytes) {
    vips_error_clear();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    if (!image) vips_error_clear();
    return image;
}

} // namespace

bool isDecodableImage(std::string_view bytes) {
    if (bytes.empty() || !startImageLibrary()) return false;
    std::lock_guard lock(imageLibraryErrorMutex);
    VipsImage* image = openImage(bytes);
    if (!image) return false;
    // The header alone says nothing about a truncated body: decode every
    // pixel. A small image is decoded with its header, and its read error is
    // only recorded in the error buffer, so that counts as a refusal too.
    double average = 0;
    bool decoded = vips_avg(image, &average, nullptr) == 0 && *vips_error_buffer() == '\0';
    g_object_unref(image);
    vips_error_clear();
    // The decode worked in pieces on the image library's threads, each in
    // its own allocator arena, and left them full of free holes; handed
    // back here, or a window that checks a shelf of covers keeps some 30 MB
    // it no longer uses for the rest of the run.
    malloc_trim(0);
    return decoded;
}

std::optional<std::vector<std::uint8_t>> reencodeAsJPEG(std::string_view bytes) {
    if (bytes.empty() || !startImageLibrary()) return std::nullopt;
    std::lock_guard lock(imageLibraryErrorMutex);
    VipsImage* image = openImage(bytes);
    if (!image) return std::nullopt;
    // Every step owns what it makes; released together at the end.
    std::vector<VipsImage*> owned{image};
    VipsImage* current = image;
    auto step = [&owned, &current](int status, VipsImage* const& made) {
        if (status != 0 || !made) return false;
        owned.push_back(made);
        current = made;
        return true;
    };
    VipsImage* next = nullptr;
    bool ok = vips_colourspace(current, &next, VIPS_INTERPRETATION_sRGB, nullptr) == 0 && step(0, next);
    if (ok && vips_image_hasalpha(current)) {
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        next = nullptr;
        ok = vips_flatten(current, &next, "background", white, nullptr) == 0 && step(0, next);
        vips_area_unref(VIPS_AREA(white));
    }
    if (ok) {
        next = nullptr;
        ok = vips_cast(current, &next, VIPS_FORMAT_UCHAR, nullptr) == 0 && step(0, next);
    }
    std::optional<std::vector<std::uint8_t>> jpeg;
    void* buffer = nullptr;
    size_t length = 0;
    if (ok && vips_jpegsave_buffer(current, &buffer, &length, "Q", 100, "strip", TRUE, nullptr) == 0 &&
        *vips_error_buffer() == '\0') {
        const auto* start = static_cast<const std::uint8_t*>(buffer);
        jpeg.emplace(start, start + length);
    }
    if (buffer) g_free(buffer);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) g_object_unref(*it);
    vips_error_clear();
    return jpeg;
}

} // namespace tomelet::image
