// The backend client's figure catalogue: reads, edits guarded by the stored
// document's digest, and image uploads in sessions of 32.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"
#include "platform/core/worker_pool.h"

#include <map>
#include <mutex>

namespace tomelet {

namespace fs = std::filesystem;
using endpoint::body;
using endpoint::bookPath;

namespace {

std::string figurePath(std::string_view bookId, std::string_view figureId) {
    return bookPath(bookId) + "/figures/" + encodePathSegment(figureId);
}

} // namespace

// Runs one thread for each upload, so the caller must keep the list short. A failed upload does
// not stop the others: all are joined, then the first recorded failure is thrown.
void APIClient::uploadConcurrently(const std::vector<std::pair<fs::path, DirectUploadTarget>>& uploads,
                                   std::stop_token stop) const {
    std::mutex mutex;
    std::shared_ptr<const Error> firstFailure;
    // Declared after the mutex and the failure slot. If starting a thread throws, the jthread
    // destructors stop and join the running ones before the things they refer to are gone.
    std::vector<std::jthread> workers;
    workers.reserve(uploads.size());
    for (const auto& upload : uploads) {
        workers.push_back(spawnThread([this, &upload, &mutex, &firstFailure](std::stop_token workerStop) {
            try {
                uploadFile(upload.first, upload.second, workerStop);
            } catch (...) {
                // An exception that left the thread function would end the program, so it is
                // stored for the calling thread instead.
                auto failure = currentError();
                std::lock_guard lock(mutex);
                // First means first to take the lock, not first in the list; later failures are
                // dropped.
                if (!firstFailure) firstFailure = std::move(failure);
            }
        }));
    }
    {
        // The caller's cancellation reaches every upload of the batch.
        std::stop_callback cancel(stop, [&workers] {
            // Runs at once if the stop was requested already, so uploads started after a
            // cancellation are told too.
            for (auto& worker : workers) worker.request_stop();
        });
        // Joined while the callback is still registered, otherwise a cancellation during the wait
        // would not reach the workers.
        for (auto& worker : workers) worker.join();
    }
    // All threads have ended, so this read needs no lock.
    if (firstFailure) firstFailure->rethrow();
}

std::vector<BookFigureRecord> APIClient::fetchFigures(const std::string& bookId, std::stop_token stop) {
    return requestJSON<std::vector<BookFigureRecord>>(bookPath(bookId) + "/figures", "GET", std::nullopt, stop);
}

BookFigureCatalogStatus APIClient::fetchFigureCatalogStatus(const std::string& bookId, std::stop_token stop) {
    return requestJSON<BookFigureCatalogStatus>(bookPath(bookId) + "/figures/status", "GET", std::nullopt, stop);
}

fs::path APIClient::downloadFigureImage(const std::string& bookId, const std::string& figureId, std::stop_token stop) {
    return download(figurePath(bookId, figureId) + "/image", kDownloadTimeout, kMaximumFigureImageBytes, stop);
}

BookFigureRecord APIClient::updateFigure(const std::string& bookId, const BookFigureUpsert& figure, bool replaceImage,
                                         std::optional<std::string> expectedDocumentSha256, std::stop_token stop) {
    // The image flag goes in the query, while the figure and the expected digest go in the body.
    std::string path = figurePath(bookId, figure.id) + "?replaceImage=" + (replaceImage ? "true" : "false");
    std::string request = body(BookFigureEditRequest{figure, std::move(expectedDocumentSha256)}.toJSON());
    // A 409 surfaces as a document conflict, which tells the caller to reload and not just to
    // retry.
    return endpoint::mappingConflict([&] {
        auto reply = send(path, "PUT", "application/json", request, kRequestTimeout, stop);
        return json::decode<BookFigureRecord>(std::string_view(reply));
    });
}

// With a digest, the request carries it in both query and body. Without one, it has no body and no
// content type, and the service is given nothing to compare against.
void APIClient::deleteFigure(const std::string& bookId, const std::string& figureId,
                             std::optional<std::string> expectedDocumentSha256, std::stop_token stop) {
    std::string path = figurePath(bookId, figureId);
    std::optional<std::string> contentType, request;
    if (expectedDocumentSha256) {
        path += "?expectedDocumentSha256=" + encodeQueryValue(*expectedDocumentSha256);
        contentType = "application/json";
        request = body({{"expectedDocumentSha256", *expectedDocumentSha256}});
    }
    endpoint::mappingConflict([&] { send(path, "DELETE", contentType, request, kRequestTimeout, stop); });
}

// Returns one reference for each image, in the order given; an empty list makes no request. Each
// batch is committed before the next begins, so a later failure leaves earlier batches committed
// and returns no references.
std::vector<FigureImageReference> APIClient::uploadFigureImages(const std::string& bookId,
                                                                const std::vector<FigureImageArtifact>& images,
                                                                std::stop_token stop) {
    std::vector<FigureImageReference> references;
    references.reserve(images.size());
    for (std::size_t start = 0; start < images.size(); start += kUploadBatch) {
        // With batches of 32, 70 images go as 0 to 31, 32 to 63 and 64 to 69.
        std::size_t end = std::min(images.size(), start + kUploadBatch);
        json::Json descriptors = json::Json::array();
        for (std::size_t i = start; i < end; ++i) {
            auto digest = fileUploadDigest(images[i].fileURL);
            descriptors.push_back({{"id", images[i].id},
                                   {"width", images[i].width},
                                   {"height", images[i].height},
                                   {"size", digest.size},
                                   {"sha256", digest.sha256},
                                   {"md5", digest.md5}});
        }
        const std::string request = body({{"figures", descriptors}});
        auto session = requestJSON<FigureUploadSession>(bookPath(bookId) + "/figures/uploads", "POST", request, stop);

        std::vector<std::pair<fs::path, DirectUploadTarget>> uploads;
        for (std::size_t i = start; i < end; ++i) {
            auto target = session.targets.find(images[i].id);
            // Targets for the whole batch are resolved before any upload starts, so a missing one
            // sends no file of this batch.
            if (target == session.targets.end()) throw TomeletError::invalidResponse();
            uploads.emplace_back(images[i].fileURL, target->second);
        }
        // Returns only when each upload of the batch has succeeded, so the commit below never
        // covers a file that failed.
        uploadConcurrently(uploads, stop);

        auto reply = postJSON(bookPath(bookId) + "/figures/uploads/" + encodePathSegment(session.uploadId) + "/commit",
                              request, kDownloadTimeout, stop);
        // A commit reply without references is no error: the keys are known.
        std::map<std::string, FigureImageReference> returned;
        try {
            auto commit = json::decode<FigureUploadCommit>(std::string_view(reply));
            // If an id comes twice, the last reference wins.
            for (auto& reference : commit.images.value_or(std::vector<FigureImageReference>{}))
                returned.insert_or_assign(reference.id, reference);
        } catch (const json::DecodingError&) {
        }
        // Walks the images and not the reply, which keeps the caller's order and fills the gaps
        // one by one: a reply naming 30 of 32 leaves two to be built here.
        for (std::size_t i = start; i < end; ++i) {
            const auto& image = images[i];
            if (auto found = returned.find(image.id); found != returned.end()) {
                references.push_back(found->second);
                continue;
            }
            // The digest from the first loop was not kept, so the file is hashed again and must
            // stay in place, unchanged, until this call returns. The object key is derived from
            // that hash.
            auto digest = fileUploadDigest(image.fileURL);
            references.push_back(FigureImageReference{image.id, figureImageObjectKey(bookId, image.id, digest.sha256),
                                                      digest.sha256, image.width, image.height});
        }
    }
    return references;
}

} // namespace tomelet
