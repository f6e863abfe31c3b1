/*
 * Converts between the model's answer text and the typed draft. An answer is stripped of fences,
 * checked as UTF-8 and then decoded through the two fromJSON functions. Only the JSON's shape is
 * judged here; level ranges, pages and heading ids are left to the assembler.
 */
#include "analysis/book_structure_draft.h"

#include "model/book_structure_validation_error.h"
#include "platform/core/text.h"

namespace tomelet::analysis {

namespace {
// The search resumes where the last marker was cut out. The marker must not be empty, or the loop
// would never advance.
void removeAll(std::string& text, std::string_view marker) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) text.erase(at, marker.size());
}
} // namespace

std::string withoutCodeFences(std::string_view answer) {
    std::string text(answer);
    // The longer marker goes first; otherwise removing "```" would leave a stray "json" in front
    // of the object.
    removeAll(text, "```json");
    removeAll(text, "```");
    return text::trimmed(text);
}

BookStructureDraft::Section BookStructureDraft::Section::fromJSON(const json::Reader& r) {
    Section s;
    s.headingIDs = r.required<std::vector<std::string>>("heading_ids");
    s.title = r.optional<std::string>("title");
    s.page = r.optional<std::int64_t>("page");
    s.level = r.required<std::int64_t>("level");
    return s;
}

json::Json BookStructureDraft::Section::toJSON() const {
    auto object = json::ObjectWriter().set("heading_ids", headingIDs).set("level", level).result();
    // A missing title or page is written as null, so both keys are present in every section.
    object["title"] = title ? json::Json(*title) : json::Json(nullptr);
    object["page"] = page ? json::Json(*page) : json::Json(nullptr);
    return object;
}

BookStructureDraft BookStructureDraft::fromJSON(const json::Reader& r) {
    BookStructureDraft d;
    d.sections = r.required<std::vector<Section>>("sections");
    d.notes = r.required<std::vector<std::string>>("notes");
    return d;
}

json::Json BookStructureDraft::toJSON() const {
    return json::ObjectWriter().set("sections", sections).set("notes", notes).result();
}

BookStructureDraft BookStructureDraft::parse(std::string_view answer) {
    try {
        auto cleaned = withoutCodeFences(answer);
        // Caught just below, so broken UTF-8 is reported with the same reason as malformed JSON.
        if (!text::isValidUTF8(cleaned)) throw json::DecodingError(json::DecodingError::Kind::dataCorrupted, "", "UTF-8");
        return json::decode<BookStructureDraft>(std::string_view(cleaned));
    } catch (const std::exception&) {
        throw BookStructureValidationError({"出力がJSON Schemaに一致するJSONではありません"});
    }
}

} // namespace tomelet::analysis
