// The figures of the open book: the jobs handed to the figure queue, the
// queue's state followed for this book, and reading the figures again.
#include "reader/native_reader_store.h"
#include "reader/native_reader_store_background.h"

#include "diagnostics/user_facing_message.h"
#include "figures/detect/book_figure_detector.h"
#include "figures/detect/figure_image_cropping.h"
#include "figures/detect/page_image_rendering.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "reader/reader_figure_order.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tomelet {

namespace {

// Doubles as the lookup key: the text goes through localized() before it is handed to
// userFacingMessage.
constexpr const char* kFallbackMessage = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";
// Starts with two line breaks so that the instruction stands apart from the page text it is
// appended to.
constexpr const char* kInstructionHeading = "\n\n[人間による図表調整指示]\n";
// Passed for both pictures of a job, the crop and the full page.
constexpr double kFigureImageWidth = 1600;

std::string figureFailureText(const Error& error) { return userFacingMessage(error, localized(kFallbackMessage)); }

} // namespace

// Jobs and state lookups in this class go through here, so a queue supplied in the services is
// used for both and the shared one only fills in when none was supplied.
FigureDescriptionQueue& NativeReaderStore::figureQueue() const {
    return services_.figureQueue ? *services_.figureQueue : FigureDescriptionQueue::shared();
}

// MARK: jobs

std::optional<NativeReaderStore::PreparedFigureJob> NativeReaderStore::prepareFigureJob(
    const BookFigure& figure, const std::string& instruction) const {
    // Collects what a job needs from the store on the calling side, so that renderFigureJob can
    // later run on another thread without reading the store.
    if (!document.get()) return std::nullopt;
    auto page = pdfPageForLogicalPage(figure.pageNumber);
    // renderFigureJob dereferences both the PDF and the source index without checking them again,
    // so a page lacking either must be turned away here.
    if (!page || !page->pdf() || !page->sourceIndex()) return std::nullopt;

    PreparedFigureJob prepared;
    // The shared pointer travels with the job and keeps the page alive while a background task
    // draws from it.
    prepared.page = std::move(page);
    auto& job = prepared.job;
    job.figure = figure;
    const auto& pages = this->pages();
    const auto pageRecord = std::find_if(pages.begin(), pages.end(),
                                         [&](const ReaderPage& p) { return p.pageNumber == figure.pageNumber; });
    // With no record for the page the context stays empty, and an instruction, if there is one,
    // becomes all of it.
    if (pageRecord != pages.end()) job.pageContext = pageRecord->text;
    const auto trimmedInstruction = text::trimmed(instruction);
    // An instruction of nothing but blanks adds neither heading nor text.
    if (!trimmedInstruction.empty()) job.pageContext += kInstructionHeading + trimmedInstruction;

    // The neighbours in reading order, on a copy: `figures` keeps its order.
    const auto ordered = figuresInReadingOrder(figures.get());
    // Matched by id. A figure that is not in the list, such as one just added by hand, is still a
    // valid job, but its position, total and neighbour labels keep their defaults.
    const auto found =
        std::find_if(ordered.begin(), ordered.end(), [&](const BookFigure& f) { return f.id == figure.id; });
    if (found != ordered.end()) {
        const auto position = found - ordered.begin();
        // Positions count from 1: the first of five figures gets 1 of 5 and only a next label, the
        // last gets 5 of 5 and only a previous one.
        job.sequencePosition = position + 1;
        job.sequenceTotal = static_cast<std::int64_t>(ordered.size());
        if (found != ordered.begin()) job.previousLabel = figureLabel(*(found - 1));
        if (found + 1 != ordered.end()) job.nextLabel = figureLabel(*(found + 1));
    }
    return prepared;
}

// Works solely on the job it was given, which is why it may run off the main actor. Both pictures
// are required: if either cannot be drawn the result is empty, and the whole-book callers leave
// that figure out.
std::optional<FigureAnalysisCandidate> NativeReaderStore::renderFigureJob(PreparedFigureJob prepared) {
    const auto& pdf = *prepared.page->pdf();
    const int index = *prepared.page->sourceIndex();
    auto crop = renderFigureJPEG(pdf, index, prepared.job.figure.crop, kFigureImageWidth);
    if (!crop) return std::nullopt;
    auto fullPage = renderPDFPageJPEG(pdf, index, kFigureImageWidth);
    if (!fullPage) return std::nullopt;
    prepared.job.jpeg = std::move(*crop);
    prepared.job.fullPageJPEG = std::move(*fullPage);
    // The explicit move matters: returning a member of a parameter would otherwise copy the job
    // together with its two pictures.
    return std::move(prepared.job);
}

