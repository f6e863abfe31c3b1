/*
 * Fills a new note draft, with a fresh id each time, from either a text selection or a notebook
 * item. A noteId in the draft ties it to a note that already exists.
 */
#include "annotations/reader_note_drafts.h"

namespace tomelet {

ReaderNoteDraft noteDraftForSelection(const ReaderTextSelection& selection,
                                      const std::optional<AnnotationHighlight>& existing,
                                      const ReaderCitation& citation,
                                      const std::optional<UpsertHighlightBody>& yellowBody,
                                      const std::optional<AnnotationNote>& latestNote) {
    ReaderNoteDraft draft;
    draft.id = newAnnotationId();
    draft.pageNumber = selection.pageNumber;
    // The stored highlight's own quote wins over the selection's, since the two may cover
    // different text.
    draft.quote = existing && existing->quote ? existing->quote : std::optional<std::string>(citation.quote);
    if (existing) {
        draft.highlightId = existing->id;
        if (latestNote) {
            draft.noteId = latestNote->id;
            draft.body = latestNote->body;
        }
    } else {
        // Set only without an existing highlight, so a draft never carries both a highlightId and
        // a pending highlight.
        draft.pendingHighlight = yellowBody;
    }
    return draft;
}

ReaderNoteDraft noteDraftForNotebookItem(const ReaderNotebookItem& item) {
    ReaderNoteDraft draft;
    draft.id = newAnnotationId();
    draft.pageNumber = item.pageNumber;
    draft.quote = item.quote;
    draft.highlightId = item.highlightId;
    draft.noteId = item.noteId;
    draft.body = item.noteBody.value_or("");
    return draft;
}

} // namespace tomelet
