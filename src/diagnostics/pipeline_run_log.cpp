/*
 * Collects what a pipeline run does and keeps JSON logs of it current in an output folder.
 * Recording methods change state_ under stateMutex_ and release it before files are rewritten;
 * figure requests trigger a rewrite at most every five seconds, and language-model calls wait for
 * the next one. writeFiles copies the state, redacts error texts in the copy, then assembles and
 * writes each log. finish belongs before the final writeFiles call, as it closes the last stage
 * and fixes the end time used for the total.
 */
#include "diagnostics/pipeline_run_log.h"

#include "diagnostics/dry_run_writes.h"
#include "diagnostics/redaction.h"
#include "model/docling_page_relayout_log.h"
#include "model/json_writer.h"
#include "platform/core/files.h"

#include <cmath>
#include <set>

namespace tomelet {

namespace fs = std::filesystem;

const TaskLocal<PipelineRunLog> PipelineRunLog::current;

// Halves go away from zero: 12.34 gives 12.3, 12.25 gives 12.3 and 0.04 gives 0.
double roundedToTenth(double seconds) { return std::round(seconds * 10) / 10; }

namespace {

// The least time between two rewrites caused by figure requests; stage changes and the single
// records rewrite at once.
constexpr auto kPartialWriteInterval = std::chrono::seconds(5);

// Reads a date kept as text. Failing on the member, not on the whole object, ties the error to
// this key. fail has to throw, because the date is read right after it without another check.
SystemTime readDate(const json::Reader& r, std::string_view key) {
    auto member = r.member(key);
    auto text = member.read<std::string>();
    auto date = parseISO8601(text);
    if (!date) member.fail(json::DecodingError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
    return *date;
}

void redact(std::optional<std::string>& text) {
    if (text) text = redactSensitiveText(*text);
}

// Error texts come from many sources (the model client records them as they
// arrive); none of them may carry a secret or a home path into the files.
void redactErrorTexts(PipelineRunLog::State& state) {
    // Changes only the copy that writeFiles passes in, so snapshot() still returns the texts as
    // recorded. A new record with an error text needs a line here, or its text reaches the files
    // as it arrived.
    for (auto& call : state.codexCalls) redact(call.error);
    if (state.structure) redact(state.structure->error);
    for (auto& request : state.figureRequests) redact(request.error);
    if (state.figureSummary) redact(state.figureSummary->error);
    if (state.pageLayout) {
        for (auto& row : state.pageLayout->run.pageLogs) redact(row.failureReason);
        for (auto& failure : state.pageLayout->run.failures) failure.reason = redactSensitiveText(failure.reason);
    }
}

// The files hold error texts and figure names of the reader's book: private.
void writeRecord(const fs::path& folder, const char* name, const json::Json& value) {
    // The file is replaced as a whole, so someone who opens the folder during a run finds the
    // earlier version or the new one, not a half-written one.
    files::writeFileAtomically(folder / name, json::writeReadable(value), fs::perms(0600));
}

} // namespace

// ------------------------------------------------------------------ records

PipelineRunLog::StageEntry PipelineRunLog::StageEntry::fromJSON(const json::Reader& r) {
    // seconds is missing for a stage that was still open when the log was written.
    StageEntry v;
    v.stage = r.required<std::string>("stage");
    v.label = r.required<std::string>("label");
    v.startedAt = readDate(r, "startedAt");
    v.seconds = r.optional<double>("seconds");
    return v;
}

// startedAt goes out as ISO 8601 text, the form readDate expects back.
json::Json PipelineRunLog::StageEntry::toJSON() const {
    return json::ObjectWriter()
        .set("stage", stage)
        .set("label", label)
        .set("startedAt", iso8601(startedAt))
        .set("seconds", seconds)
        .result();
}

// stage is optional because a call recorded before the first stage has none, and tokenUsage
// because a call may end without token counts.
PipelineRunLog::CodexCall PipelineRunLog::CodexCall::fromJSON(const json::Reader& r) {
    CodexCall v;
    v.kind = r.required<std::string>("kind");
    v.stage = r.optional<std::string>("stage");
    v.seconds = r.required<double>("seconds");
    v.succeeded = r.required<bool>("succeeded");
    v.error = r.optional<std::string>("error");
    v.images = r.required<std::int64_t>("images");
    v.imageBytes = r.required<std::int64_t>("imageBytes");
    v.promptBytes = r.required<std::int64_t>("promptBytes");
    // The token counts keep their stored snake-case form, as in every log.
    v.tokenUsage = r.optional<CodexTokenUsage>("tokenUsage");
    return v;
}

json::Json PipelineRunLog::CodexCall::toJSON() const {
    return json::ObjectWriter()
        .set("kind", kind)
        .set("stage", stage)
        .set("seconds", seconds)
        .set("succeeded", succeeded)
        .set("error", error)
        .set("images", images)
        .set("imageBytes", imageBytes)
        .set("promptBytes", promptBytes)
        .set("tokenUsage", tokenUsage)
        .result();
}

// These are totals over the calls of one stage, except maximumRequestImageBytes, which is the
// largest single request. Two of these records can't be merged by adding up every field.
PipelineRunLog::StageUsage PipelineRunLog::StageUsage::fromJSON(const json::Reader& r) {
    StageUsage v;
    v.calls = r.required<std::int64_t>("calls");
    v.failedCalls = r.required<std::int64_t>("failedCalls");
    v.seconds = r.required<double>("seconds");
    v.images = r.required<std::int64_t>("images");
    v.maximumRequestImageBytes = r.required<std::int64_t>("maximumRequestImageBytes");
    v.inputTokens = r.required<std::int64_t>("inputTokens");
    v.cachedInputTokens = r.required<std::int64_t>("cachedInputTokens");
    v.outputTokens = r.required<std::int64_t>("outputTokens");
    v.reasoningOutputTokens = r.required<std::int64_t>("reasoningOutputTokens");
    v.totalTokens = r.required<std::int64_t>("totalTokens");
    return v;
}

json::Json PipelineRunLog::StageUsage::toJSON() const {
    return json::ObjectWriter()
        .set("calls", calls)
        .set("failedCalls", failedCalls)
        .set("seconds", seconds)
        .set("images", images)
        .set("maximumRequestImageBytes", maximumRequestImageBytes)
        .set("inputTokens", inputTokens)
        .set("cachedInputTokens", cachedInputTokens)
        .set("outputTokens", outputTokens)
        .set("reasoningOutputTokens", reasoningOutputTokens)
        .set("totalTokens", totalTokens)
        .result();
}

// sections is optional, so a structure step that ended without a result can still be logged;
// assembleSummary passes the value on as structureSections.
PipelineRunLog::StructureRecord PipelineRunLog::StructureRecord::fromJSON(const json::Reader& r) {
    StructureRecord v;
    v.headings = r.required<std::int64_t>("headings");
    v.tableOfContentsPages = r.required<std::vector<std::int64_t>>("tableOfContentsPages");
    v.printedPageOffset = r.optional<std::int64_t>("printedPageOffset");
    v.inputCharacters = r.required<std::int64_t>("inputCharacters");
    v.requestBytes = r.required<std::int64_t>("requestBytes");
    v.seconds = r.required<double>("seconds");
    v.sections = r.optional<std::int64_t>("sections");
    v.outcome = r.required<std::string>("outcome");
    v.error = r.optional<std::string>("error");
    return v;
}

json::Json PipelineRunLog::StructureRecord::toJSON() const {
    return json::ObjectWriter()
        .set("headings", headings)
        .set("tableOfContentsPages", tableOfContentsPages)
        .set("printedPageOffset", printedPageOffset)
        .set("inputCharacters", inputCharacters)
        .set("requestBytes", requestBytes)
        .set("seconds", seconds)
        .set("sections", sections)
        .set("outcome", outcome)
        .set("error", error)
        .result();
}

// figureIds and pages run in parallel: pages[i] belongs to figureIds[i]. Their lengths aren't
// compared here; assembleFigureLog uses page 0 for an id without a partner. It also looks for the
// outcomes "failed" and "transient-fallback" by their exact text.
PipelineRunLog::FigureRequest PipelineRunLog::FigureRequest::fromJSON(const json::Reader& r) {
    FigureRequest v;
    v.stage = r.required<std::string>("stage");
    v.figureIds = r.required<std::vector<std::string>>("figureIds");
    v.pages = r.required<std::vector<std::int64_t>>("pages");
    v.seconds = r.required<double>("seconds");
    v.transientRetries = r.required<std::int64_t>("transientRetries");
    v.outcome = r.required<std::string>("outcome");
    v.error = r.optional<std::string>("error");
    return v;
}

json::Json PipelineRunLog::FigureRequest::toJSON() const {
    return json::ObjectWriter()
        .set("stage", stage)
        .set("figureIds", figureIds)
        .set("pages", pages)
        .set("seconds", seconds)
        .set("transientRetries", transientRetries)
        .set("outcome", outcome)
        .set("error", error)
        .result();
}

// validationFallbacks goes from a step to the figure ids that fell back in it; assembleFigureLog
// turns this round into a list of steps per figure.
PipelineRunLog::FigureSummary PipelineRunLog::FigureSummary::fromJSON(const json::Reader& r) {
    FigureSummary v;
    v.candidates = r.required<std::int64_t>("candidates");
    v.figures = r.required<std::int64_t>("figures");
    v.validationFallbacks = r.required<std::map<std::string, std::vector<std::string>>>("validationFallbacks");
    v.outcome = r.required<std::string>("outcome");
    v.error = r.optional<std::string>("error");
    return v;
}

json::Json PipelineRunLog::FigureSummary::toJSON() const {
    return json::ObjectWriter()
        .set("candidates", candidates)
        .set("figures", figures)
        .set("validationFallbacks", validationFallbacks)
        .set("outcome", outcome)
        .set("error", error)
        .result();
}

// codexCalls holds only the calls of kind "structure", which writeFiles picks out of the full
// list.
PipelineRunLog::StructureLog PipelineRunLog::StructureLog::fromJSON(const json::Reader& r) {
    StructureLog v;
    v.structure = r.optional<StructureRecord>("structure");
    v.codexCalls = r.required<std::vector<CodexCall>>("codexCalls");
    return v;
}

json::Json PipelineRunLog::StructureLog::toJSON() const {
    return json::ObjectWriter().set("structure", structure).set("codexCalls", codexCalls).result();
}

// Everything in this record is derived by assembleFigureLog from requests, summary and image
// names; nothing is recorded per figure during the run. imageFile is set only when a dry run
// copied an image for the id.
PipelineRunLog::FigureLog::PerFigure PipelineRunLog::FigureLog::PerFigure::fromJSON(const json::Reader& r) {
    PerFigure v;
    v.id = r.required<std::string>("id");
    v.page = r.required<std::int64_t>("page");
    v.requests = r.required<std::vector<std::string>>("requests");
    v.requestSeconds = r.required<double>("requestSeconds");
    v.transientRetries = r.required<std::int64_t>("transientRetries");
    v.fallbacks = r.required<std::vector<std::string>>("fallbacks");
    v.failed = r.required<bool>("failed");
    v.imageFile = r.optional<std::string>("imageFile");
    return v;
}

json::Json PipelineRunLog::FigureLog::PerFigure::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("page", page)
        .set("requests", requests)
        .set("requestSeconds", requestSeconds)
        .set("transientRetries", transientRetries)
        .set("fallbacks", fallbacks)
        .set("failed", failed)
        .set("imageFile", imageFile)
        .result();
}

// figures is the view per figure of the same data that requests holds per request, so the two must
// come from one state to agree.
PipelineRunLog::FigureLog PipelineRunLog::FigureLog::fromJSON(const json::Reader& r) {
    FigureLog v;
    v.summary = r.optional<FigureSummary>("summary");
    v.figures = r.required<std::vector<PerFigure>>("figures");
    v.requests = r.required<std::vector<FigureRequest>>("requests");
    v.codexCalls = r.required<std::vector<CodexCall>>("codexCalls");
    return v;
}

json::Json PipelineRunLog::FigureLog::toJSON() const {
    return json::ObjectWriter()
        .set("summary", summary)
        .set("figures", figures)
        .set("requests", requests)
        .set("codexCalls", codexCalls)
        .result();
}

PipelineRunLog::SummaryIssue PipelineRunLog::SummaryIssue::fromJSON(const json::Reader& r) {
    // All four values are strings and are matched to the fields by position, so a changed order
    // would still compile and silently swap texts. assembleSummary fills the record the same way.
    return {r.required<std::string>("stage"), r.required<std::string>("stageLabel"), r.required<std::string>("target"),
            r.required<std::string>("message")};
}

json::Json PipelineRunLog::SummaryIssue::toJSON() const {
    return json::ObjectWriter()
        .set("stage", stage)
        .set("stageLabel", stageLabel)
        .set("target", target)
        .set("message", message)
        .result();
}

// The summary is also written in the middle of a run, so results of steps that may not have run
// yet are optional. The lists and the usage map are required, but may be empty.
PipelineRunLog::Summary PipelineRunLog::Summary::fromJSON(const json::Reader& r) {
    Summary v;
    v.bookId = r.required<std::string>("bookId");
    v.mode = r.required<std::string>("mode");
    v.generatedAt = readDate(r, "generatedAt");
    v.totalSeconds = r.required<double>("totalSeconds");
    v.status = r.required<std::string>("status");
    v.error = r.optional<std::string>("error");
    v.stages = r.required<std::vector<StageEntry>>("stages");
    v.codexUsageByStage = r.required<std::map<std::string, StageUsage>>("codexUsageByStage");
    v.issues = r.required<std::vector<SummaryIssue>>("issues");
    v.pageLayout = r.optional<DoclingPageLayoutSummary>("pageLayout");
    v.structureSections = r.optional<std::int64_t>("structureSections");
    v.figures = r.optional<std::int64_t>("figures");
    v.skippedWrites = r.required<std::vector<std::string>>("skippedWrites");
    return v;
}

json::Json PipelineRunLog::Summary::toJSON() const {
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("mode", mode)
        .set("generatedAt", iso8601(generatedAt))
        .set("totalSeconds", totalSeconds)
        .set("status", status)
        .set("error", error)
        .set("stages", stages)
        .set("codexUsageByStage", codexUsageByStage)
        .set("issues", issues)
        .set("pageLayout", pageLayout)
        .set("structureSections", structureSections)
        .set("figures", figures)
        .set("skippedWrites", skippedWrites)
        .result();
}

// ------------------------------------------------------------------ recorder

PipelineRunLog::PipelineRunLog(std::optional<fs::path> outputDirectory, std::string bookId,
                               std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : Clock::shared()),
      startedAt_(clock_->wallNow()),
      outputDirectory_(std::move(outputDirectory)),
      bookId_(std::move(bookId)) {}

// Starting a stage also ends the open one, at the same instant, so stages neither overlap nor
// leave gaps. With starts at 10.0 s and 14.5 s the first stage gets 4.5 seconds. The last stage
// has no successor and is closed by finish.
void PipelineRunLog::beginStage(const std::string& stage, const std::string& label) {
    const auto now = clock_->wallNow();
    {
        std::lock_guard lock(stateMutex_);
        // An empty seconds value marks the open stage; a stage that finish has already closed
        // keeps its length.
        if (!state_.stages.empty() && !state_.stages.back().seconds) {
            state_.stages.back().seconds = seconds(now - state_.stages.back().startedAt);
        }
        state_.stages.push_back({stage, label, now, std::nullopt});
    }
    // Has to stay outside the block above: rewriteFiles reaches snapshot(), which takes
    // stateMutex_ itself. Held any longer, the lock would also block other recorders during the
    // file work.
    rewriteFiles();
}

void PipelineRunLog::recordStructure(StructureRecord record) {
    {
        std::lock_guard lock(stateMutex_);
        // A later record replaces the earlier one, unlike calls and figure requests, which add up.
        state_.structure = std::move(record);
    }
    rewriteFiles();
}

// Keeps the full run, not just its totals, because writeFiles builds "page-layout-log.json" from
// it. That file doesn't appear before this call.
void PipelineRunLog::recordPageLayout(DoclingPageLayoutRun run, std::string baseDocumentSha256, double seconds,
                                      std::string promptVersion) {
    {
        std::lock_guard lock(stateMutex_);
        state_.pageLayout = PageLayoutRecord{std::move(run), std::move(baseDocumentSha256), seconds,
                                             std::move(promptVersion)};
    }
    rewriteFiles();
}

void PipelineRunLog::recordFigureSummary(FigureSummary summary) {
    {
        std::lock_guard lock(stateMutex_);
        state_.figureSummary = std::move(summary);
    }
    rewriteFiles();
}

// Files the call under the stage begun last, replacing any stage the caller had set. What counts
// is the moment of recording: a call that ends after the next stage began belongs to that next
// stage. No rewrite follows, so the call shows up in the files with the next one.
void PipelineRunLog::recordCodexCall(CodexCall call) {
    std::lock_guard lock(stateMutex_);
    // The explicit optional is needed because nullopt and a plain string have no common type for
    // the two branches.
    call.stage = state_.stages.empty() ? std::nullopt : std::optional<std::string>(state_.stages.back().stage);
    state_.codexCalls.push_back(std::move(call));
}

void PipelineRunLog::recordFigureRequest(FigureRequest request) {
    {
        std::lock_guard lock(stateMutex_);
        state_.figureRequests.push_back(std::move(request));
    }
    // The request is already in state_, so a rewrite skipped here loses nothing; the next one
    // includes it.
    writePartialIfDue();
}

// The first call writes at once. With requests at 0, 3 and 6 seconds, the files are rewritten at 0
// and 6. Rewrites by other methods don't count towards the interval.
void PipelineRunLog::writePartialIfDue() {
    if (!outputDirectory_) return;
    const auto now = clock_->now();
    {
        std::lock_guard lock(throttleMutex_);
        if (lastPartialWrite_ && now - *lastPartialWrite_ < kPartialWriteInterval) return;
        // Set before the write and under the lock, so threads that arrive while the files are
        // being written turn back instead of writing too. A write that fails uses up its interval
        // as well.
        lastPartialWrite_ = now;
    }
    rewriteFiles();
}

// Takes the end time from the caller and writes no file; a writeFiles call has to follow for the
// result to reach the folder. A second call moves the end time but not the length of the last
// stage, which is set by then.
void PipelineRunLog::finish(SystemTime date) {
    std::lock_guard lock(stateMutex_);
    if (!state_.stages.empty() && !state_.stages.back().seconds) {
        state_.stages.back().seconds = seconds(date - state_.stages.back().startedAt);
    }
    state_.finishedAt = date;
}

PipelineRunLog::State PipelineRunLog::snapshot() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

// Passes no outcome, error or dry-run writes, so these interim files describe a run still going
// on. The final state needs a writeFiles call of its own with those values.
void PipelineRunLog::rewriteFiles() const noexcept {
    if (!outputDirectory_) return;
    // The method is noexcept, so an exception that got out of here would end the process.
    try {
        writeFiles(*outputDirectory_, bookId_);
    } catch (...) {
        // A log folder that can't be written never stops the run; the next
        // rewrite tries again.
    }
}

// ------------------------------------------------------------------ files

PipelineRunLog::FigureLog PipelineRunLog::assembleFigureLog(const State& state,
                                                            const std::map<std::string, std::string>& figureImages) {
    // Turns records per request into records per figure in three passes: requests create the
    // entries and add up, then come transient fallbacks, then validation fallbacks. seconds stays
    // unrounded until the end, so three requests of 0.04 s give 0.12 and show as 0.1, not as 0.
    struct Gathered {
        std::int64_t page = 0;
        std::vector<std::string> requests;
        double seconds = 0;
        std::int64_t retries = 0;
        std::vector<std::string> fallbacks;
        bool failed = false;
    };
    // The map sorts by id; this list keeps the order in which the figures first appeared, which
    // the log follows.
    std::vector<std::string> order;
    std::map<std::string, Gathered> gathered;
    for (const auto& request : state.figureRequests) {
        for (std::size_t i = 0; i < request.figureIds.size(); ++i) {
            const auto& id = request.figureIds[i];
            // Inserts only for an id not seen before, so the page comes from the first request
            // that names the figure.
            auto [it, inserted] = gathered.try_emplace(id);
            if (inserted) {
                order.push_back(id);
                // A page list shorter than the id list isn't read past its end; the page is then
                // 0.
                it->second.page = i < request.pages.size() ? request.pages[i] : 0;
            }
            it->second.requests.push_back(request.stage);
            // Each figure gets the full time of a request it shared: one request of 6 s for three
            // figures adds 6 s to all three. The times of the figures therefore can't be summed to
            // get the duration of the step.
            it->second.seconds += request.seconds;
            it->second.retries += request.transientRetries;
            // Stays set once a request has failed, even if a later request for the same figure
            // succeeds.
            if (request.outcome == "failed") it->second.failed = true;
        }
    }
    for (const auto& request : state.figureRequests) {
        if (request.outcome != "transient-fallback") continue;
        // Creates no new entries, as the first pass went through the same ids. A request of stage
        // "figures" adds "figures:transient". Because this pass is separate, transient entries
        // come before the validation ones in each list.
        for (const auto& id : request.figureIds) gathered[id].fallbacks.push_back(request.stage + ":transient");
    }
    if (state.figureSummary) {
        for (const auto& [step, ids] : state.figureSummary->validationFallbacks) {
            for (const auto& id : ids) {
                // An id no request mentioned gets no entry of its own.
                if (auto it = gathered.find(id); it != gathered.end()) it->second.fallbacks.push_back(step + ":validation");
            }
        }
    }

    FigureLog log;
    log.summary = state.figureSummary;
    for (const auto& id : order) {
        // at() finds an entry for each id, since order and gathered were filled together.
        const auto& g = gathered.at(id);
        FigureLog::PerFigure figure;
        figure.id = id;
        figure.page = g.page;
        figure.requests = g.requests;
        figure.requestSeconds = roundedToTenth(g.seconds);
        figure.transientRetries = g.retries;
        figure.fallbacks = g.fallbacks;
        figure.failed = g.failed;
        if (auto it = figureImages.find(id); it != figureImages.end()) figure.imageFile = it->second;
        log.figures.push_back(std::move(figure));
    }
    log.requests = state.figureRequests;
    for (const auto& call : state.codexCalls) {
        // Calls of other kinds are left out here, though assembleSummary counts them in its usage
        // table. The kinds are compared by exact text.
        if (call.kind == "crop-review" || call.kind == "figures") log.codexCalls.push_back(call);
    }
    return log;
}

// Works from its arguments alone and reads no clock or member, so the caller decides which state,
// end time and results the summary shows.
PipelineRunLog::Summary PipelineRunLog::assembleSummary(const State& state, const std::string& bookId,
                                                        SystemTime startedAt, SystemTime now,
                                                        const std::optional<ProcessingOutcome>& outcome,
                                                        const Error* error, const DryRunIngestionWrites* writes) {
    Summary summary;
    summary.bookId = bookId;
    // Once finish has run, its date counts, however late the summary is written. A start at
    // 10:00:00 and a finish at 10:01:30.26 give 90.3 seconds in total.
    summary.generatedAt = state.finishedAt.value_or(now);
    summary.totalSeconds = roundedToTenth(seconds(summary.generatedAt - startedAt));
    // An error wins over an outcome: with both given, the status is "failed", while the issues
    // below still come from the outcome. With neither, the run counts as still going.
    if (error) {
        summary.status = "failed";
        summary.error = error->description();
    } else if (outcome) {
        summary.status = outcome->issues.empty() ? "completed" : "needs-review";
    } else {
        summary.status = "running";
    }
    // Taken by value, so rounding changes the copy and not the state. An open stage keeps its
    // empty seconds.
    for (auto stage : state.stages) {
        if (stage.seconds) stage.seconds = roundedToTenth(*stage.seconds);
        summary.stages.push_back(std::move(stage));
    }
    for (const auto& call : state.codexCalls) {
        // A call without a stage is counted under its kind, so a call of kind "structure" made
        // before the first stage ends up in the entry "structure".
        auto& usage = summary.codexUsageByStage[call.stage.value_or(call.kind)];
        usage.calls += 1;
        if (!call.succeeded) usage.failedCalls += 1;
        // Rounded after each addition, so the stored value keeps one decimal: two calls of 1.24 s
        // give 1.2 and then 2.4.
        usage.seconds = roundedToTenth(usage.seconds + call.seconds);
        usage.images += call.images;
        usage.maximumRequestImageBytes = std::max(usage.maximumRequestImageBytes, call.imageBytes);
        // A call without token counts still adds to the other fields, so the token sums cover only
        // the calls that reported them.
        if (call.tokenUsage) {
            usage.inputTokens += call.tokenUsage->inputTokens;
            usage.cachedInputTokens += call.tokenUsage->cachedInputTokens;
            usage.outputTokens += call.tokenUsage->outputTokens;
            usage.reasoningOutputTokens += call.tokenUsage->reasoningOutputTokens;
            usage.totalTokens += call.tokenUsage->totalTokens;
        }
    }
    // The outcome's issues come first; without an outcome, those the dry run recorded are used.
    // The pointer avoids copying either list, and it stays null when there is neither, which
    // leaves the issues empty.
    const std::vector<ProcessingIssue>* issues = nullptr;
    if (outcome) {
        issues = &outcome->issues;
    } else if (writes) {
        issues = &writes->reportedIssues;
    }
    if (issues) {
        for (const auto& issue : *issues) {
            summary.issues.push_back({issue.stage, issue.stageLabel, issue.target, issue.message});
        }
    }
    // This value comes from the outcome, not from the recorded page layout, so interim summaries
    // lack it. The two values below come from the state and appear as soon as their step has been
    // recorded.
    if (outcome) summary.pageLayout = outcome->pageLayout;
    if (state.structure) summary.structureSections = state.structure->sections;
    if (state.figureSummary) summary.figures = state.figureSummary->figures;
    if (writes) summary.skippedWrites = writes->skippedCalls;
    return summary;
}

// Lets failures through to the caller, unlike rewriteFiles. The files are replaced one by one, so
// a failure midway leaves the earlier ones new and the rest as they were; "summary.json" comes
// last, after the logs it sums up.
void PipelineRunLog::writeFiles(const fs::path& outputDirectory, const std::string& bookId,
                                const std::optional<ProcessingOutcome>& outcome, const Error* error,
                                const DryRunIngestionWrites* writes) const {
    // Copied under the lock; everything below works on the copy, so records
    // keep arriving while the files are encoded and written.
    State state = snapshot();
    // Done before anything is assembled, because the logs below copy these texts out of the state.
    redactErrorTexts(state);

    files::createDirectories(outputDirectory, fs::perms(0700));

    if (state.pageLayout) {
        auto log = DoclingPageRelayoutLog::make(bookId, std::nullopt, state.pageLayout->baseDocumentSha256, std::nullopt,
                                                state.pageLayout->run, state.pageLayout->seconds,
                                                state.pageLayout->promptVersion, clock_->wallNow());
        writeRecord(outputDirectory, "page-layout-log.json", log.toJSON());
    }

    // The structure log, figure log and summary are written in each call, even if their steps have
    // recorded nothing; the page layout log and "metadata.json" need their data first.
    StructureLog structureLog;
    structureLog.structure = state.structure;
    for (const auto& call : state.codexCalls) {
        if (call.kind == "structure") structureLog.codexCalls.push_back(call);
    }
    writeRecord(outputDirectory, "structure-log.json", structureLog.toJSON());

    // A named map makes both sides of the choice below lvalues of one type, so the recorded names
    // are passed by reference and not copied.
    static const std::map<std::string, std::string> kNoImages;
    writeRecord(outputDirectory, "figure-log.json",
                assembleFigureLog(state, writes ? writes->figureImages : kNoImages).toJSON());

    if (writes) writeRecord(outputDirectory, "metadata.json", writes->toJSON());

    auto summary = assembleSummary(state, bookId, startedAt_, clock_->wallNow(), outcome, error, writes);
    // This text comes from the error argument, not from the state, so redactErrorTexts hasn't seen
    // it.
    if (summary.error) summary.error = redactSensitiveText(*summary.error);
    writeRecord(outputDirectory, "summary.json", summary.toJSON());
}

} // namespace tomelet
