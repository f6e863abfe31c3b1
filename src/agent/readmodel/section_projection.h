// A book's chapters and sections from its DoclingDocument: the section
// groups reached from the body (depth first, then the unreached ones), or
// else the enrichment's stored structure; the BookStructureDocument the
// reader shows as its table of contents; and the page ranges that section
// selectors and chapter ordinals name.
#pragma once

#include "agent/readmodel/agent_section.h"
#include "agent/readmodel/page_selection.h"
#include "model/book_structure_document.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tomelet::TomeletDoclingProjection {

inline constexpr const char* kGroupStructureSchemaVersion = "tomelet.docling-groups";

// The root groups by reference: a group's "self_ref", or "#/groups/<i>"
// without one; a later group with the same reference replaces the earlier.
// Points into the document it was built from.
class GroupReferenceTable {
public:
    explicit GroupReferenceTable(const nlohmann::json& document);
    const nlohmann::json* group(const std::string& reference) const;
    // Every (reference, group) kept, in the order of the groups' positions.
    const std::vector<std::pair<std::string, const nlohmann::json*>>& entries() const { return entries_; }

private:
    std::unordered_map<std::string, const nlohmann::json*> byReference_;
    std::vector<std::pair<std::string, const nlohmann::json*>> entries_;
};

// An item's meta.tomelet__section object, or null.
const nlohmann::json* sectionMeta(const nlohmann::json& item);
// The section id of the group a reference names, when that group is a section.
std::optional<std::string> groupSectionId(const std::string& reference, const GroupReferenceTable& table);
// The section a group stands for: needs id, level and start_page in its
// section meta.
std::optional<TomeletAgentSection> sectionFromGroup(const nlohmann::json& group, const GroupReferenceTable& table);
// Walks reference objects depth first: a "#/groups/" reference is visited
// once (cycles and shared subtrees end), its section appended when it is one
// and its own children walked before the next sibling. Iterative, so a long
// chain of nested groups can't exhaust the stack.
void collectGroupSections(const nlohmann::json& children, std::unordered_set<std::string>& visited,
                          const GroupReferenceTable& table, std::vector<TomeletAgentSection>& result);
// The walked sections of body.children, then the unreached section groups
// sorted by start page, level and id.
std::vector<TomeletAgentSection> sectionsFromGroups(const nlohmann::json& document);
// One section of the enrichment's structure (camelCase keys; needs id,
// title, level, startPage and endPage).
std::optional<TomeletAgentSection> sectionFromStructure(const nlohmann::json& section);
// The enrichment's structure sections, sorted by start page, level and end page.
std::vector<TomeletAgentSection> sectionsFromStructure(const nlohmann::json& document);

// The section list every reader takes: the section groups; when there are
// none and the enrichment isn't v2, the structure's sections.
std::vector<TomeletAgentSection> sections(const nlohmann::json& document);

// The structure the reader shows, from the section list and the stored
// structure's fields where present (defaults: schema "tomelet.docling-groups",
// the caller's title and page count, language "ja", no notes). None when
// the document has no sections.
std::optional<BookStructureDocument> bookStructure(const nlohmann::json& document, const std::string& title,
                                                   std::int64_t pageCount);

// The section a selector names: the first whose id or title equals it
// ignoring case, else the one title containing it (locale rules). Throws
// TomeletAgentError::invalidArguments when none or several titles match.
TomeletAgentSection sectionSelector(std::string_view selector, const std::vector<TomeletAgentSection>& sections);

// What --from-section, --to-section and --chapters ask for.
struct SectionRange {
    enum class Kind {
        none,   // no range was asked for; --pages applies
        all,    // every page
        pages,  // the pages in `pages`
    };
    Kind kind = Kind::none;
    PageSet pages;
    friend bool operator==(const SectionRange&, const SectionRange&) = default;
};

// Chapters (when given and not empty) win over the section selectors: the
// ordinals, in the page grammar, name level-1 sections (only the
// chapter-like ones when there are any) and select from the first named
// chapter's start to the last one's end. Otherwise the from- and to-sections
// select from the start of the one to the end of the other. Throws
// invalidArguments or invalidPageRange.
SectionRange sectionRange(const nlohmann::json& document, const std::optional<std::string>& fromSection,
                          const std::optional<std::string>& toSection, const std::optional<std::string>& chapters);
// The same over the document's section list (sections).
SectionRange sectionRange(const std::vector<TomeletAgentSection>& sections, const std::optional<std::string>& fromSection,
                          const std::optional<std::string>& toSection, const std::optional<std::string>& chapters);

} // namespace tomelet::TomeletDoclingProjection