// Prepares and draws in one go on the calling thread, which suits a single figure; the whole-book
// paths split the two steps instead.
std::optional<FigureAnalysisCandidate> NativeReaderStore::makeFigureJob(const BookFigure& figure,
                                                                        const std::string& instruction) const {
    auto prepared = prepareFigureJob(figure, instruction);
    if (!prepared) return std::nullopt;
    return renderFigureJob(std::move(*prepared));
}

void NativeReaderStore::regenerateFigureDescriptions() {
    actor_.assertIsCurrent();
    // The flag also serves as the guard against a second run, so every path that ends without
    // queued work has to clear it again.
    if (isGeneratingFigureDescriptions.get() || !document.get() || figures.get().empty()) return;
    isGeneratingFigureDescriptions.set(true);
    errorMessage.set(std::nullopt);
    // The pictures of a whole book take a while: drawn off the main actor.
    std::vector<PreparedFigureJob> prepared;
    for (const auto& figure : figures.get()) {
        // A figure whose page cannot be resolved is left out; the others still go ahead.
        if (auto job = prepareFigureJob(figure, "")) prepared.push_back(std::move(*job));
    }
    // The task is mutable because it moves the jobs out of its own capture. A failure arrives at
    // enqueueWholeBook as an empty list and so ends the same way as a run in which no picture
    // could be drawn.
    inBackground<std::vector<FigureAnalysisCandidate>>(
        [prepared = std::move(prepared)]() mutable {
            std::vector<FigureAnalysisCandidate> jobs;
            for (auto& job : prepared) {
                if (auto rendered = renderFigureJob(std::move(job))) jobs.push_back(std::move(*rendered));
            }
            return jobs;
        },
        [](NativeReaderStore& self, std::vector<FigureAnalysisCandidate> jobs) { self.enqueueWholeBook(std::move(jobs)); },
        [](NativeReaderStore& self, const Error&) { self.enqueueWholeBook({}); });
}

void NativeReaderStore::enqueueWholeBook(std::vector<FigureAnalysisCandidate> jobs) {
    if (jobs.empty()) {
        // Left set, the flag would make later calls to regenerateFigureDescriptions and
        // enqueueFigureDescription return at once.
        isGeneratingFigureDescriptions.set(false);
        // No single figure is to blame here, so the error names the page being read.
        errorMessage.set(figureFailureText(TomeletError::renderFailed(currentPage.get())));
        return;
    }
    // The flag stays set from here on; syncFigureQueueStatus clears it once the queue no longer
    // reports the book as queued or processing.
    figureQueue().enqueueBook(book_.id, book_.title, jobs);
}

