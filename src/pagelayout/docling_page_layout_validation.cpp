/*
 * Checks a proposed page layout against the page's input and gathers the broken rules as reasons
 * instead of stopping at the first. In validate() one pass over the blocks fills maps of block
 * labels, Docling refs taken and line references used. The passes after it, over captions,
 * discards and input lines, read those maps, so they can't move ahead of it. Table blocks go
 * through validateTableCells() and validateDropRows(), which append to the same list. Blocks are
 * copied through normalized() once that list has stayed empty. segmentMap() stands apart and works
 * on any list of blocks.
 */
#include "pagelayout/docling_page_layout_validation.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>
#include <utility>

namespace tomelet::pagelayout {

namespace {

// Bounds of a table cell, inclusive.
constexpr std::int64_t kMaximumRow = 499;
constexpr std::int64_t kMaximumColumn = 199;
constexpr std::int64_t kMaximumRowSpan = 100;
constexpr std::int64_t kMaximumColumnSpan = 50;

// These outlive each call, so orEmpty() can return a reference to them without copying or
// dangling.
const std::vector<std::string> kNoLines;
const std::vector<DoclingPageLayoutCell> kNoCells;
const std::vector<std::int64_t> kNoRows;
const std::vector<DoclingPageLayoutLineSegment> kNoSegments;

// Lets callers treat an absent list like an empty one. The result refers either into `list` or to
// `empty`, so it is valid only as long as that object lives.
template <class T>
const std::vector<T>& orEmpty(const std::optional<std::vector<T>>& list, const std::vector<T>& empty) {
    return list ? *list : empty;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Start and span are limited separately. One accepted cell covers at most 100 × 50 = 5000
// positions, which bounds the nested loop in validateTableCells(), and row + rowSpan stays far
// from overflow.
bool isWithinBounds(const DoclingPageLayoutCell& cell) {
    return cell.row >= 0 && cell.row <= kMaximumRow && cell.col >= 0 && cell.col <= kMaximumColumn && cell.rowSpan >= 1 &&
           cell.rowSpan <= kMaximumRowSpan && cell.colSpan >= 1 && cell.colSpan <= kMaximumColumnSpan;
}

// What one call knows about the input, built once.
struct PageFacts {
    // The vectors keep the input's order for reporting and the sets serve lookups. Members are
    // initialized in declaration order, so each vector has to stay declared before the set that is
    // filled from it.
    std::vector<std::string> lineReferenceIds;
    std::set<std::string> lineReferences;
    std::vector<std::string> tableAndPictureRefs;
    std::set<std::string> tableAndPictureRefSet;
    std::set<std::string> elementRefs;
    // Holds only elements that state a row count; a ref missing here means the count is unknown,
    // not zero.
    std::map<std::string, std::int64_t> rowCounts;

    explicit PageFacts(const DoclingPageLayoutInput& input)
        : lineReferenceIds(input.lineReferenceIds()),
          lineReferences(lineReferenceIds.begin(), lineReferenceIds.end()),
          tableAndPictureRefs(input.tableAndPictureRefs()),
          tableAndPictureRefSet(tableAndPictureRefs.begin(), tableAndPictureRefs.end()) {
        for (const auto& ref : input.uniqueElementRefs()) elementRefs.insert(ref);
        for (const auto& element : input.doclingElements) {
            // emplace() keeps the first count if a ref occurs more than once.
            if (element.numRows) rowCounts.emplace(element.ref, *element.numRows);
        }
    }
};

} // namespace

// Both the schema's label enum and the label check in validate() read this list, so a label added
// here is offered and accepted at once. The normalized() and validate() branches still decide
// which fields it may carry.
const std::vector<std::string>& pageLayoutBlockLabels() {
    static const std::vector<std::string> labels{"title",   "section_header", "text",        "list_item",
                                                 "caption", "footnote",       "formula",     "code",
                                                 "page_header", "page_footer", "table",      "picture"};
    return labels;
}

// Works cell by cell, with two sets spanning the whole table: the line references used so far and
// the grid positions covered so far.
void validateTableCells(const std::vector<DoclingPageLayoutCell>& cells, const std::string& blockId,
                        const std::set<std::string>& lineReferences, std::vector<std::string>& reasons) {
    std::set<std::pair<std::int64_t, std::int64_t>> covered;
    std::set<std::string> usedLines;
    for (const auto& cell : cells) {
        const auto name = "(" + std::to_string(cell.row) + "," + std::to_string(cell.col) + ")";
        if (!isWithinBounds(cell)) {
            reasons.push_back(localizedFormat("表 %@ のセル%@の位置か結合数が正しくありません", {blockId, name}));
            // A cell out of bounds is left out of the remaining checks. Its span could be huge or
            // negative, and the position loop below relies on the limits.
            continue;
        }
        for (const auto& entry : cell.lines) {
            if (lineReferences.contains(entry)) {
                if (!usedLines.insert(entry).second) {
                    reasons.push_back(localizedFormat("表 %@ の %@ が複数のセルにあります", {blockId, entry}));
                }
            } else {
                reasons.push_back(localizedFormat("表 %@ のセル%@の行ID %@ はこのページにありません", {blockId, name, entry}));
            }
        }
        // Marks each position the cell spans. A cell at (1,2) with rowSpan 2 and colSpan 1 covers
        // (1,2) and (2,2), so a later cell starting at (2,2) fails to insert and is reported.
        for (auto r = cell.row; r < cell.row + cell.rowSpan; ++r) {
            for (auto c = cell.col; c < cell.col + cell.colSpan; ++c) {
                if (!covered.insert({r, c}).second) {
                    reasons.push_back(localizedFormat("表 %@ のセル%@がほかのセルと重なっています", {blockId, name}));
                }
            }
        }
    }
}

// With an unknown row count only duplicates and negative rows can be found; the upper limit and
// the check for dropping the whole table are skipped.
void validateDropRows(const std::vector<std::int64_t>& dropRows, const std::string& blockId,
                      std::optional<std::int64_t> rowCount, std::vector<std::string>& reasons) {
    const std::set<std::int64_t> distinct(dropRows.begin(), dropRows.end());
    if (distinct.size() < dropRows.size()) {
        reasons.push_back(localizedFormat("表 %@ のdrop_rowsに同じ行が重複しています", {blockId}));
    }
    // Rows count from 0, so a table of 5 rows is described as 0〜4.
    const auto range = rowCount ? localizedFormat("0〜%lld", {*rowCount - 1}) : localized("0以上");
    for (auto row : dropRows) {
        if (row < 0 || (rowCount && row >= *rowCount)) {
            reasons.push_back(localizedFormat("表 %@ のdrop_rowsの %lld は表の行（%@）にありません", {blockId, row, range}));
        }
    }
    // Compares distinct rows, not entries: {0, 0, 1} on a table of 3 rows still leaves row 2,
    // while {0, 1, 2} leaves nothing.
    if (rowCount && static_cast<std::int64_t>(distinct.size()) >= *rowCount) {
        reasons.push_back(localizedFormat("表 %@ のすべての行をdrop_rowsで外しています", {blockId}));
    }
}

// Starts from an empty block and copies fields over by label, so a field not named here is lost. A
// new field of the record needs a line of its own. Nothing is reported: what doesn't fit is
// dropped silently.
DoclingPageLayoutBlock normalized(const DoclingPageLayoutBlock& block) {
    DoclingPageLayoutBlock clean;
    clean.id = text::trimmed(block.id);
    clean.label = block.label;
    if (block.lines && !block.lines->empty()) clean.lines = block.lines;
    // validate() gives no reason for a level, so a bad one, such as 0 or a level on a text block,
    // simply disappears here.
    if (block.label == "section_header" && block.level && *block.level >= 1 && *block.level <= 100) clean.level = block.level;
    if (block.label == "text" || block.label == "list_item") clean.continuesFromPreviousPage = block.continuesFromPreviousPage;
    if (block.label == "caption") clean.captionOf = block.captionOf;
    if (block.label == "table" || block.label == "picture") clean.doclingRef = block.doclingRef;
    if (block.label == "table" && block.cells && !block.cells->empty()) clean.cells = block.cells;
    if (block.label == "table" && block.doclingRef && block.dropRows && !block.dropRows->empty()) {
        // The set both sorts and removes repeats: {4, 1, 4} becomes {1, 4}.
        std::set<std::int64_t> rows(block.dropRows->begin(), block.dropRows->end());
        clean.dropRows = std::vector<std::int64_t>(rows.begin(), rows.end());
    }
    return clean;
}

DoclingPageLayout validate(const DoclingPageLayout& layout, const DoclingPageLayoutInput& input) {
    const PageFacts facts(input);
    const auto& labels = pageLayoutBlockLabels();
    std::vector<std::string> reasons;

    if (layout.page != input.page) {
        reasons.push_back(localizedFormat("pageは%lldにしてください（%lldが返りました）", {input.page, layout.page}));
    }
    if (layout.blocks.empty()) reasons.push_back(localized("blocksが空です"));

    std::map<std::string, std::string> labelById;
    // Maps a table or picture ref to the id of the first block that validly claimed it.
    std::map<std::string, std::string> takerOfRef;
    // Lists, per known line reference, the ids of the blocks using it. Entries are made solely by
    // appending an id, because later checks take the mere presence of a key as use.
    std::map<std::string, std::vector<std::string>> usersOfReference;
    std::vector<std::string> tablesDroppingRows;

    for (const auto& block : layout.blocks) {
        const auto id = text::trimmed(block.id);
        const auto& lines = orEmpty(block.lines, kNoLines);
        const auto& cells = orEmpty(block.cells, kNoCells);
        const auto& dropRows = orEmpty(block.dropRows, kNoRows);

        if (id.empty()) {
            reasons.push_back(localized("idが空のブロックがあります"));
        } else if (labelById.contains(id)) {
            reasons.push_back(localizedFormat("ブロックID %@ が重複しています", {id}));
        }
        // Stored even for a repeated id, where the last label wins. The caption check then works
        // with that label, but the layout is already rejected by the reason above.
        labelById[id] = block.label;

        // An unusable label doesn't end the block's checks. It falls into the last branch below
        // and is held to the rules for text-like blocks, so one answer yields as many reasons as
        // possible.
        if (std::find(labels.begin(), labels.end(), block.label) == labels.end()) {
            reasons.push_back(localizedFormat("%@ のlabel %@ は使えません", {id, block.label}));
        }
        // Catches repeats inside one block's own list. The check across blocks can't see them,
        // since it counts a reference once per block.
        if (std::set<std::string>(lines.begin(), lines.end()).size() < lines.size()) {
            reasons.push_back(localizedFormat("%@ のlinesに同じ行が重複しています", {id}));
        }
        for (const auto& entry : lines) {
            if (!facts.lineReferences.contains(entry)) {
                reasons.push_back(localizedFormat("%@ の行ID %@ はこのページにありません", {id, entry}));
            }
        }

        // Dereferences block.doclingRef, so callers test it first. The tests form a chain, giving
        // at most one reason: wrong kind, not on this page, already taken. Only a ref that passes
        // all three is recorded as taken; with three claimants the second and third are both
        // reported against the first.
        auto checkReference = [&](const std::string& prefix) {
            const auto& ref = *block.doclingRef;
            if (!ref.starts_with(prefix)) {
                reasons.push_back(localizedFormat("%@（%@）のdocling_refは %@N を指してください", {id, block.label, prefix}));
            } else if (!facts.tableAndPictureRefSet.contains(ref)) {
                reasons.push_back(localizedFormat("%@ のdocling_ref %@ はこのページにありません", {id, ref}));
            } else if (auto taker = takerOfRef.find(ref); taker != takerOfRef.end()) {
                reasons.push_back(localizedFormat("%@ を %@ と %@ の両方で使っています", {ref, taker->second, id}));
            } else {
                takerOfRef.emplace(ref, id);
            }
        };

        if (block.label == "table") {
            // A table either takes over a Docling table or is built from cells.
            if ((!cells.empty() && block.doclingRef) || (cells.empty() && !block.doclingRef)) {
                // Covers both mistakes with one sentence: a ref and cells together, or neither.
                reasons.push_back(localizedFormat("表 %@ は docling_ref か cells のどちらか一方だけを使ってください", {id}));
            }
            // Runs even if cells were given as well. The ref then counts as taken, and the closing
            // check doesn't also complain that nobody claimed it.
            if (block.doclingRef) checkReference("#/tables/");
            if (!cells.empty()) {
                validateTableCells(cells, id, facts.lineReferences, reasons);
                const bool cellsWithoutLines =
                    std::all_of(cells.begin(), cells.end(), [](const auto& cell) { return cell.lines.empty(); });
                // The lines may stand on the block or in its cells; one non-empty place is enough.
                if (lines.empty() && cellsWithoutLines) {
                    reasons.push_back(localizedFormat("cellsで組み立てる表 %@ に行がありません", {id}));
                }
            }
            if (!dropRows.empty()) {
                if (block.doclingRef) {
                    // Stays empty when the input gives no row count for this ref, which
                    // validateDropRows() takes as unknown.
                    std::optional<std::int64_t> rowCount;
                    if (auto count = facts.rowCounts.find(*block.doclingRef); count != facts.rowCounts.end()) {
                        rowCount = count->second;
                    }
                    validateDropRows(dropRows, id, rowCount, reasons);
                    // Only remembered here, because the caption this table needs may come later in
                    // the block list.
                    tablesDroppingRows.push_back(id);
                } else {
                    reasons.push_back(localizedFormat("表 %@ のdrop_rowsは、docling_refで指す表にだけ使えます", {id}));
                }
            }
        } else if (block.label == "picture") {
            // Unlike a table, a picture may have both a ref and lines; it fails only when it has
            // neither.
            if (block.doclingRef) {
                checkReference("#/pictures/");
            } else if (lines.empty()) {
                reasons.push_back(localizedFormat("図 %@ にはdocling_refかlinesが必要です", {id}));
            }
            if (!cells.empty()) reasons.push_back(localizedFormat("図 %@ にcellsは使えません", {id}));
        } else {
            if (lines.empty()) reasons.push_back(localizedFormat("%@（%@）に行がありません", {id, block.label}));
            if (block.doclingRef) {
                reasons.push_back(localizedFormat(
                    "%@（%@）にdocling_refは使えません。表・図以外の要素はApple OCRの行から作ります", {id, block.label}));
            }
            if (!cells.empty()) reasons.push_back(localizedFormat("%@（%@）にcellsは使えません", {id, block.label}));
        }
        if (block.label != "table" && !dropRows.empty()) {
            reasons.push_back(localizedFormat("%@（%@）にdrop_rowsは使えません", {id, block.label}));
        }

        // Merges the block's lines and its cells' lines, keeping each reference once. A table that
        // names a line both on the block and in a cell therefore counts as one user, and two users
        // further down mean two entries in the block list.
        std::vector<std::string> used;
        std::set<std::string> seen;
        auto use = [&](const std::vector<std::string>& references) {
            for (const auto& reference : references) {
                if (seen.insert(reference).second) used.push_back(reference);
            }
        };
        use(lines);
        for (const auto& cell : cells) use(cell.lines);
        for (const auto& reference : used) {
            // References unknown to the page were already reported, so they don't enter the map.
            if (facts.lineReferences.contains(reference)) usersOfReference[reference].push_back(id);
        }
    }

    // A second pass is needed because a caption may precede the table or picture it names;
    // labelById is complete only now.
    for (const auto& block : layout.blocks) {
        if (block.label != "caption" || !block.captionOf) continue;
        auto target = labelById.find(*block.captionOf);
        if (target == labelById.end()) {
            reasons.push_back(
                localizedFormat("キャプション %@ のcaption_of %@ というブロックはありません", {block.id, *block.captionOf}));
        } else if (target->second != "table" && target->second != "picture") {
            reasons.push_back(localizedFormat("キャプション %@ のcaption_ofは表か図のブロックを指してください", {block.id}));
        }
    }
    // Holds only tables that drop rows and have a docling_ref. Other tables need no caption.
    for (const auto& table : tablesDroppingRows) {
        const bool captioned = std::any_of(layout.blocks.begin(), layout.blocks.end(), [&](const auto& block) {
            return block.label == "caption" && block.captionOf == table;
        });
        if (!captioned) {
            reasons.push_back(localizedFormat(
                "drop_rowsを使う表 %@ には、caption_ofで %@ を指すキャプションのブロックが必要です", {table, table}));
        }
    }

    std::set<std::string> discarded;
    // Any element of the page may be discarded, not just tables and pictures. The chain gives at
    // most one reason per entry.
    for (const auto& ref : layout.discardDoclingRefs) {
        if (!facts.elementRefs.contains(ref)) {
            reasons.push_back(localizedFormat("discard_docling_refsの %@ はこのページの要素ではありません", {ref}));
        } else if (discarded.contains(ref)) {
            reasons.push_back(localizedFormat("discard_docling_refsに %@ が重複しています", {ref}));
        } else if (auto taker = takerOfRef.find(ref); taker != takerOfRef.end()) {
            reasons.push_back(localizedFormat("%@ を %@ で使いながら捨てています", {ref, taker->second}));
        }
        // Added whatever the outcome above, so a ref that was both used and discarded isn't
        // reported again as unclaimed.
        discarded.insert(ref);
    }
    for (const auto& ref : facts.tableAndPictureRefs) {
        if (!takerOfRef.contains(ref) && !discarded.contains(ref)) {
            reasons.push_back(localizedFormat("%@ をブロックのdocling_refで指すか、discard_docling_refsに入れてください", {ref}));
        }
    }

    // Walks the input's list instead of the map, so the reasons follow the page's order and not
    // the sort order of the ids.
    for (const auto& reference : facts.lineReferenceIds) {
        auto users = usersOfReference.find(reference);
        if (users != usersOfReference.end() && users->second.size() >= 2) {
            reasons.push_back(localizedFormat("%@ が %@ に重複しています", {reference, joined(users->second, "、")}));
        }
    }

    // Compares use of the whole line with use of its pieces. For a line with pieces a and b: whole
    // plus a is double use; a alone leaves b missing; a and b together pass; no use at all is an
    // error only if the line is required.
    for (const auto& line : input.lines) {
        auto whole = usersOfReference.find(line.id);
        const bool usedWhole = whole != usersOfReference.end() && !whole->second.empty();
        std::vector<std::string> usedPieces, unusedPieces;
        for (const auto& segment : orEmpty(line.segments, kNoSegments)) {
            (usersOfReference.contains(segment.id) ? usedPieces : unusedPieces).push_back(segment.id);
        }
        if (usedWhole && !usedPieces.empty()) {
            reasons.push_back(localizedFormat("%@ を行全体と分割（%@）の両方で使っています。どちらか一方にしてください",
                                              {line.id, joined(usedPieces, "、")}));
        } else if (!usedWhole && !usedPieces.empty() && !unusedPieces.empty()) {
            reasons.push_back(localizedFormat(
                "%@ の分割 %@ がどのブロックにも入っていません。分割を使う行は、すべての分割を使ってください",
                {line.id, joined(unusedPieces, "、")}));
        } else if (!usedWhole && usedPieces.empty() && line.isRequired) {
            reasons.push_back(localizedFormat("%@ がどのブロックにも入っていません", {line.id}));
        }
    }

    // Thrown only after all rules have run, so that a single retry can address them together.
    if (!reasons.empty()) throw DoclingPageLayoutValidationError(std::move(reasons));
    DoclingPageLayout clean;
    clean.page = layout.page;
    clean.discardDoclingRefs = layout.discardDoclingRefs;
    for (const auto& block : layout.blocks) clean.blocks.push_back(normalized(block));
    return clean;
}

std::optional<std::map<std::string, DoclingPageLayoutSegment>> segmentMap(
    const std::vector<DoclingPageLayoutBlock>& blocks, const DoclingPageLayoutInput& input) {
    // Has an entry per segment id, so a reference to a whole line isn't found and marks nothing as
    // split. Unknown references are ignored the same way.
    const auto lineOfSegment = input.segmentLineIds();
    std::set<std::string> splitLines;
    auto collect = [&](const std::vector<std::string>& references) {
        for (const auto& reference : references) {
            if (auto line = lineOfSegment.find(reference); line != lineOfSegment.end()) splitLines.insert(line->second);
        }
    };
    for (const auto& block : blocks) {
        collect(orEmpty(block.lines, kNoLines));
        for (const auto& cell : orEmpty(block.cells, kNoCells)) collect(cell.lines);
    }
    std::map<std::string, DoclingPageLayoutSegment> map;
    // Goes back to the input rather than the blocks, which is how segments that no block used also
    // get in: using one of three pieces yields three entries.
    for (const auto& line : input.lines) {
        if (!splitLines.contains(line.id) || !line.segments) continue;
        for (const auto& segment : *line.segments) map[segment.id] = {line.id, segment.start, segment.end};
    }
    if (map.empty()) return std::nullopt;
    return map;
}

} // namespace tomelet::pagelayout
