#include "reader/native_reader_store.h"

#include "reader/pdf_page_view_model.h"

namespace tomelet {

std::optional<ReaderTextSelection> NativeReaderStore::textSelection(const PdfPageViewModel&) const {
    return std::nullopt;
}
NativeReaderStore::PageSize NativeReaderStore::pageSize(std::int64_t) const { return {}; }
std::optional<UpsertHighlightBody> NativeReaderStore::highlightBody(const ReaderTextSelection&, HighlightColor) const {
    return std::nullopt;
}
std::optional<AnnotationHighlight> NativeReaderStore::existingHighlight(const ReaderTextSelection&,
                                                                        const std::vector<AnnotationHighlight>&) const {
    return std::nullopt;
}
ReaderCitation NativeReaderStore::citation(const ReaderTextSelection&) const { return {}; }
void NativeReaderStore::applyUserHighlights(const std::vector<AnnotationHighlight>&) {}

} // namespace tomelet