void NativeReaderStore::generateFigureDescriptions(bool force, FigureGenerationDone done) {
    // Unlike regenerateFigureDescriptions, this leaves the generating flag and errorMessage alone:
    // the outcome reaches the caller solely through `done`, as either a result or an error.
    actor_.assertIsCurrent();
    // The caller waits for `done`: it is answered even when the store goes
    // meanwhile.
    auto answer = std::make_shared<FigureGenerationDone>(std::move(done));
    auto fail = [answer](const Error& error) {
        if (*answer) (*answer)(std::nullopt, error.clone());
    };
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    // The document and the figures are checked only after the resource load has ended, so a call
    // made while the book is still opening does not fail for lack of them.
    whenResourceLoadEnds([weak, force, answer, fail] {
        auto self = weak.lock();
        if (!self) return fail(CancellationError());
        if (!self->document.get() || self->figures.get().empty())
            return fail(TomeletError::renderFailed(self->currentPage.get()));
        // The background read uses this plain pointer instead of the store, so the repository has
        // to outlive the task.
        auto* content = &self->content_;
        const auto bookId = self->book_.id;
        self->inBackground<std::vector<BookFigureRecord>>(
            [content, bookId] { return storedFigureRecords(*content, bookId); },
            [force, answer, fail](NativeReaderStore& self, std::vector<BookFigureRecord> records) {
                // The test for an empty list is needed because all_of is true for one, and a book
                // without records would then count as described. A missing or blank description
                // counts as not described: with 11 of 12 records filled in, the work goes on, for
                // all the figures of the book.
                const bool allDescribed =
                    !records.empty() && std::all_of(records.begin(), records.end(), [](const BookFigureRecord& r) {
                        return r.description && !text::trimmed(*r.description).empty();
                    });
                if (!force && allDescribed) {
                    FigureDescriptionQueue::ProcessingResult result;
                    result.bookId = self.book_.id;
                    result.status = "unchanged";
                    result.figures = static_cast<std::int64_t>(records.size());
                    // Nothing was drawn or sent on this path, so only the stored records are
                    // counted.
                    result.images = 0;
                    if (*answer) (*answer)(result, nullptr);
                    return;
                }
                std::vector<PreparedFigureJob> prepared;
                for (const auto& figure : self.figures.get()) {
                    if (auto job = self.prepareFigureJob(figure, "")) prepared.push_back(std::move(*job));
                }
                // The task below holds no reference to the store. It gets the queue and the actor
                // as plain pointers, which must outlive it, and copies of the id, title and page.
                auto* queue = &self.figureQueue();
                auto* actor = &self.actor_;
                // Drawn and run off the main actor; the answer comes back to it.
                self.services_.runInBackground([queue, actor, answer, bookId = self.book_.id,
                                                title = self.book_.title, currentPage = self.currentPage.get(),
                                                prepared = std::move(prepared)]() mutable {
                    std::optional<FigureDescriptionQueue::ProcessingResult> result;
                    std::shared_ptr<const Error> error;
                    // Drawing and processing share one try block, so that whatever is thrown
                    // becomes the error of the answer instead of escaping the task. The result is
                    // assigned only when processNow returns, hence one of the two is set.
                    try {
                        std::vector<FigureAnalysisCandidate> jobs;
                        for (auto& job : prepared) {
                            if (auto rendered = renderFigureJob(std::move(job))) jobs.push_back(std::move(*rendered));
                        }
                        if (jobs.empty()) throw TomeletError::renderFailed(currentPage);
                        // The jobs are handled within this call and their result returned, in
                        // contrast to enqueueBook, whose progress is followed through the queue's
                        // state.
                        result = queue->processNow(bookId, title, jobs);
                    } catch (...) {
                        error = currentError();
                    }
                    actor->post([answer, result, error] {
                        if (*answer) (*answer)(result, error);
                    });
                });
            },
            [fail](NativeReaderStore&, const Error& error) { fail(error); });
    });
}

void NativeReaderStore::enqueueFigureDescription(const BookFigure& figure, const std::string& instruction) {
    actor_.assertIsCurrent();
    // A request made while a run is under way is dropped without a message.
    if (isGeneratingFigureDescriptions.get()) return;
    errorMessage.set(std::nullopt);
    // The pictures are drawn here, before the call returns.
    const auto job = makeFigureJob(figure, instruction);
    if (!job) {
        errorMessage.set(figureFailureText(TomeletError::renderFailed(figure.pageNumber)));
        return;
    }
    // The flag is set only if the queue took the job; otherwise it stays clear and further
    // requests are accepted.
    if (figureQueue().enqueueFigureRefinement(book_.id, book_.title, *job)) isGeneratingFigureDescriptions.set(true);
}

void NativeReaderStore::addManualFigure(std::int64_t pageNumber, const NormalizedRect& crop,
                                        const std::string& instruction) {
    const auto trimmedInstruction = text::trimmed(instruction);
    BookFigure figure;
    // The fresh id matches no figure in the list, so prepareFigureJob finds neither position nor
    // neighbours for it.
    figure.id = "manual-" + text::lowercased(makeUUID());
    figure.pageNumber = pageNumber;
    figure.kind = "図表";
    figure.title = localized("手動追加した図表");
    // The instruction is used twice: as the caption here and, through the job, at the end of the
    // page context.
    figure.caption = trimmedInstruction;
    figure.crop = crop;
    figure.source = "human-selected";
    enqueueFigureDescription(figure, trimmedInstruction);
}

void NativeReaderStore::reviseFigureDescription(const BookFigure& figure, const std::optional<NormalizedRect>& crop,
                                                const std::string& instruction) {
    // A copy with the same id: the figure in the list stays as it is until the next reload, while
    // the job still finds its place and neighbours.
    BookFigure revised = figure;
    const auto trimmedInstruction = text::trimmed(instruction);
    if (!trimmedInstruction.empty()) revised.caption = trimmedInstruction;
    if (crop) revised.crop = *crop;
    // These are reset even when no new crop is given, so the job carries its crop without the
    // other rectangles, the review mark or the reference to the earlier image.
    revised.captionRect.reset();
    revised.supplementaryTextRect.reset();
    revised.doclingContentRect.reset();
    revised.isCropReviewedByCodex = false;
    revised.imageBookId.reset();
    revised.imageSha256.reset();
    // The job trims the instruction itself.
    enqueueFigureDescription(revised, instruction);
}

// MARK: the queue

