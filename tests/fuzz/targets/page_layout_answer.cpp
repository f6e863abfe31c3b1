#include "fuzz_target.h"
#include "model/json_codec.h"
#include "pagelayout/docling_page_layout_validation.h"
#include "pagelayout/page_layout_prompt.h"

// The model's answer for one page as the page-layout analyzer reads and
// checks it against the page: an answer that passes, once cleaned, passes
// again unchanged.
namespace {

// Page 5: a body line, a line split in two, a margin line that may be left
// out; a table with 3 rows, a table without a row count, a picture and a
// text element.
tomelet::DoclingPageLayoutInput pageInput() {
    using namespace tomelet;
    DoclingPageLayoutInput input;
    input.page = 5;
    input.lines = {
        {"L0", "本文", {}, "body", "horizontal", true, std::nullopt},
        {"L1", "A B", {}, "body", "horizontal", true,
         std::vector<DoclingPageLayoutLineSegment>{{"L1.0", "A", {}, 0, 1}, {"L1.1", "B", {}, 2, 3}}},
        {"L3", "注", {}, "margin", "horizontal", false, std::nullopt},
    };
    input.doclingElements = {
        {"#/tables/0", "table", "body", std::nullopt, {}, 3, 2, 6, {}},
        {"#/tables/1", "table", "body", std::nullopt, {}, {}, {}, {}, {}},
        {"#/pictures/0", "picture", "body", std::nullopt, {}, {}, {}, {}, {}},
        {"#/texts/0", "text", "body", std::nullopt, "本文", {}, {}, {}, {}},
    };
    return input;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    using namespace tomelet::pagelayout;
    static const auto input = pageInput();
    fuzz::acceptTypedErrors([&] {
        const auto layout = parsePageLayout(fuzz::bytes(data, size));
        const auto written = json::decode<DoclingPageLayout>(std::string_view(layout.toJSON().dump()));
        if (written != layout) __builtin_trap();
        const auto cleaned = validate(layout, input);
        if (validate(cleaned, input) != cleaned) __builtin_trap();
    });
    return 0;
}
