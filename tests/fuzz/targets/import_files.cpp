#include "fuzz_target.h"
#include "ingest/tomelet_import_handoff.h"
#include "ingest/tomelet_import_queue_snapshot.h"

#include <string>

// The queue file and the hand-off file as both processes read them: what
// reads must write a file that reads back and writes the same bytes again.
namespace {

template <typename Decode, typename Encode>
void stable(std::string_view bytes, Decode decode, Encode encode) {
    const auto first = decode(bytes);
    if (!first) return;
    const std::string written = encode(*first);
    const auto second = decode(written);
    if (!second || encode(*second) != written) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto bytes = fuzz::bytes(data, size);
    stable(bytes, [](std::string_view b) { return decodeQueueFile(b); }, encodeQueueFile);
    stable(bytes, decodeHandoffFile, encodeHandoffFile);
    return 0;
}
