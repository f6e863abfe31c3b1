// The Markdown or HTML text of a book's selected pages: the book's polished
// export when it was made from the book's current document, else (Markdown
// only) the projection of the document itself.
#pragma once

#include "agent/readmodel/agent_library.h"
#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/page_selection.h"
#include "model/export_manifest.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <stop_token>
#include <string>

namespace tomelet {
class BookExportCache;
class TomeletContentRepository;
}

namespace tomelet::TomeletAgentCLI {

// The book's page projection (pageMarkdownProjection), made only when the
// text comes from it: with a polished export, reading the whole book's
// projection for a few pages made the command grow with the book.
using PageProjection = std::function<TomeletDoclingProjection::BookProjection()>;

// The text through the process's own export cache (BookExportCache::shared).
std::string bookText(const TomeletAgentBook& book, const PageProjection& projection,
                     BookExportFormat format,
                     const PageSelection& selection, const std::function<TomeletContentRepository&()>& repository,
                     std::stop_token stop = {});

// Markdown never reaches the backend service: an export in `exports` whose
// current manifest and bytes are intact and whose source document digest is
// exactly the book's is cut by its page markers; anything else gives the page
// Markdown of the document. HTML needs such a current export, from the cache
// or the service; otherwise TomeletAgentError::polishedExportMissing("HTML").
// The repository is asked for only to reach the service.
std::string bookText(const TomeletAgentBook& book, const PageProjection& projection,
                     BookExportFormat format, const PageSelection& selection, BookExportCache& exports,
                     const std::function<TomeletContentRepository&()>& repository, std::stop_token stop = {});

// The Markdown of the whole book, written to standard output: the export
// as bookText gives it when one is current; else the page Markdown kept
// beside the book's projection (kept_markdown.h) as it stands, made from the
// projection and kept when it is missing or isn't this document's.
void writeWholeBookMarkdown(const TomeletAgentBook& book, BookExportCache& exports);
void writeWholeBookMarkdown(const TomeletAgentBook& book);

} // namespace tomelet::TomeletAgentCLI
