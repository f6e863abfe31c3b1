#include "fuzz_target.h"
#include "platform/http/response_header_line.h"

// Any line a server sends reads as one kind: a status code is 0 or three
// digits the line spells out, a field's name and value carry no surrounding
// blanks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet::http;
    const auto line = readResponseHeaderLine(tomelet::fuzz::bytes(data, size));
    if (line.status != 0 && (line.status < 100 || line.status > 999)) __builtin_trap();
    if (line.kind != ResponseHeaderLine::Kind::status && line.status != 0) __builtin_trap();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (const auto* text : {&line.name, &line.value}) {
        if (!text->empty() && (blank(text->front()) || blank(text->back()))) __builtin_trap();
    }
    return 0;
}