void NativeReaderStore::syncFigureQueueStatus(FigureOperationDone done) {
    // Translates the queue's state for this book into the flag and the error message. `done` is
    // called right away, except for a finished job, where it waits for the reload.
    actor_.assertIsCurrent();
    const auto state = figureQueue().state(book_.id);
    using Kind = FigureDescriptionQueue::State::Kind;
    if (!state) {
        // No entry for this book means no work for it, so a flag left over from before is cleared.
        isGeneratingFigureDescriptions.set(false);
    } else if (state->kind == Kind::queued || state->kind == Kind::processing) {
        isGeneratingFigureDescriptions.set(true);
    } else if (state->kind == Kind::failed) {
        isGeneratingFigureDescriptions.set(false);
        errorMessage.set(state->failureText);
    } else {
        // Reached for kinds other than queued, processing and failed. The figures are read again
        // so that the list shows what the queue stored.
        isGeneratingFigureDescriptions.set(false);
        reloadFigures([weak = weak_from_this(), done](std::shared_ptr<const Error> error) {
            auto self = weak.lock();
            if (self && error) self->errorMessage.set(figureFailureText(*error));
            if (done) done();
        });
        return;
    }
    if (done) done();
}

void NativeReaderStore::followFigureQueue(NotificationCenter& notifications) {
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    // The observer holds the store weakly, so the subscription does not keep it alive.
    // Notifications must be delivered on the store's actor, because syncFigureQueueStatus asserts
    // that.
    figureQueueObserver_ =
        notifications.subscribe(FigureDescriptionQueue::kDidChangeNotification, [weak](const std::any& payload) {
            auto self = weak.lock();
            // The pointer form of any_cast yields null for a payload of another type instead of
            // throwing, so such a notification is ignored.
            const auto* bookId = std::any_cast<std::string>(&payload);
            if (self && bookId && *bookId == self->book_.id) self->syncFigureQueueStatus();
        });
}

// MARK: reading the figures again

std::vector<BookFigureRecord> NativeReaderStore::storedFigureRecords(TomeletContentRepository& content,
                                                                     const std::string& bookId, std::stop_token stop) {
    // The API comes first and the local cache steps in when the fetch fails, for whatever reason,
    // including a requested stop.
    try {
        return content.api().fetchFigures(bookId, stop);
    } catch (...) {
        auto stored = content.stores().readerContentCache.loadFigures(bookId, std::nullopt);
        if (stored) return std::move(*stored);
        // With nothing cached either, the caller gets the original fetch error.
        throw;
    }
}

