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
#include "platform/core/checked_file_note.h"
#include "platform/core/error.h"
#include "platform/core/files.h"

#include <filesystem>
#include <memory>

namespace tomelet::TomeletAgentCLI {

namespace {

// A current export's bytes: its file mapped when it is the very version
// checked when it was stored or first read, so printing it copies the file
// as `cat` does rather than reading all of it into memory first; else as
// the cache reads and checks them.
struct ExportBytes {
    std::shared_ptr<const MappedFileBytes> mapped;
    std::optional<CachedBookExport> read;

    std::string_view bytes() const { return mapped ? mapped->bytes() : std::string_view(read->data); }
    bool textChecked() const { return mapped || read->textChecked; }
};

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The export file mapped, when the note beside it vouches for this version
// (the same stamp before and after the mapping was made).
std::shared_ptr<const MappedFileBytes> checkedExportFile(const TomeletAgentBook& book, const BookExportManifest& manifest,
                                                         const BookExportCache& exports) noexcept {
    if (!BookExportCache::namesExportFile(manifest.sha256)) return nullptr;
    try {
        const auto file = exports.fileURL(book.id, manifest);
        const auto before = files::fileStamp(file);
        if (!before) return nullptr;
        auto mapped = std::make_shared<const MappedFileBytes>(file);
        const auto after = files::fileStamp(file);
        if (!after || *after != *before || !files::noteSaysChecked(file, lowercasedASCII(manifest.sha256), *after))
            return nullptr;
        return mapped;
    } catch (const std::exception&) {
        return nullptr;  // read and checked by the cache instead
    }
}

// The cached Markdown export when it was made from the book's current
// document; read from disk only, never asked of the service.
std::optional<ExportBytes> currentMarkdownExport(const TomeletAgentBook& book, BookExportCache& exports) {
    BookExportManifest manifest;
    const auto file = exports.bookDirectory(book.id) / BookExportCache::currentManifestName(BookExportFormat::markdown);
    // Most books have no export: told without an exception, whose first
    // throw in a process costs a short command more than the rest of its work.
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) return std::nullopt;
    try {
        manifest = json::decode<BookExportManifest>(std::string_view(files::readFile(file)));
    } catch (const std::exception&) {
        return std::nullopt;  // no export, or one whose manifest can't be read
    }
    if (manifest.sourceDocumentSha256 == book.manifest.documentSha256) {
        if (auto mapped = checkedExportFile(book, manifest, exports)) return ExportBytes{std::move(mapped), std::nullopt};
    }
    auto cached = exports.cachedExport(book.id, manifest);
    if (!cached || cached->manifest.sourceDocumentSha256 != book.manifest.documentSha256) return std::nullopt;
    return ExportBytes{nullptr, std::move(cached)};
}

} // namespace

std::string bookText(const TomeletAgentBook& book, const PageProjection& projection,
                     BookExportFormat format, const PageSelection& selection, BookExportCache& exports,
                     const std::function<TomeletContentRepository&()>& repository, std::stop_token stop) {
    if (format == BookExportFormat::markdown) {
        if (auto current = currentMarkdownExport(book, exports))
            return TomeletDoclingProjection::generatedExportPages(current->bytes(), format, selection,
                                                                  current->textChecked());
        return TomeletDoclingProjection::pageMarkdown(book.id, projection(), selection);
    }

    CachedBookExport current;
    try {
        current = exports.currentExport(book.id, format, BookExportCache::Backend::of(repository().api(), stop));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        throw TomeletAgentError::polishedExportMissing("HTML");
    }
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
        writeStdout(wholeExport(current->bytes(), BookExportFormat::markdown, current->textChecked()));
        return;
    }
    if (const auto kept = keptBookMarkdown(book)) {
        writeStdout(kept->bytes);
        return;
    }
    const auto sectioned = readProjection(book, ProjectionPart::sections);
    const auto text = pageMarkdown(book.id, pageMarkdownProjection(book, sectioned, std::nullopt), std::nullopt);
    writeStdout(text);
    keepBookMarkdown(book, text);
}

void writeWholeBookMarkdown(const TomeletAgentBook& book) { writeWholeBookMarkdown(book, BookExportCache::shared()); }

} // namespace tomelet::TomeletAgentCLI
