// Must be reported: a pattern fontconfig makes for us and we never destroy.
// Its memory is allocated inside fontconfig, below our frame, so an entry
// that names fontconfig as a whole (its library) hides it; the narrow entry
// for fontconfig's configuration, loaded once for the process, must not.
#include <fontconfig/fontconfig.h>

#include <cstdio>

namespace {

__attribute__((noinline)) int patternFamilies() {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("IPAexMincho"));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Serif CJK JP"));
    int families = 0;
    FcChar8* family = nullptr;
    while (FcPatternGetString(pattern, FC_FAMILY, families, &family) == FcResultMatch) ++families;
    return families;
}

} // namespace

int main() {
    std::printf("%d\n", patternFamilies());
    return 0;
}
