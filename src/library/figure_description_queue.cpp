/*
 * Crops and describes the figures of books, one queued job at a time, and saves the result to the
 * backend. A request adds a job, a row and a state on the main actor; the runner's thread analyses
 * and saves; the outcome is posted back to the main actor, which updates the row and starts the
 * next job. Rows and states are both keyed by book ID and are edited as copies that are assigned
 * back whole. The direct call takes the same analyse-and-save path on the caller's thread without
 * touching the queue.
 */
#include "library/figure_description_queue.h"

#include "diagnostics/processing_event_log.h"
#include "diagnostics/user_facing_message.h"
#include "model/figure_analysis_records.h"
#include "model/tomelet_error.h"
#include "pagelayout/docling_figure_rematerializer.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"

#include <algorithm>

namespace tomelet {

namespace {

constexpr const char* kFallbackFailureText = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";

std::shared_ptr<FigureDescriptionAnalyzing> defaultAnalyzer() {
    FigureAnalyzerOptions options;
    return std::make_shared<OpenAIFigureDescriptionAnalyzer>(std::move(options));
}

LogMetadata candidatesMetadata(std::size_t count) { return {{"candidates", std::to_string(count)}}; }

// Removes the analysis' image folder on every way out of a save.
struct AnalysisFolder {
    // An empty path means there is nothing to remove.
    std::filesystem::path folder;
    ~AnalysisFolder() {
        if (!folder.empty()) files::removeQuietly(folder);
    }
};

} // namespace

std::string FigureDescriptionQueue::Item::statusText() const {
    switch (state.kind) {
    case State::Kind::queued:
        return localized("図表の切り抜き・解説を待機中");
    case State::Kind::processing:
        return candidateCount == 1 ? localized("図表1件を調整中")
                                   : localizedFormat("図表%lld件を処理中", {candidateCount});
    case State::Kind::completed:
        return candidateCount == 1 ? localized("図表1件の処理が完了")
                                   : localizedFormat("図表%lld件の処理が完了", {candidateCount});
    case State::Kind::failed:
        return state.failureText;
    }
    // Reached only by a value outside the enumeration; the cases above all return.
    return {};
}

// The keys have to match those toJSON writes, or a written result cannot be read back.
FigureDescriptionQueue::ProcessingResult FigureDescriptionQueue::ProcessingResult::fromJSON(const json::Reader& r) {
    ProcessingResult v;
    v.bookId = r.required<std::string>("bookId");
    v.status = r.required<std::string>("status");
    v.figures = r.required<std::int64_t>("figures");
    v.images = r.required<std::int64_t>("images");
    return v;
}

json::Json FigureDescriptionQueue::ProcessingResult::toJSON() const {
    return json::ObjectWriter().set("bookId", bookId).set("status", status).set("figures", figures).set("images", images).result();
}

FigureDescriptionQueue::FigureDescriptionQueue() : FigureDescriptionQueue(Dependencies{}) {}

FigureDescriptionQueue::FigureDescriptionQueue(Dependencies dependencies)
    : mainActor_(dependencies.mainActor ? *dependencies.mainActor : MainActor::shared()),
      content_(dependencies.content ? *dependencies.content : TomeletContentRepository::shared()),
      notifications_(dependencies.notifications ? *dependencies.notifications : NotificationCenter::shared()),
      activityLog_(dependencies.activityLog ? *dependencies.activityLog : TomeletActivityLog::shared()),
      analyzer_(std::move(dependencies.analyzer)),
      docling_(std::move(dependencies.docling)) {
    if (!analyzer_) analyzer_ = defaultAnalyzer();
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so releasing
    // it does not delete the shared processor.
    if (!docling_) docling_ = std::shared_ptr<LocalDoclingProcessing>(std::shared_ptr<void>{}, &LocalDoclingProcessor::shared());
}

// Outcomes already posted to the main actor hold their own reference to the flag and return on
// seeing it false, before they touch the destroyed queue. The stop request asks the running job to
// end early.
FigureDescriptionQueue::~FigureDescriptionQueue() {
    *alive_ = false;
    runner_.requestStop();
}

FigureDescriptionQueue& FigureDescriptionQueue::shared() {
    // Allocated and not deleted, so no destructor runs at program exit while the runner or the
    // main actor may still be using the queue.
    static FigureDescriptionQueue* queue = new FigureDescriptionQueue();
    return *queue;
}

void FigureDescriptionQueue::enqueueBook(const std::string& bookId, const std::string& title,
                                         const std::vector<FigureAnalysisCandidate>& candidates) {
    mainActor_.assertIsCurrent();
    if (candidates.empty()) return;
    // A book has at most one unfinished job here, which is what lets rows and states be found by
    // book ID alone. A finished or failed book is accepted again and its old row is replaced in
    // place.
    if (auto current = state(bookId); current && !current->isFinished()) return;
    jobs_.push_back(Job{bookId, title, candidates, FigureDescriptionPersistence::replaceAll});
    // The row has to exist before updateState, which changes a row it finds but does not add one.
    addRow(Item{bookId, title, static_cast<std::int64_t>(candidates.size()), false, State::queued()});
    updateState(bookId, State::queued());
    log(TomeletLogLevel::info, "figures.queued", "Figure crop and description job queued", bookId,
        candidatesMetadata(candidates.size()));
    startRunnerIfNeeded();
}

// Queues a single figure under the same one-job-per-book rule as enqueueBook, but tells the caller
// with false when the book is still busy.
bool FigureDescriptionQueue::enqueueFigureRefinement(const std::string& bookId, const std::string& title,
                                                     const FigureAnalysisCandidate& candidate) {
    mainActor_.assertIsCurrent();
    if (auto current = state(bookId); current && !current->isFinished()) return false;
    jobs_.push_back(Job{bookId, title, {candidate}, FigureDescriptionPersistence::upsertOne});
    addRow(Item{bookId, title, 1, true, State::queued()});
    updateState(bookId, State::queued());
    log(TomeletLogLevel::info, "figures.individual.queued", "Individual figure refinement queued", bookId,
        {{"figureId", candidate.figure.id}});
    startRunnerIfNeeded();
    return true;
}

// Blocks until the job is done and passes an error on to the caller after logging it. Rows, states
// and notifications are left alone, so it needs no main actor.
FigureDescriptionQueue::ProcessingResult FigureDescriptionQueue::processNow(
    const std::string& bookId, const std::string& title, const std::vector<FigureAnalysisCandidate>& candidates,
    std::stop_token stop) {
    const Job job{bookId, title, candidates, FigureDescriptionPersistence::replaceAll};
    log(TomeletLogLevel::info, "figures.queued", "Figure crop and description job queued from CLI", bookId,
        candidatesMetadata(candidates.size()));
    log(TomeletLogLevel::info, "figures.started", "Figure crop and description job started from CLI", bookId,
        candidatesMetadata(candidates.size()));
    try {
        auto result = process(job, stop);
        log(TomeletLogLevel::info, "figures.completed", "Figure crop and description job completed", bookId,
            {{"figures", std::to_string(result.figures)}, {"images", std::to_string(result.images)}});
        return result;
    } catch (const Error& error) {
        logProcessingEvent(error, TomeletLogLevel::error, "figures", "figures.failed",
                           "Figure crop and description job failed", bookId, std::nullopt, {}, activityLog_);
        throw;
    }
}

std::optional<FigureDescriptionQueue::State> FigureDescriptionQueue::state(const std::string& bookId) const {
    auto found = states->find(bookId);
    if (found == states->end()) return std::nullopt;
    return found->second;
}

// Takes finished and failed books out of the rows and the states together; waiting and running
// ones stay.
void FigureDescriptionQueue::clearFinished() {
    mainActor_.assertIsCurrent();
    std::vector<std::string> finished;
    for (const auto& item : *items) {
        if (item.state.isFinished()) finished.push_back(item.bookId);
    }
    if (finished.empty()) return;
    const auto isFinished = [&](const std::string& bookId) {
        return std::find(finished.begin(), finished.end(), bookId) != finished.end();
    };
    auto rows = *items;
    std::erase_if(rows, [&](const Item& item) { return isFinished(item.bookId); });
    auto entries = *states;
    for (const auto& bookId : finished) entries.erase(bookId);
    items = std::move(rows);
    states = std::move(entries);
}

std::int64_t FigureDescriptionQueue::unfinishedItemCount() const {
    return std::count_if(items->begin(), items->end(), [](const Item& item) { return !item.state.isFinished(); });
}

// Keeps one row per book: a new request takes over the old row's position, and only an unknown
// book is added at the end.
void FigureDescriptionQueue::addRow(Item item) {
    auto rows = *items;
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Item& row) { return row.bookId == item.bookId; });
    if (found != rows.end()) {
        *found = std::move(item);
    } else {
        rows.push_back(std::move(item));
    }
    items = std::move(rows);
}

