#include "agent/cli/agent_cli.h"

#include "agent/cli/book_access.h"
#include "agent/cli/book_text.h"
#include "agent/cli/figure_listing.h"
#include "agent/cli/output.h"
#include "agent/cli/records.h"
#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/figure_projection.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include <vector>

namespace tomelet::TomeletAgentCLI {

namespace {

// A file's bytes on standard output, copied by the kernel where it can,
// else through a bounded buffer: a source PDF of hundreds of megabytes is
// never held in memory. The file is opened before anything is written, so
// one that can't be opened leaves standard output empty.
void writeFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError::fromErrno(errno, file.string(), false);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    constexpr std::size_t kChunk = std::size_t{1} << 30;
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = ::sendfile(STDOUT_FILENO, fd, nullptr, kChunk);
            if (n > 0) continue;
            if (n == 0) return;
            if (errno == EINTR) continue;
            // Descriptors the kernel can't copy between (it fails before
            // moving any byte): the same copy through user space.
            if (errno == EINVAL || errno == ENOSYS) {
                kernelCopy = false;
                continue;
            }
            throw PosixError(errno, "sendfile");
        }
        if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError::fromErrno(errno, file.string(), false);
        }
        writeAll(STDOUT_FILENO, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

void deliverText(const Invocation& invocation, const TomeletAgentBook& book, BookExportFormat format,
                 CommandServices& services) {
    const auto sectioned = TomeletDoclingProjection::readProjection(book, TomeletDoclingProjection::ProjectionPart::sections);
    const PageSelection pages = pageSelection(invocation, sectioned.sections);
    writeStdout(bookText(book, [&] { return TomeletDoclingProjection::pageMarkdownProjection(book, sectioned, pages); },
                         format, pages, services.repository, services.stop));
}

void deliverFigure(const Invocation& invocation, const TomeletAgentBook& book, CommandServices& services) {
    const std::string figureId = invocation.requiredOption("figure");
    const auto documentFigures =
        TomeletDoclingProjection::readProjection(book, TomeletDoclingProjection::ProjectionPart::figures)
            .figures;
    TomeletContentRepository& repository = services.repository();

    // A document figure with its image digest needs no figure list.
    std::optional<FigureCandidate> candidate = documentFigureWithImage(documentFigures, figureId);
    if (!candidate) {
        std::optional<std::vector<BookFigureRecord>> records;
        try {
            records = repository.figures(book.id, std::nullopt, services.stop);
        } catch (...) {
            // Without the list, the document's figure (or its absence) stands.
        }
        candidate = deliveredFigure(documentFigures, records, figureId);
    }
    const std::string figure = candidate->id;
    const auto image = repository.stores().figureCache.imageData(
        book.id, figure, *candidate->imageSha256,
        [&] { return repository.api().downloadFigureImage(book.id, figure, services.stop); });
    writeFile(image);
}

void deliverManifest(const TomeletAgentBook& book) {
    const auto projection =
        TomeletDoclingProjection::readProjection(book, TomeletDoclingProjection::ProjectionPart::figures);
    DeliveryManifest manifest;
    manifest.bookId = book.id;
    manifest.title = book.title;
    manifest.pageCount = book.pageCount;
    manifest.documentSha256 = book.manifest.documentSha256;
    for (const auto& figure : projection.figures) manifest.figures.push_back(figure.toJSON());
    printJSON(manifest.toJSON());
}

} // namespace

int deliverCommand(const Invocation& invocation, CommandServices& services) {
    // The artefact is asked for before the book, so its absence is the first
    // error whatever else is wrong; its name is checked only after the book.
    const std::string artifact = invocation.requiredOption("artifact");
    const TomeletAgentBook book = loadAgentBook(invocation, services.library, services.repository, services.stop);
    if (artifact == "docling") {
        writeStdout(book.data());
    } else if (artifact == "markdown") {
        deliverText(invocation, book, BookExportFormat::markdown, services);
    } else if (artifact == "html") {
        deliverText(invocation, book, BookExportFormat::html, services);
    } else if (artifact == "source") {
        writeFile(services.repository().sourcePDF(book.id, services.stop));
    } else if (artifact == "figure") {
        deliverFigure(invocation, book, services);
    } else if (artifact == "manifest") {
        deliverManifest(book);
    } else {
        throw TomeletAgentError::invalidArguments(
            "--artifact must be docling, markdown, html, source, figure, or manifest");
    }
    return kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
