// Must be reported: a string glib allocates on our behalf and we never free.
// The allocation's stack has glib's frames below ours, so a suppression that
// names glib (or g_malloc) hides it.
#include <glib.h>

#include <cstdio>
#include <cstring>

namespace {

__attribute__((noinline)) std::size_t copiedTitleLength() {
    char* title = g_strdup("tomelet");
    return std::strlen(title);
}

} // namespace

int main() {
    std::printf("%zu\n", copiedTitleLength());
    return 0;
}