// Writes the state to both collections before posting, so an observer that reads either one sees
// the new value.
void FigureDescriptionQueue::updateState(const std::string& bookId, State state) {
    auto entries = *states;
    // Copied here because the row below still needs the value; only that last use moves it.
    entries[bookId] = state;
    states = std::move(entries);
    auto rows = *items;
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Item& row) { return row.bookId == bookId; });
    if (found != rows.end()) {
        found->state = std::move(state);
        items = std::move(rows);
    }
    notifications_.post(kDidChangeNotification, bookId);
}

// The flag stays set from the first job until the list is found empty. Requests made meanwhile are
// just appended, and runNextJob picks them up when the current job ends.
void FigureDescriptionQueue::startRunnerIfNeeded() {
    if (running_) return;
    running_ = true;
    runNextJob();
}

// One job at a time: the job's work runs on the runner's thread, and its
// outcome comes back to the main actor, which then takes the next job.
void FigureDescriptionQueue::runNextJob() {
    if (jobs_.empty()) {
        running_ = false;
        return;
    }
    // Taken out of the list before updateState notifies anyone, so a request made in response
    // cannot start or disturb this job.
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    updateState(job.bookId, State::processing());
    log(TomeletLogLevel::info, "figures.started", "Figure crop and description job started", job.bookId,
        candidatesMetadata(job.candidates.size()));
    // The job moves into the task, so the state update and the log entry that read it have to come
    // first.
    runner_.submit([this, alive = alive_, job = std::move(job)](std::stop_token stop) {
        std::optional<ProcessingResult> result;
        std::shared_ptr<const Error> failure;
        try {
            result = process(job, stop);
        } catch (...) {
            // Whatever is thrown becomes a failure value, so one bad job ends as a failed row
            // instead of escaping on the runner's thread. The result stays empty in that case,
            // which is how the main actor tells the two apart.
            failure = currentError();
        }
        mainActor_.post([this, alive, bookId = job.bookId, result, failure] {
            if (!*alive) return;
            if (result) {
                updateState(bookId, State::completed());
                log(TomeletLogLevel::info, "figures.completed", "Figure crop and description job completed", bookId,
                    {{"figures", std::to_string(result->figures)}, {"images", std::to_string(result->images)}});
            } else {
                updateState(bookId, State::failed(userFacingMessage(*failure, localized(kFallbackFailureText))));
                logProcessingEvent(*failure, TomeletLogLevel::error, "figures", "figures.failed",
                                   "Figure crop and description job failed", bookId, std::nullopt, {}, activityLog_);
            }
            // Runs after success and failure alike, so a failed book does not hold up those behind
            // it.
            runNextJob();
        });
    });
}

