// Must be reported: an image surface cairo allocates for us and we never
// destroy. Its memory is allocated inside cairo, below our frame, so a
// suppression that names cairo as a whole hides it; one that names pixman
// hides only the surface's pixels, which pixman allocates, not the surface,
// and the narrow entry for cairo's font caches must hide nothing of it.
#include <cairo.h>

#include <cstdio>

namespace {

__attribute__((noinline)) int drawnStride() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    return cairo_image_surface_get_stride(surface);
}

} // namespace

int main() {
    std::printf("%d\n", drawnStride());
    return 0;
}
