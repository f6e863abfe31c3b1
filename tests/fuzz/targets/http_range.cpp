#include "backend/api_client.h"
#include "fuzz_target.h"

// The "Range" header of a resumable upload's reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    http::Response response;
    response.status = 308;
    response.headers.push_back({"Range", std::string(fuzz::bytes(data, size))});
    nextUploadOffset(response);
    return 0;
}
