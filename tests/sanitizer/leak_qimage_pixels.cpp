// Must be reported: the image data and pixels Qt allocates for us, left
// behind when we free our image object without destroying it. Both are
// allocated inside libQt6Gui, below our frame, so a suppression that names
// Qt's GUI library hides them.
#include <QImage>

#include <cstdio>

namespace {

__attribute__((noinline)) qsizetype keptImageBytes() {
    auto* image = new QImage(64, 64, QImage::Format_ARGB32);
    image->fill(0);
    const qsizetype bytes = image->sizeInBytes();
    // Our own object is freed (its destructor never runs), so only Qt's
    // allocations are left to leak, not one of ours.
    ::operator delete(static_cast<void*>(image));
    return bytes;
}

} // namespace

int main() {
    std::printf("%lld\n", static_cast<long long>(keptImageBytes()));
    return 0;
}
