/*
 * Sorts a book's sections for listing, finds the chain of sections around a page, and derives a
 * row's indent, page text and spoken label. The functions share no state and leave their input
 * unchanged. sectionPath filters, sorts and picks for itself, so its input may come in any order.
 */
#include "reader/reader_contents.h"

#include "platform/core/localization.h"

#include <algorithm>

namespace tomelet {

std::vector<BookSection> contentsOrder(const std::vector<BookSection>& sections) {
    std::vector<BookSection> sorted = sections;
    std::stable_sort(sorted.begin(), sorted.end(), [](const BookSection& a, const BookSection& b) {
        if (a.startPage != b.startPage) return a.startPage < b.startPage;
        return a.level < b.level;
    });
    return sorted;
}

std::vector<BookSection> sectionPath(const std::vector<BookSection>& sections, std::int64_t page) {
    std::vector<const BookSection*> starters;
    for (const auto& section : sections) {
        if (section.startPage <= page) starters.push_back(&section);
    }
    std::vector<const BookSection*> containers;
    for (const auto* section : starters) {
        if (section->endPage >= page) containers.push_back(section);
    }
    // Within a level the later start comes first and wins below: for page 12, a level 1 section on
    // 10–20 beats one on 1–20.
    std::stable_sort(containers.begin(), containers.end(), [](const BookSection* a, const BookSection* b) {
        if (a->level != b->level) return a->level < b->level;
        return a->startPage > b->startPage;
    });
    std::vector<BookSection> path;
    for (const auto* section : containers) {
        const bool levelTaken = std::any_of(path.begin(), path.end(),
                                            [&](const BookSection& held) { return held.level >= section->level; });
        if (levelTaken) continue;
        // A deeper section that starts before the one already held is not nested in it, so it is
        // left out.
        if (!path.empty() && section->startPage < path.back().startPage) continue;
        path.push_back(*section);
    }
    // Sections have begun but none reaches this page, so the fallback below applies.
    if (!path.empty() || starters.empty()) return path;

    const BookSection* latest = starters.front();
    for (const auto* section : starters) {
        // Strict comparisons keep the first given section on a full tie.
        if (section->startPage > latest->startPage ||
            (section->startPage == latest->startPage && section->level > latest->level)) {
            latest = section;
        }
    }
    return {*latest};
}

int contentsIndent(std::int64_t level) {
    // Level 3 gives 36; capping the steps at 1000 before multiplying keeps the result within int.
    return level <= 1 ? 0 : static_cast<int>(std::min<std::int64_t>(level - 1, 1000) * 18);
}

std::string contentsPageText(const BookSection& section) {
    return section.startPageLabel ? *section.startPageLabel : std::to_string(section.startPage);
}

std::string contentsAccessibleLabel(const BookSection& section, bool current) {
    // A printed label is used bare; only the plain page number gets the page suffix.
    const std::string page = section.startPageLabel ? *section.startPageLabel
                                                    : localizedFormat("%lldページ", {section.startPage});
    return current ? localizedFormat("%@、%@、読んでいる位置", {section.title, page})
                   : localizedFormat("%@、%@", {section.title, page});
}

} // namespace tomelet
