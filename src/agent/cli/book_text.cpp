#include "agent/cli/book_text.h"

#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/page_markdown.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_agent_error.h"

namespace tomelet::TomeletAgentCLI {

std::string bookText(const TomeletAgentBook& book, BookExportFormat format, const PageSelection& selection,
                     TomeletContentRepository& repository, std::stop_token stop) {
    (void)repository;
    (void)stop;
    if (format == BookExportFormat::html) throw TomeletAgentError::polishedExportMissing("HTML");
    const auto document = TomeletDoclingProjection::parseDocument(book.data());
    return TomeletDoclingProjection::pageMarkdown(book.id, document, selection);
}

} // namespace tomelet::TomeletAgentCLI
