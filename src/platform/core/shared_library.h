// A shared library opened the first time a program calls into it rather
// than when the program starts. The command line's reading commands never
// reach the network, the key ring or the content-type database; linking
// those libraries and running their initialisers (a TLS stack, an object
// system) at every start costs more than such a command's own work.
// Functions are bound by the names and types their own headers declare
// (`decltype(&name)`), so a call through one is checked as a direct call is.
#pragma once

namespace tomelet {

class SharedLibrary {
public:
    // The library by its versioned file name ("libcurl.so.4"), opened with
    // every symbol bound at once and kept open until the process exits (its
    // functions may be called from anywhere until then). `isOpen()` is
    // false when the system has no such library.
    explicit SharedLibrary(const char* soname) noexcept;

    bool isOpen() const noexcept { return handle_ != nullptr; }

    // `function` set to the library's function (or object) `name`; false,
    // and `function` null, when it has none or isn't open.
    template <class Function>
    bool bind(Function*& function, const char* name) const noexcept {
        function = reinterpret_cast<Function*>(address(name));
        return function != nullptr;
    }

private:
    void* address(const char* name) const noexcept;
    void* handle_ = nullptr;
};

} // namespace tomelet
