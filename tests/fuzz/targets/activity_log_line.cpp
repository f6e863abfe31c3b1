/*
 * Feeds the same bytes to the log entry decoder, which may throw typed errors, and to
 * logLevelFromText, which may not.
 */
#include "diagnostics/activity_log.h"
#include "fuzz_target.h"
#include "model/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto text = fuzz::bytes(data, size);
    fuzz::acceptTypedErrors([&] { json::decode<TomeletLogEntry>(text); });
    logLevelFromText(text);
    return 0;
}
