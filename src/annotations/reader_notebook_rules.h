// What the notebook panel derives from an entry and the model: the citation
// of an entry's quote, the symbol of the sync line, and the page an entry
// opens.
#pragma once

#include "annotations/reader_annotations_model.h"
#include "annotations/reader_citation.h"
#include "annotations/reader_notebook.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// None for an entry without a quote; an empty quote still cites.
std::optional<ReaderCitation> notebookItemCitation(const ReaderNotebookItem& item, const std::string& bookId,
                                                   const std::string& bookTitle,
                                                   const std::vector<std::string>& authors,
                                                   const std::map<std::int64_t, std::string>& printedPageLabels);

// The symbol name of the sync status line.
std::string notebookSyncSymbol(const ReaderAnnotationsModel::SyncState& state, std::int64_t pendingCount);

// The entry's page within 1 … the book's pages (a book counts at least one).
std::int64_t notebookOpenTarget(std::int64_t pageNumber, std::int64_t logicalPageCount);

} // namespace tomelet
