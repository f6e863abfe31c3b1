// The figure writes of the open book: an image the user supplies, corrected
// texts and a deletion, each sent with the digest of the document the reader
// last saw, so that a change made elsewhere meanwhile is refused.
#include "reader/native_reader_store.h"
#include "reader/native_reader_store_background.h"

#include "figures/figure_description_analyzer.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/image/bitmap_operations.h"
#include "platform/image/image_decoding.h"

#include <algorithm>
#include <atomic>

namespace tomelet {

namespace {

// False for an error of another type too, since errorAs then gives null; just a documentConflict
// takes the cache-dropping path in reportFigureWriteError.
bool isConflict(const Error& error) {
    const auto* tomelet = errorAs<TomeletError>(error);
    return tomelet && tomelet->errorCase() == TomeletError::Case::documentConflict;
}

// Keeps "no text" apart from an empty string: "  " gives nullopt, " a " gives "a".
std::optional<std::string> trimmedOrNone(const std::string& value) {
    auto trimmed = text::trimmed(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// What the figure bundle turns into WebP: JPEG bytes as given, any other
// image re-encoded as JPEG at the highest quality. Throws
// invalidFigureDescriptions for bytes that are no whole image.
std::vector<std::uint8_t> uploadJPEG(const std::string& imageData) {
    if (!image::isDecodableImage(imageData)) throw TomeletError::invalidFigureDescriptions();
    std::vector<std::uint8_t> bytes(imageData.begin(), imageData.end());
    // The decoded pixels are thrown away; decoding merely tells whether the bytes are JPEG
    // already. If so they go out untouched, which spares them a second lossy compression.
    if (image::decodeJPEG(bytes)) return bytes;
    auto jpeg = image::reencodeAsJPEG(imageData);
    // The check at the top does not cover this step: an image that decodes can still fail to be
    // encoded, and that ends in the same error.
    if (!jpeg) throw TomeletError::invalidFigureDescriptions();
    return std::move(*jpeg);
}

} // namespace

// A bundle's temporary folder: removed once, by the first explicit remove or
// else when the last holder lets go of it.
struct NativeReaderStore::TemporaryFigureFolder {
    // Takes over the folder at path. Holders share one instance through shared_ptr; copying is
    // deleted because the destructor of a copy would remove a folder the other still uses.
    explicit TemporaryFigureFolder(std::filesystem::path folder) : path(std::move(folder)) {}
    ~TemporaryFigureFolder() { remove(); }
    TemporaryFigureFolder(const TemporaryFigureFolder&) = delete;
    TemporaryFigureFolder& operator=(const TemporaryFigureFolder&) = delete;

    void remove() noexcept {
        // exchange returns the previous value, so the first caller sees false and deletes, and
        // later ones, the destructor included, see true and do nothing. It is atomic because
        // background work and the main actor may each let go of the folder.
        if (!removed.exchange(true)) files::removeQuietly(path);
    }

    std::filesystem::path path;
    std::atomic<bool> removed{false};
};

// Works from the repository and book id alone, so the background step in reportFigureWriteError
// can run it without holding the store. The document is fetched for its effect on the cache and
// the result is dropped.
void NativeReaderStore::dropFiguresAfterConflict(TomeletContentRepository& content, const std::string& bookId) {
    content.stores().figureCache.removeImages(bookId);
    try {
        content.stores().documentCache.doclingDocument(bookId, content.api());
    } catch (...) {
        // Only brings the stored copy up to date; the conflict is what counts.
    }
}

void NativeReaderStore::reportFigureWriteError(const Error& error, FigureOperationDone done) {
    // Errors other than a conflict say nothing about the stored copies, so they are reported at
    // once and the caches stay.
    if (!isConflict(error)) {
        reportFigureError(error, std::move(done));
        return;
    }
    auto* content = &content_;
    const auto bookId = book_.id;
    // The error reference is good just for the length of this call, while the report comes after a
    // trip through the background; hence the clone.
    auto conflict = error.clone();
    // The report waits until the stale copies are dropped. Both outcomes report the original
    // conflict, so a failure during the cleanup can't hide it.
    inBackground<bool>(
        [content, bookId] {
            dropFiguresAfterConflict(*content, bookId);
            return true;
        },
        [conflict, done](NativeReaderStore& self, bool) { self.reportFigureError(*conflict, done); },
        [conflict, done](NativeReaderStore& self, const Error&) { self.reportFigureError(*conflict, done); });
}

// MARK: sending one figure

void NativeReaderStore::sendFigureUpsert(BookFigureUpsert upsert, bool replaceImage,
                                         std::shared_ptr<TemporaryFigureFolder> folder, FigureOperationDone done) {
    // Captured by value in the steps below, so the folder stays alive until the write is over. For
    // a text edit folder is null and this does nothing.
    auto removeFolder = [folder] {
        if (folder) folder->remove();
    };
    currentDocumentSha256([weak = weak_from_this(), upsert = std::move(upsert), replaceImage, removeFolder,
                           done](std::optional<std::string> digest, std::shared_ptr<const Error> error) {
        auto self = weak.lock();
        // With the store gone no write is sent and done is not called, but the folder still has to
        // go.
        if (!self) return removeFolder();
        // Without a digest lookup that succeeded nothing is sent, since the write could not be
        // checked against the document the reader saw.
        if (error) {
            removeFolder();
            return self->reportFigureError(*error, done);
        }
        auto* content = &self->content_;
        const auto bookId = self->book_.id;
        self->inBackground<bool>(
            [content, bookId, upsert, replaceImage, digest, removeFolder] {
                // The folder goes as soon as the request has ended, either way. The rethrow
                // carries the error to the failure callback, where a conflict is told apart.
                try {
                    content->api().updateFigure(bookId, upsert, replaceImage, digest);
                } catch (...) {
                    removeFolder();
                    throw;
                }
                removeFolder();
                // The stored copies describe the figures as they were.
                if (replaceImage) content->stores().figureCache.removeImages(bookId);
                // Reached after a successful write, as a throw above skips it, and finished before
                // reloadAfterFigureWrite starts the reload on the main actor.
                content->stores().readerContentCache.removeFigures(bookId);
                return true;
            },
            [done](NativeReaderStore& self, bool) { self.reloadAfterFigureWrite(done); },
            [done](NativeReaderStore& self, const Error& error) { self.reportFigureWriteError(error, done); });
    });
}

// The write has already succeeded here; an error reported from this point concerns the reload, not
// the change itself.
void NativeReaderStore::reloadAfterFigureWrite(FigureOperationDone done) {
    reloadFigures([weak = weak_from_this(), done](std::shared_ptr<const Error> error) {
        auto self = weak.lock();
        // If the store is gone, self is null and control falls through to done, even when there
        // was an error.
        if (self && error) return self->reportFigureError(*error, done);
        if (done) done();
    });
}

// MARK: an image the user supplies

void NativeReaderStore::addUploadedFigureImage(std::int64_t pageNumber, const std::string& title,
                                               const std::string& text, std::string imageData,
                                               FigureOperationDone done) {
    actor_.assertIsCurrent();
    // While descriptions are being generated the request is dropped: done runs, but no error is
    // set and nothing is sent.
    if (isGeneratingFigureDescriptions.get()) {
        if (done) done();
        return;
    }
    errorMessage.set(std::nullopt);

    BookFigure figure;
    // The id is made here, before the upload, because the returned image references are matched
    // against it further down.
    figure.id = "manual-image-" + text::lowercased(makeUUID());
    figure.pageNumber = pageNumber;
    figure.kind = "図表";
    const auto typedTitle = text::trimmed(title);
    figure.title = typedTitle.empty() ? localized("手動で追加した画像") : typedTitle;
    // The same text fills caption and description; when it is blank the caption is empty and the
    // description unset.
    figure.caption = text::trimmed(text);
    // The full unit square: the supplied image is used whole, not cut out of a page.
    figure.crop = NormalizedRect{0, 0, 1, 1};
    figure.description = trimmedOrNone(text);
    figure.source = "human-image-upload";

    // Checked, converted and uploaded off the main actor; from the moment
    // the bundle exists its folder is removed on every path.
    struct Prepared {
        // Travels with the upsert to the main actor. If the store has closed by then, Prepared is
        // destroyed undelivered and the last holder's destructor removes the folder.
        std::shared_ptr<TemporaryFigureFolder> folder;
        BookFigureUpsert upsert;
    };
    auto* api = &content_.api();
    const auto bookId = book_.id;
    // Shared, so that copying the work function copies a pointer and not the image.
    auto imageBytes = std::make_shared<const std::string>(std::move(imageData));
    inBackground<Prepared>(
        [api, bookId, figure, imageBytes] {
            FigureAnalysisCandidate job;
            job.figure = figure;
            job.jpeg = uploadJPEG(*imageBytes);
            // There is no page scan behind a supplied image, so it stands in as its own full page.
            job.fullPageJPEG = job.jpeg;
            const auto bundle = FigureImageArtifactBundle::make({job}, true);
            Prepared prepared;
            // Ownership is taken before the upload, so an upload that throws removes the folder
            // while unwinding.
            prepared.folder = std::make_shared<TemporaryFigureFolder>(bundle.temporaryDirectory);
            const auto references = api->uploadFigureImages(bookId, bundle.images);
            std::optional<FigureImageReference> reference;
            for (const auto& r : references) {
                // No match leaves reference empty, and the upsert is then built without one.
                if (r.id == figure.id) reference = r;
            }
            prepared.upsert =
                BookFigureUpsert::fromRecord(BookFigureUpsert::fromFigure(figure, "human-image-upload"), reference);
            return prepared;
        },
        [done](NativeReaderStore& self, Prepared prepared) {
            // Passing true for replaceImage makes sendFigureUpsert also drop the book's cached
            // images after the write.
            self.sendFigureUpsert(std::move(prepared.upsert), true, std::move(prepared.folder), done);
        },
        [done](NativeReaderStore& self, const Error& error) { self.reportFigureError(error, done); });
}

// MARK: corrected texts

void NativeReaderStore::updateFigure(const BookFigure& figure, const std::string& kind, const std::string& number,
                                     const std::string& title, const std::string& description,
                                     const std::string& purpose, FigureOperationDone done) {
    actor_.assertIsCurrent();
    if (isGeneratingFigureDescriptions.get()) {
        if (done) done();
        return;
    }
    errorMessage.set(std::nullopt);
    BookFigureUpsert upsert;
    upsert.id = figure.id;
    upsert.pageNumber = figure.pageNumber;
    const auto editedKind = text::trimmed(kind);
    // A blank kind keeps the old one, whereas a blank number or title is sent as empty and a blank
    // description or purpose as unset.
    upsert.kind = editedKind.empty() ? figure.kind : editedKind;
    upsert.number = text::trimmed(number);
    upsert.title = text::trimmed(title);
    // Caption, crop and the fields on the description's origin are carried over unchanged from the
    // given figure.
    upsert.caption = figure.caption;
    upsert.crop = figure.crop;
    upsert.description = trimmedOrNone(description);
    upsert.purpose = trimmedOrNone(purpose);
    upsert.confidence = figure.confidence;
    upsert.provider = figure.provider;
    upsert.model = figure.model;
    upsert.reasoningEffort = figure.reasoningEffort;
    upsert.source = figure.source;
    // The image stays as it is, so its cache is kept and there is no folder to remove.
    sendFigureUpsert(std::move(upsert), false, nullptr, std::move(done));
}

// MARK: deleting

void NativeReaderStore::deleteFigure(const BookFigure& figure, FigureOperationDone done) {
    actor_.assertIsCurrent();
    if (isGeneratingFigureDescriptions.get()) {
        if (done) done();
        return;
    }
    errorMessage.set(std::nullopt);
    auto* content = &content_;
    const auto bookId = book_.id;
    // Copied because figure is a reference and the steps below run after this call has returned.
    const auto figureId = figure.id;
    // The stored records are read first, as they decide whether the backend has to be told or the
    // figure just leaves the reader's list.
    inBackground<std::vector<BookFigureRecord>>(
        [content, bookId] { return storedFigureRecords(*content, bookId); },
        [figureId, done](NativeReaderStore& self, std::vector<BookFigureRecord> records) {
            const bool stored = std::any_of(records.begin(), records.end(),
                                            [&](const BookFigureRecord& r) { return r.id == figureId; });
            if (!stored) {
                // Only the reader knows it: nothing to tell the backend.
                auto kept = self.figures.get();
                std::erase_if(kept, [&](const BookFigure& f) { return f.id == figureId; });
                self.figures.set(std::move(kept));
                if (done) done();
                return;
            }
            self.currentDocumentSha256([weak = self.weak_from_this(), figureId, done](
                                           std::optional<std::string> digest, std::shared_ptr<const Error> error) {
                // The digest may arrive after the window has closed; the deletion is then not sent
                // and done is not called.
                auto self = weak.lock();
                if (!self) return;
                if (error) return self->reportFigureError(*error, done);
                auto* content = &self->content_;
                const auto bookId = self->book_.id;
                self->inBackground<bool>(
                    [content, bookId, figureId, digest] {
                        content->deleteFigure(bookId, figureId, digest);
                        return true;
                    },
                    [done](NativeReaderStore& self, bool) { self.reloadAfterFigureWrite(done); },
                    // The repository has dropped what a conflict makes stale.
                    [done](NativeReaderStore& self, const Error& error) { self.reportFigureError(error, done); });
            });
        },
        [done](NativeReaderStore& self, const Error& error) { self.reportFigureError(error, done); });
}

} // namespace tomelet
