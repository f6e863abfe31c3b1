// The local check of a model's page answer against the page's input. Nothing
// the model writes is trusted: every line reference must name a line or line
// piece of the page, no reference may be used twice, every required line is
// used whole or through all of its pieces, every Docling table and picture is
// taken over by one block or discarded, and table cells lie on a bounded grid
// without overlaps. Each broken rule becomes one Japanese sentence, written
// for the model as much as for people: a rejected answer is asked for again
// with them.
#pragma once

#include "model/page_layout_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tomelet::pagelayout {

// The labels a block may have, in the order the schema lists them.
const std::vector<std::string>& pageLayoutBlockLabels();

// The answer with every block cleaned (`normalized`), its page and discarded
// refs unchanged. Throws DoclingPageLayoutValidationError with every reason
// found, in rule order. Pure: reads nothing but its arguments.
DoclingPageLayout validate(const DoclingPageLayout& layout, const DoclingPageLayoutInput& input);

// Where the segment ids used by `blocks` point: every segment of each line of
// which at least one segment is used. None when no segment is used.
std::optional<std::map<std::string, DoclingPageLayoutSegment>> segmentMap(
    const std::vector<DoclingPageLayoutBlock>& blocks, const DoclingPageLayoutInput& input);

// A block keeping only the fields its label admits: the id trimmed, "level"
// only for a section header within 1…100, "drop_rows" de-duplicated and
// ascending, absent lists instead of empty ones.
DoclingPageLayoutBlock normalized(const DoclingPageLayoutBlock& block);

// The cell checks of one table block (`blockId` trimmed), appending reasons:
// bounds, unknown or repeated line references, overlapping positions.
void validateTableCells(const std::vector<DoclingPageLayoutCell>& cells, const std::string& blockId,
                        const std::set<std::string>& lineReferences, std::vector<std::string>& reasons);

// The checks of the rows a table block drops from a Docling table whose row
// count is `rowCount` (none when unknown), appending reasons.
void validateDropRows(const std::vector<std::int64_t>& dropRows, const std::string& blockId,
                      std::optional<std::int64_t> rowCount, std::vector<std::string>& reasons);

} // namespace tomelet::pagelayout
