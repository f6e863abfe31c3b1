/*
 * Converts a book's section structure to and from JSON and hashes it. A document reads its
 * sections as a list of BookSection values, and each section stands alone: parentId is kept as
 * text and isn't resolved to another section here. Both hashes take in the same fields that ==
 * compares.
 */
#include "model/book_structure_document.h"

namespace tomelet {

std::size_t BookSection::hash() const {
    return hashValues(id, parentId, level, title, startPage, endPage, startPageLabel, endPageLabel, confidence, evidence);
}

BookSection BookSection::fromJSON(const json::Reader& r) {
    BookSection v;
    v.id = r.required<std::string>("id");
    v.parentId = r.optional<std::string>("parentId");
    // The struct's defaults don't stand in for missing keys: level, startPage and endPage are 1 in
    // a fresh section but must be present in the JSON.
    v.level = r.required<std::int64_t>("level");
    v.title = r.required<std::string>("title");
    v.startPage = r.required<std::int64_t>("startPage");
    v.endPage = r.required<std::int64_t>("endPage");
    v.startPageLabel = r.optional<std::string>("startPageLabel");
    v.endPageLabel = r.optional<std::string>("endPageLabel");
    v.confidence = r.required<double>("confidence");
    v.evidence = r.required<std::string>("evidence");
    return v;
}

json::Json BookSection::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("parentId", parentId)
        .set("level", level)
        .set("title", title)
        .set("startPage", startPage)
        .set("endPage", endPage)
        .set("startPageLabel", startPageLabel)
        .set("endPageLabel", endPageLabel)
        .set("confidence", confidence)
        .set("evidence", evidence)
        .result();
}

std::size_t BookStructureDocument::hash() const {
    // The list is folded into one number seeded with its count: an empty list yields 0, and a list
    // of two starts from 2 before both section hashes go in.
    std::size_t sectionsHash = sections.size();
    for (const auto& section : sections) hashCombine(sectionsHash, section.hash());
    return hashValues(schemaVersion, title, language, pageCount, printedPageOffset, sectionsHash, notes, provider, model,
                      reasoningEffort);
}

BookStructureDocument BookStructureDocument::fromJSON(const json::Reader& r) {
    BookStructureDocument v;
    // The version text is stored, not compared with kSchemaVersion; a caller that depends on the
    // version has to compare it.
    v.schemaVersion = r.required<std::string>("schemaVersion");
    v.title = r.required<std::string>("title");
    v.language = r.required<std::string>("language");
    v.pageCount = r.required<std::int64_t>("pageCount");
    // For example 12 when PDF page 15 carries the printed number 3. Absent is not the same as 0,
    // which says that both numberings coincide.
    v.printedPageOffset = r.optional<std::int64_t>("printedPageOffset");
    v.sections = r.required<std::vector<BookSection>>("sections");
    v.notes = r.required<std::vector<std::string>>("notes");
    v.provider = r.optional<std::string>("provider");
    v.model = r.optional<std::string>("model");
    v.reasoningEffort = r.optional<std::string>("reasoningEffort");
    return v;
}

json::Json BookStructureDocument::toJSON() const {
    return json::ObjectWriter()
        .set("schemaVersion", schemaVersion)
        .set("title", title)
        .set("language", language)
        .set("pageCount", pageCount)
        .set("printedPageOffset", printedPageOffset)
        .set("sections", sections)
        .set("notes", notes)
        .set("provider", provider)
        .set("model", model)
        .set("reasoningEffort", reasoningEffort)
        .result();
}

} // namespace tomelet
