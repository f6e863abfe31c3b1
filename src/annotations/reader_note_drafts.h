// The note drafts the reader starts: from the selection menu (a note on the
// passage, opening the newest note of a highlight under it) and from a
// notebook entry (its own note, or a new one on its highlight).
#pragma once

#include "annotations/reader_annotations_model.h"
#include "annotations/reader_citation.h"
#include "annotations/reader_notebook.h"

#include <optional>

namespace tomelet {

// `yellowBody` is the highlight the passage would get in yellow (none when
// the store makes none); it is kept only when no highlight lies under the
// selection. `latestNote` is the newest note of `existing`.
ReaderNoteDraft noteDraftForSelection(const ReaderTextSelection& selection,
                                      const std::optional<AnnotationHighlight>& existing,
                                      const ReaderCitation& citation,
                                      const std::optional<UpsertHighlightBody>& yellowBody,
                                      const std::optional<AnnotationNote>& latestNote);

ReaderNoteDraft noteDraftForNotebookItem(const ReaderNotebookItem& item);

} // namespace tomelet