void NativeReaderStore::reloadFigures(std::function<void(std::shared_ptr<const Error>)> done) {
    // Runs in three stages: two parallel reads, then `finish` on the actor, which loads the
    // document's resources in the background, and last the merge that sets `figures`.
    actor_.assertIsCurrent();
    // The records and the catalogue status are read at the same time; the
    // first failure stops the other read, and the reload ends once both have.
    struct Reads {
        // Guards the fields that both reads write. `finish` reads them without the lock, which
        // works because it is posted only after the second arrival, when neither read writes any
        // more.
        std::mutex mutex;
        std::stop_source stop;
        std::vector<BookFigureRecord> records;
        bool initialized = false;
        std::shared_ptr<const Error> failure;
        // Must equal the number of background reads started below, each of which calls `arrive`
        // once.
        int pending = 2;
    };
    auto reads = std::make_shared<Reads>();
    auto* content = &content_;
    auto* actor = &actor_;
    const auto bookId = book_.id;
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();

    auto finish = [weak, reads, done]() {
        auto self = weak.lock();
        if (!self) return;
        // On failure the figures and the catalogue flag keep their former values.
        if (reads->failure) {
            if (done) done(reads->failure);
            return;
        }
        // Stored records prove that a catalogue exists, so they count even if the status says
        // otherwise.
        self->figureCatalogInitialized_ = reads->initialized || !reads->records.empty();
        // Holding the list through a shared pointer keeps its caption figures valid across the
        // background step, even if the store replaces its own list meanwhile.
        auto pageList =
            self->pageList_ ? self->pageList_ : std::make_shared<const ReaderPageList>(std::vector<ReaderPage>{});
        // Copied out so that the background task can call it without touching the store.
        auto loadDocument = self->services_.loadDocument;
        const auto id = self->book_.id;
        const auto title = self->book_.title;
        const auto pageCount = self->book_.pageCount;
        self->inBackground<std::optional<ReaderDoclingResources>>(
            [loadDocument, id, title, pageCount, pageList]() {
                std::optional<ReaderDoclingResources> resources;
                try {
                    resources = makeDoclingResources(loadDocument(id, {}), title, pageCount, pageList->captionFigures,
                                                     pageList->linesByPage());
                } catch (...) {
                    // Without a stored document the figures rest on the pages.
                }
                return resources;
            },
            [reads, pageList, done](NativeReaderStore& self, std::optional<ReaderDoclingResources> resources) {
                // Points into either the page list or the resources; both live until the merge
                // below has run.
                const std::vector<BookFigure>* base = &pageList->captionFigures;
                if (resources) {
                    self.documentSha256_ = resources->documentSha256;
                    // A document without structure leaves the one set earlier in place.
                    if (resources->structure) self.doclingStructure.set(resources->structure);
                    base = &resources->figures;
                }
                self.figures.set(mergeStoredFigureRecords(*base, reads->records, self.figureCatalogInitialized_));
                if (done) done(nullptr);
            },
            [done](NativeReaderStore&, const Error& error) {
                if (done) done(error.clone());
            });
    };
    auto arrive = [reads, actor, finish](std::shared_ptr<const Error> failure) {
        bool last = false;
        {
            std::lock_guard lock(reads->mutex);
            // Only the first failure is kept. The stop it requests may make the other read fail as
            // well, and that later error must not hide the cause.
            if (failure && !reads->failure) {
                reads->failure = std::move(failure);
                reads->stop.request_stop();
            }
            last = --reads->pending == 0;
        }
        // Posted after the lock is released, and by the second arrival only: pending goes from 2
        // to 1 to 0.
        if (last) actor->post(finish);
    };
    services_.runInBackground([content, bookId, reads, arrive] {
        try {
            auto records = storedFigureRecords(*content, bookId, reads->stop.get_token());
            {
                // The fetch runs outside the lock so the other read is not held up, and the inner
                // block ends it before `arrive`, which locks the same non-recursive mutex.
                std::lock_guard lock(reads->mutex);
                reads->records = std::move(records);
            }
            arrive(nullptr);
        } catch (...) {
            arrive(currentError());
        }
    });
    services_.runInBackground([content, bookId, reads, arrive] {
        try {
            bool initialized = false;
            // The inner try adds the cache as a fallback for the status alone; the rethrow without
            // a cached value lands in the outer handler, which reports it to `arrive`.
            try {
                initialized = content->api().fetchFigureCatalogStatus(bookId, reads->stop.get_token()).initialized;
            } catch (...) {
                const auto stored = content->stores().readerContentCache.loadFigureStatus(bookId, std::nullopt);
                if (!stored) throw;
                initialized = *stored;
            }
            {
                std::lock_guard lock(reads->mutex);
                reads->initialized = initialized;
            }
            arrive(nullptr);
        } catch (...) {
            arrive(currentError());
        }
    });
}

// MARK: the digest and failures

void NativeReaderStore::currentDocumentSha256(
    std::function<void(std::optional<std::string>, std::shared_ptr<const Error>)> done) {
    actor_.assertIsCurrent();
    // A digest known from a reload or an earlier call is answered at once, before this method
    // returns; otherwise the answer comes after the manifest is fetched.
    if (documentSha256_) {
        if (done) done(documentSha256_, nullptr);
        return;
    }
    auto* api = &content_.api();
    const auto bookId = book_.id;
    inBackground<std::string>(
        [api, bookId] { return api->fetchDoclingManifest(bookId, 180).documentSha256; },
        [done](NativeReaderStore& self, std::string digest) {
            // Stored before the move on the next line empties the local value.
            self.documentSha256_ = digest;
            if (done) done(std::move(digest), nullptr);
        },
        [done](NativeReaderStore&, const Error& error) {
            if (done) done(std::nullopt, error.clone());
        });
}

void NativeReaderStore::reportFigureError(const Error& error, FigureOperationDone done) {
    actor_.assertIsCurrent();
    // Built before the reload, since the error is only borrowed and may be gone when the callback
    // runs.
    auto message = figureFailureText(error);
    const auto* tomelet = errorAs<TomeletError>(error);
    if (tomelet && tomelet->errorCase() == TomeletError::Case::documentConflict) {
        // After a conflict the remembered digest no longer counts. Dropping it makes
        // currentDocumentSha256 fetch a new one unless the reload fills it in first.
        documentSha256_.reset();
        reloadFigures([weak = weak_from_this(), message, done](std::shared_ptr<const Error>) {
            // A failed reload leaves the figures as they were; the conflict
            // is what the reader is told.
            if (auto self = weak.lock()) self->errorMessage.set(message);
            if (done) done();
        });
        return;
    }
    errorMessage.set(std::move(message));
    if (done) done();
}

} // namespace tomelet
