#include "model/structure_page_inputs.h"

namespace tomelet {

StructureOCRPage StructureOCRPage::fromJSON(const json::Reader& r) {
    StructureOCRPage v;
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.text = r.required<std::string>("text");
    return v;
}

json::Json StructureOCRPage::toJSON() const {
    return json::ObjectWriter().set("pageNumber", pageNumber).set("text", text).result();
}

} // namespace tomelet
