#include "embed-sidecar/embed_protocol.h"
#include "fuzz_target.h"

// A request line as the embedding program reads it; a request that decodes
// is written back, as the program echoes its id.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::acceptTypedErrors([&] {
        const auto request = json::decode<embed::EmbedRequest>(fuzz::bytes(data, size));
        embed::encodeLine(request.toJSON());
    });
    fuzz::acceptTypedErrors([&] { json::decode<embed::EmbedResponse>(fuzz::bytes(data, size)); });
    return 0;
}
