/*
 * Builds the structure document in two passes. The first walks the draft in the model's order and
 * turns each usable section into an entry, anchored to a heading or, without heading ids, to a
 * page; fatal faults collect as reasons and lesser ones as notes. The second needs the entries
 * sorted by page and order, because it derives ids, parents and end pages from their neighbours in
 * that sequence.
 */
#include "analysis/book_structure_assembler.h"

#include "model/book_structure_validation_error.h"
#include "platform/core/text.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tomelet::analysis {

namespace {

constexpr std::size_t kMaximumTitleCharacters = 300;
constexpr std::size_t kModelNotes = 3;
constexpr std::size_t kAssemblerNotes = 5;

// A section placed in the book but not yet numbered. An order of -1 sorts before the page's
// headings, whose orders count from 0. `top` says that nothing precedes the entry on its page,
// which decides whether the section before it may still reach that page.
struct Entry {
    std::int64_t page = 0;
    std::int64_t order = -1;
    bool top = true;
    std::string title;
    std::int64_t level = 1;
    double confidence = 0;
    std::string evidence;
};

// Counts from 1, so the draft's first section is reported as "sections[1]".
std::string sectionLabel(std::size_t n) { return "sections[" + std::to_string(n) + "]"; }

} // namespace

BookStructureDocument BookStructureAssembler::assemble(const BookStructureDraft& draft,
                                                       const BookStructureEvidence& evidence,
                                                       const llm::ProviderIdentity& identity) {
    std::unordered_map<std::string, const BookHeadingCandidate*> headingsByID;
    for (const auto& heading : evidence.headings) headingsByID.emplace(heading.id, &heading);

    std::vector<std::string> reasons, notes;
    std::vector<Entry> entries;
    std::unordered_set<std::string> claimed;
    // At least 1, so page 1 stays acceptable even when the page count is 0.
    const auto lastPage = std::max<std::int64_t>(evidence.pageCount, 1);
    // The order of the draft's latest entry on each page: an entry placed by
    // its page alone comes after the ones the draft lists before it there,
    // as a bookmark or contents line found no heading between two that did.
    std::map<std::int64_t, std::int64_t> latestOrder;

    for (std::size_t index = 0; index < draft.sections.size(); ++index) {
        const auto& section = draft.sections[index];
        const auto n = index + 1;
        if (section.level < 1 || section.level > 6) {
            reasons.push_back(sectionLabel(n) + " の level が1〜6ではありません");
            continue;
        }
        std::optional<std::string> title;
        if (section.title) {
            // A title that normalizes to nothing counts as missing: the heading text then stands
            // in for it, or the item is dropped if it names no heading.
            auto normalized = text::graphemePrefix(text::collapsedWhitespace(*section.title), kMaximumTitleCharacters);
            if (!normalized.empty()) title = std::move(normalized);
        }
        if (!section.headingIDs.empty()) {
            std::vector<const BookHeadingCandidate*> headings;
            for (const auto& id : section.headingIDs) {
                auto found = headingsByID.find(id);
                if (found == headingsByID.end()) {
                    reasons.push_back(sectionLabel(n) + " の " + id + " は headings にありません");
                } else if (!claimed.insert(id).second) {
                    // A heading belongs to the first section that names it, in draft order; a
                    // later claim costs that section the heading but does not reject the draft.
                    notes.push_back(id + " を2つの節で指していたため、後の節から外した");
                } else {
                    headings.push_back(found->second);
                }
            }
            // No heading is left to anchor to, and the section's own page is not tried instead.
            if (headings.empty()) continue;
            // The model may list ids in any order; the earliest heading in the book becomes the
            // anchor and the joined text reads in page order.
            std::stable_sort(headings.begin(), headings.end(), [](const auto* a, const auto* b) {
                if (a->page != b->page) return a->page < b->page;
                return a->order < b->order;
            });
            std::string headingText;
            bool pageLayoutOnly = true;
            for (const auto* heading : headings) {
                if (!headingText.empty()) headingText += ' ';
                headingText += heading->text;
                // One heading from another source is enough to lower the whole section's
                // confidence from 0.9 to 0.7.
                if (heading->source != "page_layout") pageLayoutOnly = false;
            }
            headingText = text::graphemePrefix(headingText, kMaximumTitleCharacters);
            const auto* anchor = headings.front();
            Entry entry;
            entry.page = anchor->page;
            entry.order = anchor->order;
            entry.top = anchor->top;
            entry.title = title.value_or(headingText);
            entry.level = section.level;
            entry.confidence = pageLayoutOnly ? 0.9 : 0.7;
            entry.evidence = std::to_string(anchor->page) + "ページの見出し「" + text::graphemePrefix(headingText, 40) + "」";
            if (!pageLayoutOnly) entry.evidence += "（Doclingの見出し）";
            latestOrder[entry.page] = entry.order;
            entries.push_back(std::move(entry));
            continue;
        }
        if (!title) {
            notes.push_back("見出しも目次の文字もない項目を除いた");
        } else if (section.page && *section.page >= 1 && *section.page <= lastPage) {
            Entry entry;
            entry.page = *section.page;
            // If the draft has already placed a heading of order 3 on this page, the entry takes 3
            // as well and the stable sort keeps it behind that heading. With nothing placed there
            // yet it keeps -1 and counts as the top of the page.
            if (auto before = latestOrder.find(entry.page); before != latestOrder.end()) {
                entry.order = before->second;
                entry.top = false;
            }
            latestOrder[entry.page] = entry.order;
            entry.title = *title;
            entry.level = section.level;
            entry.confidence = 0.6;
            entry.evidence = "目次の項目（" + std::to_string(*section.page) + "ページ）。本文の見出しは見つからなかった";
            entries.push_back(std::move(entry));
        } else {
            notes.push_back("目次の項目「" + text::graphemePrefix(*title, 20) + "」は本文のページが分からないため除いた");
        }
    }

    // Thrown only after the whole draft is read, so one corrected request can name every fault at
    // once.
    if (!reasons.empty()) throw BookStructureValidationError(std::move(reasons));
    // A draft without sections is a valid answer; one whose sections were all dropped is not.
    if (!draft.sections.empty() && entries.empty()) {
        throw BookStructureValidationError(
            {"使える節がありません。heading_ids で見出しを指すか、目次の項目に title と page を入れてください"});
    }

    // Must be stable: entries that share a page and an order keep the draft's sequence.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.page != b.page) return a.page < b.page;
        return a.order < b.order;
    });
    // Shifts the levels so the shallowest becomes 1: levels 2, 3, 2 have base 1 and turn into 1,
    // 2, 1.
    std::int64_t base = 0;
    if (!entries.empty()) {
        base = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                   return a.level < b.level;
               })->level - 1;
    }
    for (auto& entry : entries) entry.level -= base;

    BookStructureDocument document;
    document.schemaVersion = BookStructureDocument::kSchemaVersion;
    document.title = evidence.title;
    document.language = "ja";
    document.pageCount = evidence.pageCount;
    document.printedPageOffset = evidence.printedPageOffset;
    // The open ancestors, with levels rising from bottom to top. Entries at the same or a deeper
    // level are popped first, so the one left on top is the nearest shallower section and becomes
    // the parent, even when a level is skipped.
    std::vector<std::pair<std::int64_t, std::string>> stack;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& entry = entries[k];
        while (!stack.empty() && stack.back().first >= entry.level) stack.pop_back();
        BookSection section;
        section.id = "sec-" + std::to_string(k + 1);
        if (!stack.empty()) section.parentId = stack.back().second;
        section.level = entry.level;
        section.title = entry.title;
        section.startPage = entry.page;
        // Keeps the end from falling before the start when the page count is smaller than the
        // entry's page.
        const auto bookEnd = std::max(entry.page, evidence.pageCount);
        section.endPage = bookEnd;
        // A section runs until the next one at its own level or shallower; deeper ones lie inside
        // it. From page 5 with the next at page 12, it ends on 11 if that one opens its page, else
        // on 12. If both start on page 5, the end stays 5.
        for (std::size_t next = k + 1; next < entries.size(); ++next) {
            if (entries[next].level > entry.level) continue;
            const auto before = entries[next].page - (entries[next].top ? 1 : 0);
            section.endPage = std::min(std::max(before, entry.page), bookEnd);
            break;
        }
        section.startPageLabel = evidence.printedPageLabel(section.startPage);
        section.endPageLabel = evidence.printedPageLabel(section.endPage);
        section.confidence = entry.confidence;
        section.evidence = entry.evidence;
        stack.emplace_back(entry.level, section.id);
        document.sections.push_back(std::move(section));
    }
    // The two limits apply separately, so at most eight notes are kept, the model's first.
    for (std::size_t i = 0; i < draft.notes.size() && i < kModelNotes; ++i) document.notes.push_back(draft.notes[i]);
    for (std::size_t i = 0; i < notes.size() && i < kAssemblerNotes; ++i) document.notes.push_back(notes[i]);
    document.provider = identity.provider;
    document.model = identity.model;
    document.reasoningEffort = identity.reasoningEffort.value_or("default");
    return document;
}

} // namespace tomelet::analysis
