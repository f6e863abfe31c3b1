// The backend client's page upload: WebP images in sessions of 32, then the
// page manifest streamed to a temporary file and uploaded the same way.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tomelet {

namespace fs = std::filesystem;
using endpoint::body;
using endpoint::bookPath;

// Writes the pages as one JSON array, closing the file before it returns or throws, so the caller
// can hash and send it straight away. No pages gives "[]". A failure part way leaves an incomplete
// file at `destination`; removing it is the caller's job, as uploadPages does.
void APIClient::writePageManifest(const std::vector<ReaderPage>& pages, const fs::path& destination,
                                  const PageCharacterBoxes* characterBoxes) {
    // The manifest is the book's whole text and usually sits in the shared
    // temporary folder: readable by its owner only, whatever the umask.
    int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(errno, destination.string(), true);
    // The mode given to open(2) counts only when the file is created; a file already there would
    // keep its wider mode without this call.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first, because close(2) may overwrite errno.
        int error = errno;
        ::close(fd);
        throw FileError::fromErrno(error, destination.string(), true);
    }
    // From here the stream owns the descriptor: fclose closes both, and a separate close would hit
    // a descriptor already released.
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        int error = errno;
        ::close(fd);
        throw FileError::fromErrno(error, destination.string(), true);
    }
    // Closes the stream itself before throwing FileError, which is why the FileError handler below
    // must not close it again.
    auto put = [&](std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            int error = errno;
            std::fclose(out);
            throw FileError::fromErrno(error ? error : EIO, destination.string(), true);
        }
    };
    try {
        put("[");
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) put(",");
            // One element at a time, never the whole array.
            if (characterBoxes) {
                // A copy, because `pages` is const and restore changes the lines. It goes at the
                // end of each turn, so the restored boxes of just one page are held at a time.
                ReaderPage page = pages[i];
                try {
                    characterBoxes->restore(page.pageNumber, page.ocr.lines);
                } catch (const FileError&) {
                    // A file error passes the closing below by.
                    std::fclose(out);
                    throw;
                }
                put(json::write(page.toJSON()));
            } else {
                put(json::write(pages[i].toJSON()));
            }
        }
        put("]");
    } catch (const FileError&) {
        throw;
    } catch (...) {
        // Anything but a FileError, such as a failed allocation, arrives with the stream still
        // open.
        std::fclose(out);
        throw;
    }
    // Buffered bytes may reach the disk only now, so a full disk can first show here. The stream
    // is gone even when fclose fails.
    if (std::fclose(out) != 0) throw FileError::fromErrno(errno, destination.string(), true);
}

// Images go first, batch by batch, and the manifest last, so a failed image batch means no
// manifest is sent. Batches committed before a failure are not undone here. Without images the
// manifest is still uploaded.
void APIClient::uploadPages(const std::string& bookId, const std::vector<PageImageArtifact>& images,
                            const std::vector<ReaderPage>& pages, const PageAnalysis& analysis, std::stop_token stop,
                            const PageCharacterBoxes* characterBoxes) {
    for (std::size_t start = 0; start < images.size(); start += kUploadBatch) {
        // With batches of 32, 70 images give the ranges 0–32, 32–64 and 64–70.
        std::size_t end = std::min(images.size(), start + kUploadBatch);
        json::Json described = json::Json::array();
        for (std::size_t i = start; i < end; ++i) {
            auto digest = fileUploadDigest(images[i].fileURL);
            described.push_back({{"pageNumber", images[i].pageNumber},
                                 {"width", images[i].width},
                                 {"height", images[i].height},
                                 {"size", digest.size},
                                 {"sha256", digest.sha256},
                                 {"md5", digest.md5}});
        }
        // The same text opens the session and commits it, so both requests describe identical
        // sizes and digests.
        const std::string request = body({{"pages", described}});
        auto session = requestJSON<PageUploadSession>(bookPath(bookId) + "/pages/uploads", "POST", request, stop);
        std::vector<std::pair<fs::path, DirectUploadTarget>> uploads;
        for (std::size_t i = start; i < end; ++i) {
            // Page 12 is looked up as "12". A missing target throws before any file of this batch
            // is sent.
            auto target = session.targets.find(std::to_string(images[i].pageNumber));
            if (target == session.targets.end()) throw TomeletError::invalidResponse();
            uploads.emplace_back(images[i].fileURL, target->second);
        }
        uploadConcurrently(uploads, stop);
        postJSON(bookPath(bookId) + "/pages/uploads/" + encodePathSegment(session.uploadId) + "/commit", request,
                 kDownloadTimeout, stop);
    }

    // The fresh UUID keeps simultaneous uploads from writing to one another's manifest.
    const fs::path manifest = files::temporaryDirectory() / ("Tomelet-pages-" + makeUUID() + ".json");
    try {
        writePageManifest(pages, manifest, characterBoxes);
        // Taken only once the file is closed; earlier, buffered text would be missing from the
        // size and hashes.
        auto digest = fileUploadDigest(manifest);
        const std::string request = body({{"embeddingDimension", analysis.embeddingDimension},
                                          {"embeddingModel", analysis.embeddingModel},
                                          {"md5", digest.md5},
                                          {"ocrEngine", analysis.ocrEngine},
                                          {"pageCount", static_cast<std::int64_t>(pages.size())},
                                          {"sha256", digest.sha256},
                                          {"size", digest.size}});
        // The view points into postJSON's temporary reply, which lives until the end of this full
        // expression, so decoding must finish within it.
        auto session = json::decode<PageManifestUploadSession>(
            std::string_view(postJSON(bookPath(bookId) + "/pages/manifest/uploads", request, kRequestTimeout, stop)));
        uploadFile(manifest, session.target, stop);
        postJSON(bookPath(bookId) + "/pages/manifest/uploads/" + encodePathSegment(session.uploadId) + "/commit", request,
                 kDownloadTimeout, stop);
    } catch (...) {
        files::removeQuietly(manifest);
        throw;
    }
    files::removeQuietly(manifest);
}

} // namespace tomelet
