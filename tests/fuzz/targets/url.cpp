#include "fuzz_target.h"
#include "platform/http/url.h"

#include <string>

// The input splits at its first line feed into a base and a reference; the
// whole input is also parsed and decoded on its own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto text = fuzz::bytes(data, size);
    if (const auto url = http::URL::parse(text)) {
        // What a parsed URL writes must parse again.
        if (!http::URL::parse(url->toString())) __builtin_trap();
        url->authority();
        url->effectivePort();
    }
    http::percentDecode(text);
    http::percentEncodePathSegment(text);
    const auto split = text.find('\n');
    if (split != std::string_view::npos) {
        if (const auto resolved = http::resolveReference(text.substr(0, split), text.substr(split + 1)))
            http::URL::parse(*resolved);
    }
    return 0;
}
