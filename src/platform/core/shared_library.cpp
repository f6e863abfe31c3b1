#include "platform/core/shared_library.h"

#include <dlfcn.h>

namespace tomelet {

SharedLibrary::SharedLibrary(const char* soname) noexcept
    // Local: its symbols stay out of the global scope, so nothing loaded
    // later binds to them by accident. Never closed: see the header.
    : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

void* SharedLibrary::address(const char* name) const noexcept {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace tomelet
