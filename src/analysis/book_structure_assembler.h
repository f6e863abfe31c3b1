// The deterministic step after the model: checks a chapter and section draft
// against the evidence it was made from and builds the book's structure
// document (sections in page order with ids, parents, page ranges, printed
// labels, confidences and evidence texts).
#pragma once

#include "analysis/book_structure_draft.h"
#include "analysis/book_structure_evidence.h"
#include "llm/structured_completion.h"
#include "model/book_structure_document.h"

namespace tomelet::analysis {

struct BookStructureAssembler {
    // `identity` names the model the draft came from ("default" stands for a
    // missing reasoning effort). Throws BookStructureValidationError with
    // every fatal reason (a level outside 1…6, an unknown heading id, nothing
    // usable); items that can't be placed are left out with a note. Pure.
    static BookStructureDocument assemble(const BookStructureDraft& draft, const BookStructureEvidence& evidence,
                                          const llm::ProviderIdentity& identity);
};

} // namespace tomelet::analysis
