/*
 * Turns a parsed document into a flat list of sections and resolves selectors and chapter ordinals
 * against that list into page ranges. sections() first gathers section groups through a
 * GroupReferenceTable, and reads the stored structure only when that gives nothing and the
 * enrichment isn't v2. bookStructure and sectionRange both start from this list, so the table of
 * contents and the page ranges agree. The table holds pointers into the document, which must
 * outlive it, while the sections are copies. Entries that lack a required field are left out
 * without an error; selectors and ordinals that name nothing throw.
 */
#include "agent/readmodel/section_projection.h"

#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/lenient_json.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/collation.h"
#include "platform/core/text.h"

#include <unicode/regex.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tomelet::TomeletDoclingProjection {

namespace {

using Json = nlohmann::json;

// Serves both to build the reference of a group without "self_ref" and to filter the walk. A group
// whose own "self_ref" begins otherwise is never walked to, and can only turn up among the
// unreached ones.
constexpr std::string_view kGroupReferencePrefix = "#/groups/";

// Section pages as a selection, through the page grammar so that the same
// bounds apply as to a typed range.
PageSet pagesBetween(std::int64_t first, std::int64_t last) {
    // Pages 12 and 30 become the text "12-30". When the grammar yields no selection, the result is
    // an empty set, not every page.
    auto selection = parsePages(std::to_string(first) + "-" + std::to_string(last));
    return selection ? *selection : PageSet();
}

std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    // The patterns are literals in this file, so a failure here is a programming error and not a
    // matter of the book's data.
    if (U_FAILURE(status) || !compiled) throw std::logic_error(std::string("bad chapter pattern: ") + pattern);
    return compiled;
}

bool finds(const icu::RegexPattern& pattern, const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto subject = icu::UnicodeString::fromUTF8(text);
    // The matcher refers to the subject without copying it, so the subject has to be a named local
    // that outlives the matcher; a temporary would dangle.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
    // An ICU error counts as no match, here and after find, so a title that can't be matched
    // merely isn't chapter-like.
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

// Compiled once; a compiled pattern is immutable and may make matchers on
// any thread.
bool isChapterLike(const TomeletAgentSection& section) {
    // Matches "ch1", "chapter-03" and "ch_2-intro", but not "ch1a", since a separator or the end
    // must follow the digits. The pattern has no case flag; the id is lowercased before matching
    // instead.
    static const auto idPattern = compile("^(?:ch|chapter)[-_]?[0-9]+(?:$|[-_])", 0);
    // Not anchored: "第3章", "第十二章" or "Chapter 4" may stand anywhere in the title. "Chapter IV"
    // doesn't match, as the English form takes ASCII digits only.
    static const auto titlePattern =
        compile("(?:第\\s*[0-9０-９一二三四五六七八九十百]+\\s*章|\\bchapter\\s+[0-9]+\\b)", UREGEX_CASE_INSENSITIVE);
    return finds(*idPattern, text::lowercased(section.id)) || finds(*titlePattern, section.title);
}

// Ties keep their order: callers sort stably.
bool byStartLevelId(const TomeletAgentSection& a, const TomeletAgentSection& b) {
    // Ids compare as plain strings, so on the same page and level "s10" comes before "s2".
    if (a.startPage != b.startPage) return a.startPage < b.startPage;
    if (a.level != b.level) return a.level < b.level;
    return a.id < b.id;
}

} // namespace

// Works in two passes, because which group keeps a reference is known only once all have been
// seen. If groups 0 and 2 both give "#/groups/5", the map ends up with group 2 and the second pass
// leaves group 0 out, so each reference occurs once in the entries.
GroupReferenceTable::GroupReferenceTable(const Json& document) {
    const auto* groups = lenient::objectArray(document, "groups");
    if (!groups) return;
    std::vector<std::string> keys;
    keys.reserve(groups->size());
    for (std::size_t i = 0; i < groups->size(); ++i) {
        const auto& group = (*groups)[i];
        const auto* self = lenient::string(group, "self_ref");
        keys.push_back(self ? *self : std::string(kGroupReferencePrefix) + std::to_string(i));
        byReference_[keys.back()] = &group;
    }
    for (std::size_t i = 0; i < groups->size(); ++i) {
        // Compares addresses, not contents: two equal groups under one reference still count as
        // different, and only the later one passes.
        if (byReference_[keys[i]] == &(*groups)[i]) entries_.emplace_back(keys[i], &(*groups)[i]);
    }
}

