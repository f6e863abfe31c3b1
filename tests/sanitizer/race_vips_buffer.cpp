// Must be reported: a tally buffer handed to libvips with an image is
// updated by our per-region callback on libvips' worker threads with nothing
// ordering one worker's update against another's. A suppression that names
// libvips hides it: libvips' frame that calls ours is in both accesses'
// stacks. One that names glib does not: glib's frames are only in the stacks
// the worker threads were created from, which `race:` entries are not
// matched against.
#include <vips/vips.h>

#include <cstdio>

namespace {

constexpr int side = 1024;
unsigned char pixels[side * side];

struct Tally {
    unsigned long regions = 0;
    unsigned long sum = 0;
};

int sumRegion(VipsRegion* region, void*, void* handed, void*, gboolean*) {
    auto* tally = static_cast<Tally*>(handed);
    const VipsRect* area = &region->valid;
    for (int y = area->top; y < VIPS_RECT_BOTTOM(area); ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region, area->left, y));
        for (int x = 0; x < area->width; ++x)
            tally->sum += row[x];
    }
    ++tally->regions;
    return 0;
}

} // namespace

int main(int, char** argv) {
    if (vips_init(argv[0]) != 0)
        return 2;
    vips_concurrency_set(4);
    VipsImage* image = vips_image_new_from_memory(pixels, sizeof pixels, side, side, 1, VIPS_FORMAT_UCHAR);
    if (image == nullptr)
        return 2;
    Tally tally;
    const int status = vips_sink(image, nullptr, sumRegion, nullptr, &tally, nullptr);
    // Printed, so that the tally (and the updates behind it) stays in the program.
    std::printf("%lu regions\n", tally.regions);
    g_object_unref(image);
    vips_shutdown();
    return status == 0 ? 0 : 2;
}
