#include "json_records.h"
#include "llm/codex_messages.h"

// One line of the app server as its client reads it, then the replies the
// client decodes from a result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    using namespace tomelet::llm;
    fuzz::decodeRecords<RPCIncoming, LoginStartResponse, AccountReadResponse, OpenAIModelListResponse>(data, size);
    return 0;
}