const Json* GroupReferenceTable::group(const std::string& reference) const {
    auto it = byReference_.find(reference);
    return it == byReference_.end() ? nullptr : it->second;
}

const Json* sectionMeta(const Json& item) {
    const auto* meta = lenient::object(item, "meta");
    return meta ? lenient::object(*meta, "tomelet__section") : nullptr;
}

// Needs only the id, whereas sectionFromGroup also needs level and start page. A parentId can
// therefore name a group that is itself missing from the section list.
std::optional<std::string> groupSectionId(const std::string& reference, const GroupReferenceTable& table) {
    const auto* group = table.group(reference);
    const auto* meta = group ? sectionMeta(*group) : nullptr;
    return meta ? lenient::optionalString(*meta, "id") : std::nullopt;
}

std::optional<TomeletAgentSection> sectionFromGroup(const Json& group, const GroupReferenceTable& table) {
    const auto* meta = sectionMeta(group);
    if (!meta) return std::nullopt;
    const auto* id = lenient::string(*meta, "id");
    const auto level = lenient::integer(*meta, "level");
    const auto startPage = lenient::integer(*meta, "start_page");
    // Rejecting a group here doesn't hide what lies below it: collectGroupSections walks its
    // children all the same.
    if (!id || !level || !startPage) return std::nullopt;
    TomeletAgentSection section;
    section.id = *id;
    section.level = *level;
    section.startPage = *startPage;
    // Looks at the direct parent only. Under the body or a plain group the parentId stays unset,
    // even when a section lies further up.
    if (const auto* parent = lenient::object(group, "parent")) {
        if (const auto* reference = lenient::string(*parent, "$ref")) section.parentId = groupSectionId(*reference, table);
    }
    if (const auto* title = lenient::string(*meta, "title")) {
        section.title = *title;
    } else if (const auto* name = lenient::string(group, "name")) {
        section.title = *name;
    }
    // Without an end page the section covers its start page alone.
    section.endPage = lenient::integer(*meta, "end_page").value_or(*startPage);
    section.confidence = lenient::number(*meta, "confidence");
    section.startPageLabel = lenient::optionalString(*meta, "start_page_label");
    section.endPageLabel = lenient::optionalString(*meta, "end_page_label");
    section.headingRef = lenient::optionalString(*meta, "heading_ref");
    return section;
}

