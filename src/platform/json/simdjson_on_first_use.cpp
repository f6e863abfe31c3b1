// The three functions and the one table of Debian's shared simdjson that the
// command line's code reaches (everything else of the library is inline in
// its header): the functions as stubs that load the library the first time
// one runs, the table of error messages filled from the library's then.
//
// The command line links the C++ runtime in; the shared simdjson needs the
// runtime's shared library, and loading that at start cost a short command,
// one that never parses a document, about a third of its time. Loaded with
// RTLD_LOCAL, the library and the runtime it brings keep their symbols to
// themselves; lazily bound, as at start (binding all of the runtime's
// functions at once made a command that parses a tenth slower than before).
// What crosses between them and the program is plain data, the parser objects
// the library makes and deletes itself, and malloc's memory, which both share.
#include <simdjson.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

namespace {

struct Library {
    bool (*validateUTF8)(const char*, std::size_t) noexcept = nullptr;
    simdjson::internal::atomic_ptr<const simdjson::implementation>& (*activeImplementation)() = nullptr;
    char* (*toChars)(char*, const char*, double) = nullptr;
};

// A missing or foreign library is an installation fault the dynamic loader
// would have reported at start: the same words, then the same end.
[[noreturn]] void cannotLoad(const char* reason) {
    const char* prefix = "tomelet: error while loading shared libraries: ";
    [[maybe_unused]] auto a = ::write(STDERR_FILENO, prefix, std::strlen(prefix));
    [[maybe_unused]] auto b = ::write(STDERR_FILENO, reason, std::strlen(reason));
    [[maybe_unused]] auto c = ::write(STDERR_FILENO, "\n", 1);
    ::_exit(127);
}

// The messages of simdjson's error codes, copied in when the library loads.
// Every simdjson error comes from a parser, whose first call loads it.
constexpr std::size_t kMessageBytes = 256;
char messages[simdjson::NUM_ERROR_CODES][kMessageBytes];

void copyMessages(void* handle) {
    const auto* theirs =
        static_cast<const simdjson::internal::error_code_info*>(::dlsym(handle, "_ZN8simdjson8internal11error_codesE"));
    if (!theirs) cannotLoad(::dlerror());
    for (int code = 0; code < simdjson::NUM_ERROR_CODES; ++code) {
        std::strncpy(messages[code], theirs[code].message, kMessageBytes - 1);
    }
}

template <typename Function>
void bind(void* handle, const char* name, Function& function) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) cannotLoad(::dlerror());
    function = reinterpret_cast<Function>(symbol);
}

const Library& library() {
    static const Library loaded = [] {
        void* handle = ::dlopen(TOMELET_SIMDJSON_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
        if (!handle) cannotLoad(::dlerror());
        Library functions;
        bind(handle, "_ZN8simdjson13validate_utf8EPKcm", functions.validateUTF8);
        bind(handle, "_ZN8simdjson25get_active_implementationEv", functions.activeImplementation);
        bind(handle, "_ZN8simdjson8internal8to_charsEPcPKcd", functions.toChars);
        copyMessages(handle);
        return functions;
    }();
    return loaded;
}

} // namespace

namespace simdjson {

bool validate_utf8(const char* buf, std::size_t len) noexcept { return library().validateUTF8(buf, len); }

internal::atomic_ptr<const implementation>& get_active_implementation() { return library().activeImplementation(); }

namespace internal {

char* to_chars(char* first, const char* last, double value) { return library().toChars(first, last, value); }

// Constant: the entries point at the buffers, which are filled in later.
#define entry(code) error_code_info { static_cast<error_code>(code), messages[code] }
const error_code_info error_codes[] = {
    entry(0), entry(1), entry(2), entry(3), entry(4), entry(5), entry(6), entry(7), entry(8), entry(9),
    entry(10), entry(11), entry(12), entry(13), entry(14), entry(15), entry(16), entry(17), entry(18),
    entry(19), entry(20), entry(21), entry(22), entry(23), entry(24), entry(25), entry(26), entry(27),
    entry(28), entry(29), entry(30)
};
#undef entry
static_assert(std::size(error_codes) == NUM_ERROR_CODES, "the library's error codes changed: list them all");

} // namespace internal

} // namespace simdjson
