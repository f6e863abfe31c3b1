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
constexpr std::string_view kPage = R"({
    "page": 5,
    "lines": [
        {"id": "L0", "text": "本文", "rect": {"x": 0.1, "y": 0.8, "width": 0.8, "height": 0.05},
         "role": "body", "writing_mode": "horizontal"},
        {"id": "L1", "text": "A B", "rect": {"x": 0.1, "y": 0.7, "width": 0.8, "height": 0.05},
         "role": "body", "writing_mode": "horizontal", "segments": [
            {"id": "L1.0", "text": "A", "rect": {"x": 0.1, "y": 0.7, "width": 0.3, "height": 0.05}},
            {"id": "L1.1", "text": "B", "rect": {"x": 0.5, "y": 0.7, "width": 0.3, "height": 0.05}}]},
        {"id": "L3", "text": "注", "rect": {"x": 0.9, "y": 0.1, "width": 0.05, "height": 0.05},
         "role": "margin", "writing_mode": "horizontal"}
    ],
    "docling_elements": [
        {"ref": "#/tables/0", "label": "table", "content_layer": "body", "num_rows": 3, "num_cols": 2, "cell_count": 6},
        {"ref": "#/tables/1", "label": "table", "content_layer": "body"},
        {"ref": "#/pictures/0", "label": "picture", "content_layer": "body"},
        {"ref": "#/texts/0", "label": "text", "content_layer": "body", "text": "本文"}
    ]
})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    using namespace tomelet::pagelayout;
    static const auto input = [] {
        auto page = json::decode<DoclingPageLayoutInput>(kPage);
        // Whether a line is required is not part of the JSON form.
        page.lines[2].isRequired = false;
        return page;
    }();
    fuzz::acceptTypedErrors([&] {
        const auto layout = parsePageLayout(fuzz::bytes(data, size));
        const auto written = json::decode<DoclingPageLayout>(std::string_view(layout.toJSON().dump()));
        if (written != layout) __builtin_trap();
        const auto cleaned = validate(layout, input);
        if (validate(cleaned, input) != cleaned) __builtin_trap();
    });
    return 0;
}
