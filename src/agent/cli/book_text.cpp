/*
 * Produces a book's text from one of two sources: an export whose source digest equals that of the
 * book, or a projection of the document itself. Markdown looks for the export on disk and falls
 * back to the projection, so it never calls the repository callback. HTML has no fallback: its
 * export comes through the cache with a backend, or the call throws. The whole-book writer puts
 * one more source between the two, the Markdown kept by an earlier run. The overloads without a
 * cache argument pass the shared cache.
 */
#include "agent/cli/book_text.h"

#include "agent/cli/output.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/export_pages.h"
#include "agent/readmodel/kept_markdown.h"
#include "agent/readmodel/page_markdown.h"
#include "library/tomelet_content_repository.h"
#include "model/json_codec.h"
#include "model/tomelet_agent_error.h"
#include "offline/book_export_cache.h"
#include "platform/core/error.h"
#include "platform/core/files.h"

#include <filesystem>

namespace tomelet::TomeletAgentCLI {

namespace {

// The cached Markdown export when it was made from the book's current
// document; read from disk only, never asked of the service.
std::optional<CachedBookExport> currentMarkdownExport(const TomeletAgentBook& book, BookExportCache& exports) {
    BookExportManifest manifest;
    const auto file = exports.bookDirectory(book.id) / BookExportCache::currentManifestName(BookExportFormat::markdown);
    // Most books have no export: told without an exception, whose first
    // throw in a process costs a short command more than the rest of its work.
    std::error_code missing;
    // The error_code overload returns false when the check itself fails, so a path that can't be
    // examined counts as no export.
    if (!std::filesystem::exists(file, missing)) return std::nullopt;
    try {
        manifest = json::decode<BookExportManifest>(std::string_view(files::readFile(file)));
    } catch (const std::exception&) {
        return std::nullopt;  // no export, or one whose manifest can't be read
    }
    auto cached = exports.cachedExport(book.id, manifest);
    // An intact export of an earlier document is refused here, since its pages need not match
    // those of the present one.
    if (!cached || cached->manifest.sourceDocumentSha256 != book.manifest.documentSha256) return std::nullopt;
    return cached;
}

} // namespace

std::string bookText(const TomeletAgentBook& book, const PageProjection& projection,
                     BookExportFormat format, const PageSelection& selection, BookExportCache& exports,
                     const std::function<TomeletContentRepository&()>& repository, std::stop_token stop) {
    if (format == BookExportFormat::markdown) {
        if (auto current = currentMarkdownExport(book, exports))
            return TomeletDoclingProjection::generatedExportPages(current->data, format, selection,
                                                                  current->textChecked);
        return TomeletDoclingProjection::pageMarkdown(book.id, projection(), selection);
    }

    CachedBookExport current;
    try {
        // The repository is obtained inside the try, so a failure to get it is reported as a
        // missing export too.
        current = exports.currentExport(book.id, format, BookExportCache::Backend::of(repository().api(), stop));
    } catch (const CancellationError&) {
        // Handlers are tried in order, so this one must stay ahead of the general one: a cancelled
        // run then ends as a cancellation, not as a missing export.
        throw;
    } catch (const std::exception&) {
        throw TomeletAgentError::polishedExportMissing("HTML");
    }
    // The digest is compared even for an export that has just come from the backend; a mismatch
    // gives the same error as having none.
    if (current.manifest.sourceDocumentSha256 != book.manifest.documentSha256)
        throw TomeletAgentError::polishedExportMissing("HTML");
    return TomeletDoclingProjection::generatedExportPages(current.data, format, selection, current.textChecked);
}

std::string bookText(const TomeletAgentBook& book, const PageProjection& projection,
                     BookExportFormat format, const PageSelection& selection,
                     const std::function<TomeletContentRepository&()>& repository, std::stop_token stop) {
    return bookText(book, projection, format, selection, BookExportCache::shared(), repository, stop);
}

void writeWholeBookMarkdown(const TomeletAgentBook& book, BookExportCache& exports) {
    using namespace TomeletDoclingProjection;
    if (auto current = currentMarkdownExport(book, exports)) {
        writeStdout(wholeExport(current->data, BookExportFormat::markdown, current->textChecked));
        return;
    }
    if (const auto kept = keptBookMarkdown(book)) {
        writeStdout(kept->bytes);
        return;
    }
    const auto sectioned = readProjection(book, ProjectionPart::sections);
    const auto text = pageMarkdown(book.id, pageMarkdownProjection(book, sectioned, std::nullopt), std::nullopt);
    writeStdout(text);
    // Kept only after the text has been written, so a failure while keeping it can't hold back the
    // output, and a failed write keeps nothing.
    keepBookMarkdown(book, text);
}

void writeWholeBookMarkdown(const TomeletAgentBook& book) { writeWholeBookMarkdown(book, BookExportCache::shared()); }

} // namespace tomelet::TomeletAgentCLI