// Each frame is one children array and the index of its next child, which replaces the call stack
// of a recursive walk. With A holding A1 and A2, followed by B, the result is A, A1, A2, B. The
// visited set belongs to the caller, who uses it afterwards to tell which groups were never
// reached.
void collectGroupSections(const Json& children, std::unordered_set<std::string>& visited,
                          const GroupReferenceTable& table, std::vector<TomeletAgentSection>& result) {
    struct Frame {
        const Json* children;
        std::size_t next;
    };
    if (!children.is_array()) return;
    std::vector<Frame> stack{{&children, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.children->size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before a child's array is pushed, so that the walk resumes at the
        // next sibling when that array is done.
        const Json& child = (*frame.children)[frame.next++];
        const auto* reference = lenient::string(child, "$ref");
        if (!reference || !reference->starts_with(kGroupReferencePrefix)) continue;
        // Marked before the lookup and before the children are pushed, so a group that refers back
        // to itself or to an ancestor is dropped at this line.
        if (!visited.insert(*reference).second) continue;
        const auto* group = table.group(*reference);
        if (!group) continue;
        // A group that isn't a section adds nothing but is still descended into, so sections
        // nested in plain groups are found.
        if (auto section = sectionFromGroup(*group, table)) result.push_back(std::move(*section));
        // `frame` may dangle once the stack grows; it isn't used below.
        if (const auto* grandchildren = lenient::objectArray(*group, "children")) stack.push_back({grandchildren, 0});
    }
}

// Reached sections keep the order of the body, even where their start pages run backwards; only
// the unreached ones are sorted. Those aren't walked for children, since every group is in the
// table and gets its own turn in the loop.
std::vector<TomeletAgentSection> sectionsFromGroups(const Json& document) {
    std::vector<TomeletAgentSection> result;
    const GroupReferenceTable table(document);
    if (table.entries().empty()) return result;
    std::unordered_set<std::string> visited;
    const auto* body = lenient::object(document, "body");
    if (const auto* children = body ? lenient::objectArray(*body, "children") : nullptr) {
        collectGroupSections(*children, visited, table, result);
    }
    std::vector<TomeletAgentSection> unreached;
    for (const auto& [reference, group] : table.entries()) {
        if (visited.contains(reference)) continue;
        if (auto section = sectionFromGroup(*group, table)) unreached.push_back(std::move(*section));
    }
    std::stable_sort(unreached.begin(), unreached.end(), byStartLevelId);
    result.insert(result.end(), std::make_move_iterator(unreached.begin()), std::make_move_iterator(unreached.end()));
    return result;
}

std::optional<TomeletAgentSection> sectionFromStructure(const Json& entry) {
    const auto* id = lenient::string(entry, "id");
    const auto* title = lenient::string(entry, "title");
    const auto level = lenient::integer(entry, "level");
    const auto startPage = lenient::integer(entry, "startPage");
    const auto endPage = lenient::integer(entry, "endPage");
    // Stricter than sectionFromGroup: a missing title or end page has no fallback here and drops
    // the entry.
    if (!id || !title || !level || !startPage || !endPage) return std::nullopt;
    TomeletAgentSection section;
    section.id = *id;
    section.parentId = lenient::optionalString(entry, "parentId");
    section.level = *level;
    section.title = *title;
    section.startPage = *startPage;
    section.endPage = *endPage;
    section.confidence = lenient::number(entry, "confidence");
    section.startPageLabel = lenient::optionalString(entry, "startPageLabel");
    section.endPageLabel = lenient::optionalString(entry, "endPageLabel");
    return section;
}

std::vector<TomeletAgentSection> sectionsFromStructure(const Json& document) {
    std::vector<TomeletAgentSection> result;
    const auto* block = enrichment(document);
    const auto* structure = block ? lenient::object(*block, "structure") : nullptr;
    const auto* entries = structure ? lenient::objectArray(*structure, "sections") : nullptr;
    if (!entries) return result;
    for (const auto& entry : *entries) {
        if (auto section = sectionFromStructure(entry)) result.push_back(std::move(*section));
    }
    // A level 1 section on pages 5 to 20 comes before a level 2 section on pages 5 to 7. Unlike
    // byStartLevelId, the last key is the end page, so of two sections with equal start and level
    // the shorter comes first.
    std::stable_sort(result.begin(), result.end(), [](const TomeletAgentSection& a, const TomeletAgentSection& b) {
        if (a.startPage != b.startPage) return a.startPage < b.startPage;
        if (a.level != b.level) return a.level < b.level;
        return a.endPage < b.endPage;
    });
    return result;
}

std::vector<TomeletAgentSection> sections(const Json& document) {
    auto fromGroups = sectionsFromGroups(document);
    // A v2 document without section groups yields an empty list, even if it stores a structure.
    if (fromGroups.empty() && !hasEnrichmentV2(document)) return sectionsFromStructure(document);
    return fromGroups;
}

// The sections come from the common list, while the stored structure supplies the surrounding
// fields. Sections stored in it are used only when sections() itself fell back to them.
std::optional<BookStructureDocument> bookStructure(const Json& document, const std::string& title,
                                                   std::int64_t pageCount) {
    const auto list = sections(document);
    if (list.empty()) return std::nullopt;
    // Stands in for a missing structure, so that every read below falls through to its default
    // without a null check. It is static because st refers to it.
    static const Json emptyObject = Json::object();
    const auto* block = enrichment(document);
    const auto* stored = block ? lenient::object(*block, "structure") : nullptr;
    const Json& st = stored ? *stored : emptyObject;
    BookStructureDocument structure;
    structure.schemaVersion = lenient::optionalString(st, "schemaVersion").value_or(kGroupStructureSchemaVersion);
    structure.title = lenient::optionalString(st, "title").value_or(title);
    structure.language = lenient::optionalString(st, "language").value_or("ja");
    structure.pageCount = lenient::integer(st, "pageCount").value_or(pageCount);
    structure.printedPageOffset = lenient::integer(st, "printedPageOffset");
    structure.sections.reserve(list.size());
    for (const auto& section : list) {
        BookSection out;
        out.id = section.id;
        out.parentId = section.parentId;
        out.level = section.level;
        out.title = section.title;
        out.startPage = section.startPage;
        out.endPage = section.endPage;
        out.startPageLabel = section.startPageLabel;
        out.endPageLabel = section.endPageLabel;
        // A missing confidence becomes 0 and can't be told from a stored 0 afterwards.
        out.confidence = section.confidence.value_or(0);
        out.evidence = "";
        structure.sections.push_back(std::move(out));
    }
    structure.notes = lenient::stringArray(st, "notes").value_or(std::vector<std::string>{});
    structure.provider = lenient::optionalString(st, "provider");
    structure.model = lenient::optionalString(st, "model");
    structure.reasoningEffort = lenient::optionalString(st, "reasoningEffort");
    return structure;
}

// Exact matches are tried over the whole list before partial ones, so "Data" selects the section
// of that title although "Database" contains it too.
TomeletAgentSection sectionSelector(std::string_view selector, const std::vector<TomeletAgentSection>& sections) {
    const std::string folded = text::caseFolded(selector);
    for (const auto& section : sections) {
        // Id and title are tested in the same pass: an earlier section's title wins over a later
        // section's id.
        if (text::caseFolded(section.id) == folded || text::caseFolded(section.title) == folded) return section;
    }
    std::vector<const TomeletAgentSection*> candidates;
    for (const auto& section : sections) {
        if (text::localizedCaseInsensitiveContains(section.title, selector)) candidates.push_back(&section);
    }
    if (candidates.size() == 1) return *candidates.front();
    if (candidates.empty()) throw TomeletAgentError::invalidArguments("Section not found: " + std::string(selector));
    std::string titles;
    for (const auto* candidate : candidates) {
        if (!titles.empty()) titles += ", ";
        titles += candidate->title;
    }
    throw TomeletAgentError::invalidArguments("Section selector is ambiguous (" + std::string(selector) + "): " + titles);
}

SectionRange sectionRange(const Json& document, const std::optional<std::string>& fromSection,
                          const std::optional<std::string>& toSection, const std::optional<std::string>& chapters) {
    return sectionRange(sections(document), fromSection, toSection, chapters);
}

SectionRange sectionRange(const std::vector<TomeletAgentSection>& list, const std::optional<std::string>& fromSection,
                          const std::optional<std::string>& toSection, const std::optional<std::string>& chapters) {
    // An empty string counts as not given, and the section selectors then apply.
    if (chapters && !chapters->empty()) {
        std::vector<const TomeletAgentSection*> levelOne;
        std::vector<const TomeletAgentSection*> chapterLike;
        for (const auto& section : list) {
            if (section.level != 1) continue;
            levelOne.push_back(&section);
            if (isChapterLike(section)) chapterLike.push_back(&section);
        }
        // Ordinals count positions, not printed numbers. With "Preface", "Chapter 1" and "Chapter
        // 2" at level 1, ordinal 1 is "Chapter 1"; with "Preface", "Methods" and "Results" none is
        // chapter-like, and ordinal 1 is "Preface".
        const auto& chapterList = chapterLike.empty() ? levelOne : chapterLike;
        const auto ordinals = parsePages(*chapters);
        if (!ordinals) return {SectionRange::Kind::all, {}};
        const auto chapterCount = static_cast<std::int64_t>(chapterList.size());
        // The ordinals are at least 1; every one must name a chapter.
        const auto& ranges = ordinals->ranges();
        // Checking the last bound is enough only because the ranges ascend. It also guards the
        // indexing below: with no chapters the count is 0, and any ordinal throws.
        if (ranges.back().second > chapterCount) {
            throw TomeletAgentError::invalidArguments("--chapters refers to chapter ordinals; run outline to inspect them");
        }
        // Only the outermost ordinals matter: 1 and 3 select chapter 2 as well. Subtracting 1
        // turns an ordinal into an index.
        const auto* first = chapterList[static_cast<std::size_t>(ranges.front().first - 1)];
        const auto* last = chapterList[static_cast<std::size_t>(ranges.back().second - 1)];
        return {SectionRange::Kind::pages, pagesBetween(first->startPage, last->endPage)};
    }
    if (!fromSection && !toSection) return {SectionRange::Kind::none, {}};
    // A single selector serves as both ends, so giving only a from-section selects that section
    // and not the rest of the book.
    const auto start = sectionSelector(fromSection ? *fromSection : *toSection, list);
    const auto end = sectionSelector(toSection ? *toSection : *fromSection, list);
    // Compares the end of the one with the start of the other, so overlapping sections pass. From
    // pages 10 to 20 to a section on pages 5 to 12 gives 10 to 12; a section on pages 5 to 9
    // throws.
    if (end.endPage < start.startPage) {
        throw TomeletAgentError::invalidArguments("The ending section precedes the starting section");
    }
    return {SectionRange::Kind::pages, pagesBetween(start.startPage, end.endPage)};
}

} // namespace tomelet::TomeletDoclingProjection