// The analysis hands over a temporary image folder that nothing guards until save begins, so no
// step that can throw belongs between the two calls.
FigureDescriptionQueue::ProcessingResult FigureDescriptionQueue::process(const Job& job, std::stop_token stop) {
    const auto analysis = analyzer_->analyze(job.title, job.candidates,
                                             job.persistence == FigureDescriptionPersistence::upsertOne, stop);
    return save(job, analysis, stop);
}

// Stores one refined figure or replaces the whole set, depending on the job's persistence. Cached
// images are dropped once the backend has accepted the change, or after a document conflict; other
// errors leave the caches as they were.
FigureDescriptionQueue::ProcessingResult FigureDescriptionQueue::save(const Job& job,
                                                                      const FigureDescriptionAnalysis& analysis,
                                                                      std::stop_token stop) {
    const AnalysisFolder folder{analysis.temporaryDirectory};
    APIClient& api = content_.api();
    const auto& stores = content_.stores();
    if (job.persistence == FigureDescriptionPersistence::upsertOne) {
        // Checked before the first upload, so an unexpected count sends nothing.
        if (analysis.figures.size() != 1) throw TomeletError::invalidFigureDescriptions();
        // The images go up first because the figure record has to carry the reference that the
        // upload returns. A figure without a matching reference is sent as the analysis produced
        // it.
        const auto references = api.uploadFigureImages(job.bookId, analysis.images, stop);
        const auto manifest = api.fetchDoclingManifest(job.bookId, 180, stop);
        BookFigureUpsert upsert = analysis.figures[0];
        auto reference = std::find_if(references.begin(), references.end(),
                                      [&](const FigureImageReference& r) { return r.id == upsert.id; });
        if (reference != references.end()) upsert = BookFigureUpsert::fromRecord(upsert, *reference);
        try {
            // The manifest's hash goes along so that the backend can refuse a figure meant for a
            // different document; that refusal arrives as documentConflict.
            api.updateFigure(job.bookId, upsert, true, manifest.documentSha256, stop);
        } catch (const TomeletError& error) {
            if (error.errorCase() != TomeletError::Case::documentConflict) throw;
            // The figure was refined against an older document: its images
            // go and the current document is fetched, so that the next
            // attempt starts from it.
            stores.figureCache.removeImages(job.bookId);
            // A failed fetch is swallowed so that the conflict, not this second error, is what the
            // caller gets.
            try {
                stores.documentCache.doclingDocument(job.bookId, api, stop);
            } catch (const Error&) {
            }
            // The inner handler has ended by now, so this rethrows the conflict.
            throw;
        }
        stores.figureCache.removeImages(job.bookId);
        stores.readerContentCache.removeFigures(job.bookId);
    } else {
        // Both pointers are plain views or shared handles for this call; the API client is lent
        // without ownership, as content_ keeps it.
        const pagelayout::DoclingFigureRematerializer rematerializer(
            std::shared_ptr<DoclingRematerializationAPI>(std::shared_ptr<void>{}, &api), docling_);
        rematerializer.rematerialize(job.bookId, analysis.figures, analysis.images, stop);
        stores.figureCache.removeImages(job.bookId);
        // Fetches the document again after the replacement. The figures are already saved at this
        // point, so an Error here does not fail the job.
        try {
            stores.documentCache.doclingDocument(job.bookId, api, stop);
        } catch (const Error&) {
        }
    }
    if (!analysis.validationFallbacks.empty()) {
        log(TomeletLogLevel::warning, "figures.validation-fallback",
            "Some figures were kept without AI review because responses failed validation", job.bookId,
            FigureValidationFallback::logMetadata(analysis.validationFallbacks));
    }
    // Only a whole-book run settles the stage; refining one figure says nothing about the others.
    if (job.persistence == FigureDescriptionPersistence::replaceAll) {
        api.resolveProcessingStage(job.bookId, "figure-description", stop);
    }
    // Failures leave by exception, so a returned result can say completed. The counts are those of
    // the analysis: 5 figures with 3 images give 5 and 3.
    return ProcessingResult{job.bookId, "completed", static_cast<std::int64_t>(analysis.figures.size()),
                            static_cast<std::int64_t>(analysis.images.size())};
}

void FigureDescriptionQueue::log(TomeletLogLevel level, const std::string& event, const std::string& message,
                                 const std::string& bookId, const LogMetadata& metadata) {
    activityLog_.log(level, "figures", event, message, bookId, std::nullopt, metadata);
}

} // namespace tomelet
