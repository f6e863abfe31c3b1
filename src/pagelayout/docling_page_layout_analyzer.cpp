/*
 * Has a model assemble the text layout of each requested page that has recognised lines, and
 * gathers layouts, failures and page logs into one result. Workers pull page numbers from one
 * source; each page is rendered, looked up in the cache by a key over its inputs, and otherwise
 * sent to the model, whose answer must pass validation before it is stored. A page's own failure
 * becomes a failure record and the rest go on, while cancellation or an error that would hit all
 * pages stops the run. Workers share the tally, the page source and the outcome list, each under a
 * mutex. Outcomes arrive in finishing order and are sorted by page at the end.
 */
#include "pagelayout/docling_page_layout_analyzer.h"

#include "diagnostics/processing_event_log.h"
#include "local/batch_retry.h"
#include "local/local_adaptive_concurrency_governor.h"
#include "model/codex_app_server_error.h"
#include "model/json_writer.h"
#include "pagelayout/docling_page_layout_validation.h"
#include "pagelayout/page_layout_prompt.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/crypto/digest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>

namespace tomelet::pagelayout {
namespace {

// The short name of the provider a run's settings identify ("ollama:<model>",
// "anthropic:<model>", the Codex app-server's own identifier), as the page
// counts of the progress name it.
std::string providerName(const std::string& provider) {
    // Matches by prefix, so "ollama:abc" gives "Ollama"; an identifier that fits none of the three
    // is shown as it stands.
    if (provider.starts_with("ollama:")) return "Ollama";
    if (provider.starts_with("anthropic:")) return "Claude";
    if (provider.starts_with("openai-codex")) return "Codex";
    return provider;
}

// The counts, call tallies and page logs of one run, shared by its workers.
class Tally {
public:
    // The reused pages are part of assembled, and completed is assembled plus failed. With 10
    // completed, 8 assembled, 3 reused and 2 failed, the provider assembled 8 - 3 = 5 pages in
    // this run.
    struct Counts {
        std::int64_t completed = 0;
        std::int64_t assembled = 0;
        std::int64_t reused = 0;
        std::int64_t failed = 0;
    };

    // Called once an answer is back and before it is validated, so a rejected answer counts too. A
    // call without usage still counts, so a page can have fewer usage entries than calls.
    void recordCall(std::int64_t page, const std::optional<CodexTokenUsage>& usage) {
        std::lock_guard lock(mutex_);
        ++calls_[page];
        if (usage) usage_[page].push_back(*usage);
    }
    void recordTransientRetry(std::int64_t page) {
        std::lock_guard lock(mutex_);
        ++transientRetries_[page];
    }
    // A later error replaces the page's earlier one: the next prompt quotes the latest reasons,
    // and so does the failure text if the page is given up.
    void setValidationError(std::int64_t page, const DoclingPageLayoutValidationError& error) {
        std::lock_guard lock(mutex_);
        validationErrors_.insert_or_assign(page, error);
    }
    std::optional<DoclingPageLayoutValidationError> validationError(std::int64_t page) const {
        std::lock_guard lock(mutex_);
        auto it = validationErrors_.find(page);
        if (it == validationErrors_.end()) return std::nullopt;
        return it->second;
    }
    // Returns the counts as they stand under the same lock, so the numbers in one progress text
    // add up even while other workers record theirs.
    Counts recordOutcome(const DoclingPageOutcome& outcome) {
        std::lock_guard lock(mutex_);
        ++counts_.completed;
        if (const auto* assembled = std::get_if<DoclingPageOutcome::Assembled>(&outcome.value)) {
            ++counts_.assembled;
            if (assembled->reused) ++counts_.reused;
        } else {
            ++counts_.failed;
        }
        return counts_;
    }
    // Copies what was recorded for the page so far, so it must come after the page's last call and
    // retry. The status "codex" stands for a freshly assembled page whichever provider answered.
    void recordPageLog(std::int64_t page, const DoclingPageOutcome& outcome, double seconds) {
        std::lock_guard lock(mutex_);
        DoclingPageLayoutPageLog log;
        log.page = page;
        if (const auto* assembled = std::get_if<DoclingPageOutcome::Assembled>(&outcome.value)) {
            log.status = assembled->reused ? "reused" : "codex";
        } else {
            log.status = "failed";
            log.failureReason = std::get<DoclingPageLayoutFailure>(outcome.value).reason;
        }
        // Rounded to milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
        log.seconds = std::round(seconds * 1000) / 1000;
        log.codexCalls = valueOr(calls_, page);
        // Transient retries are not calls here: a page answered once after two of them has retried
        // false and transientRetries 2. A reused page has 0 calls.
        log.retried = log.codexCalls > 1;
        log.transientRetries = valueOr(transientRetries_, page);
        if (auto it = usage_.find(page); it != usage_.end()) log.tokenUsage = it->second;
        logs_.push_back(std::move(log));
    }
    std::vector<DoclingPageLayoutPageLog> logs() const {
        std::lock_guard lock(mutex_);
        return logs_;
    }

private:
    // Looks up without inserting, as operator[] would. The caller holds mutex_, which isn't
    // recursive, so this must not lock it again.
    static std::int64_t valueOr(const std::map<std::int64_t, std::int64_t>& map, std::int64_t page) {
        auto it = map.find(page);
        return it == map.end() ? 0 : it->second;
    }

    mutable std::mutex mutex_;
    Counts counts_;
    std::map<std::int64_t, DoclingPageLayoutValidationError> validationErrors_;
    std::map<std::int64_t, std::int64_t> calls_;
    std::map<std::int64_t, std::int64_t> transientRetries_;
    std::map<std::int64_t, std::vector<CodexTokenUsage>> usage_;
    std::vector<DoclingPageLayoutPageLog> logs_;
};

// Hands every page out once, in ascending order.
class WorkSource {
public:
    explicit WorkSource(std::vector<std::int64_t> pages) : pages_(std::move(pages)) {}
    // The check and the step forward share one lock, so two workers can't get the same page. The
    // order is that of the vector passed in.
    std::optional<std::int64_t> next() {
        std::lock_guard lock(mutex_);
        if (nextIndex_ >= pages_.size()) return std::nullopt;
        return pages_[nextIndex_++];
    }
    // True as soon as the last page is handed out, while workers may still be busy with theirs.
    bool exhausted() const {
        std::lock_guard lock(mutex_);
        return nextIndex_ >= pages_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int64_t> pages_;
    std::size_t nextIndex_ = 0;
};

// The governor as the workers' gate. The width after a page is taken by the
// page's own worker (its progress text shows it), so the gate only passes
// that value on instead of counting the page a second time.
class ReportedGate final : public LocalConcurrencyGate {
public:
    explicit ReportedGate(LocalAdaptiveConcurrencyGovernor& governor) : governor_(governor) {}
    std::int64_t widthBeforeItem() override { return governor_.currentLimit(false); }
    // Relies on processNext having passed the page's result to currentLimit before it returned;
    // the result given here is therefore ignored.
    std::int64_t widthAfterItem(bool) override { return governor_.controller().current; }

private:
    LocalAdaptiveConcurrencyGovernor& governor_;
};

// Errors after which no page can succeed: the run stops with them.
bool endsTheRun(const Error& error) {
    if (isCancellation(error) || llm::providerCannotAnswer(error)) return true;
    // Other cases of this error fail just the page at hand.
    if (const auto* codex = errorAs<CodexAppServerError>(error)) {
        return codex->errorCase() == CodexAppServerError::Case::executableNotFound ||
               codex->errorCase() == CodexAppServerError::Case::signInRequired;
    }
    return false;
}

std::string pageImageName(std::int64_t page) {
    // The longest 64-bit number has 20 characters with its sign, so the name needs at most 5 + 20
    // + 4 and the terminator, 30 bytes. Five digits are a minimum: page 7 gives "page-00007.jpg",
    // page 123456 keeps all six.
    char name[32];
    std::snprintf(name, sizeof name, "page-%05lld.jpg", static_cast<long long>(page));
    return name;
}

// Parts past the limit are dropped without a mark: a, b, c with limit 2 and " / " give "a / b".
std::string joined(const std::vector<std::string>& parts, std::size_t limit, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < std::min(parts.size(), limit); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// One run: the request, the settings and the shared state of its workers.
class Run {
public:
    // Keeps references to the analyzer, the request and the cache, which must outlive the workers.
    // The token is the run's own, which also stops when another page's error ends the run.
    Run(const DoclingPageLayoutAnalyzer& analyzer, const DoclingPageLayoutRequest& request,
        DoclingPageLayoutModelSettings settings, DoclingPageLayoutCache& cache, std::stop_token stop)
        : analyzer_(analyzer), request_(request), settings_(std::move(settings)), cache_(cache), stop_(stop) {}

    Tally tally;

    // Returns an outcome for anything that concerns this page alone, and throws only on a stop or
    // an error that ends the run.
    DoclingPageOutcome processPage(std::int64_t page) {
        if (stop_.stop_requested()) throw CancellationError();
        const auto input = request_.builder->input(page);
        if (!input) return failure(page, "Apple OCRの行がありません");
        try {
            const auto jpeg = request_.pageImages->renderPageJPEG(page);
            // A view into jpeg, which must stay alive and unchanged: the same bytes are hashed for
            // the key and later written out for the model.
            const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
            // Covers the picture, the lines, the base document, the prompt version, the model and
            // its effort, so a layout made from other inputs isn't taken for this page's. An input
            // added to the prompt must be reflected here as well.
            const DoclingPageLayoutCacheKey key{request_.bookId,
                                                page,
                                                crypto::sha256Hex(bytes),
                                                pageLinesSha256(*input),
                                                request_.baseDocumentSha256,
                                                promptVersion(),
                                                settings_.model,
                                                settings_.reasoningEffort,
                                                request_.pageImages->longEdge()};
            if (auto cached = cache_.cachedRecord(key)) {
                return DoclingPageOutcome{DoclingPageOutcome::Assembled{std::move(*cached), true}};
            }
            const std::vector<DoclingPageLayoutInput> batch{*input};
            // One page can't be split further, so the helper serves for its retry and fallback.
            // Validation errors alone qualify for these; any other error leaves through the catch
            // below. assemblePage leaves the reasons in the tally, where the second attempt and
            // the fallback find them.
            auto outcomes = retryBatchBySplitting<DoclingPageLayoutInput, DoclingPageOutcome>(
                std::span<const DoclingPageLayoutInput>(batch), 2,
                [&](const DoclingPageLayoutInput&) { return std::vector{validationFallback(page)}; },
                [&](std::span<const DoclingPageLayoutInput> items) { return assemblePage(items.front(), bytes); },
                [](const Error& e) { return errorAs<DoclingPageLayoutValidationError>(e) != nullptr; });
            if (outcomes.empty()) return failure(page, "Codexの結果がありません");
            // Failures are not stored, so the next run tries those pages again.
            if (const auto* assembled = std::get_if<DoclingPageOutcome::Assembled>(&outcomes.front().value)) {
                try {
                    cache_.store(assembled->record, key);
                } catch (...) {
                    // The cache is only a shortcut for the next run.
                }
            }
            return std::move(outcomes.front());
        } catch (...) {
            // Comes first because a stop can surface as some other error from the interrupted
            // call, which would then be logged and returned as a page failure.
            if (stop_.stop_requested()) throw CancellationError();
            // Whatever else went wrong (foreign exceptions included) fails
            // this page only.
            const auto caught = currentError();
            const Error& error = *caught;
            if (endsTheRun(error)) throw;
            logProcessingEvent(error, TomeletLogLevel::warning, "ingest", "page-layout.page-failed",
                               "Codex page layout assembly failed for a page; materialize falls back to rules",
                               request_.bookId, std::nullopt, {{"page", std::to_string(page)}},
                               analyzer_.activityLog ? *analyzer_.activityLog : TomeletActivityLog::shared());
            // Cut at whole graphemes, so no visible character is split; the "error: " in front is
            // not counted in the limit.
            return failure(page, "error: " + text::graphemePrefix(error.description(),
                                                                  DoclingPageLayoutAnalyzer::kMaximumErrorCharacters));
        }
    }

private:
    DoclingPageOutcome failure(std::int64_t page, std::string reason) const {
        return DoclingPageOutcome{DoclingPageLayoutFailure{page, std::move(reason), settings_.model,
                                                           settings_.provider, settings_.reasoningEffort}};
    }

    // Uses the reasons of the last rejected answer: a and b give "validation: a / b".
    DoclingPageOutcome validationFallback(std::int64_t page) const {
        std::string reason = "validation: ";
        if (auto error = tally.validationError(page)) {
            reason += joined(error->reasons(), DoclingPageLayoutAnalyzer::kMaximumFailureReasons, " / ");
        }
        return failure(page, std::move(reason));
    }

    std::vector<DoclingPageOutcome> assemblePage(const DoclingPageLayoutInput& input, std::string_view jpeg) {
        const std::int64_t page = input.page;
        // Empty on the first attempt; on a repeat it holds the reasons the last answer was
        // rejected, which the prompt passes on to the model.
        const auto previous = tally.validationError(page);
        PageLayoutCompletion answer;
        {
            // Holds the page picture for the time of the call only.
            files::WorkFolder folder("page-layout");
            // The prompt and the file must use the same name, or the model is told of a picture
            // that isn't in its folder.
            const auto imageName = pageImageName(page);
            const auto image = folder.path() / imageName;
            files::writeFileAtomically(image, jpeg, std::filesystem::perms(0600));
            const auto prompt =
                pagePrompt(request_.bookTitle, input, imageName,
                           previous ? std::optional<std::vector<std::string>>(previous->reasons()) : std::nullopt);
            const auto schema = outputSchema(input);
            // These retries repeat the same prompt inside one attempt, apart from the validation
            // retry around this method, which builds a new prompt with the reasons.
            llm::TransientRetryOptions options;
            options.delays = analyzer_.transientRetryDelays;
            options.onRetry = [this, page] { tally.recordTransientRetry(page); };
            options.sleeper = analyzer_.sleeper;
            options.stop = stop_;
            answer = llm::withTransientRetries(options, [&] {
                return analyzer_.completion->complete(folder.path(), prompt, image, schema, settings_.reasoningEffort,
                                                      stop_);
            });
        }
        tally.recordCall(page, answer.tokenUsage);
        try {
            // The record is built from the validated result, and its segments from the validated
            // blocks, so nothing of the raw answer gets past validation into the cache.
            const auto cleaned = validate(parsePageLayout(answer.text), input);
            DoclingPageLayoutRecord record;
            record.page = cleaned.page;
            record.blocks = cleaned.blocks;
            record.discardDoclingRefs = cleaned.discardDoclingRefs;
            record.model = settings_.model;
            record.provider = settings_.provider;
            record.reasoningEffort = settings_.reasoningEffort;
            record.segments = segmentMap(cleaned.blocks, input);
            return {DoclingPageOutcome{DoclingPageOutcome::Assembled{std::move(record), false}}};
        } catch (const DoclingPageLayoutValidationError& error) {
            // Must be recorded before the rethrow, since the retry it sets off reads it.
            tally.setValidationError(page, error);
            throw;
        }
    }

    const DoclingPageLayoutAnalyzer& analyzer_;
    const DoclingPageLayoutRequest& request_;
    DoclingPageLayoutModelSettings settings_;
    DoclingPageLayoutCache& cache_;
    std::stop_token stop_;
};

// No set means all pages, an empty set none. Pages 1, 2, 3, 5 with the set 2, 5, 9 leave 2, 5: the
// order is kept, and 9 adds nothing.
std::vector<std::int64_t> restricted(std::vector<std::int64_t> pages, const std::optional<std::set<std::int64_t>>& only) {
    if (!only) return pages;
    std::erase_if(pages, [&](std::int64_t page) { return !only->contains(page); });
    return pages;
}

} // namespace

// The order of the lines counts. The hash is part of the cache key, so changing the write options
// or a line's JSON form makes stored layouts miss.
std::string pageLinesSha256(const DoclingPageLayoutInput& input) {
    json::Json lines = json::Json::array();
    for (const auto& line : input.lines) lines.push_back(line.toJSON());
    return crypto::sha256Hex(json::write(lines, json::WriteOptions{.pretty = false, .escapeSlashes = false}));
}

DoclingPageLayoutRun DoclingPageLayoutAnalyzer::analyzePages(const DoclingPageLayoutRequest& request,
                                                             const DoclingPageLayoutProgress& progress,
                                                             std::stop_token stop) {
    const auto pages = restricted(request.builder->pagesWithText(), request.pages);
    DoclingPageLayoutRun run;
    // Filled before the early return, so a request with no text pages still reports them; the
    // model's settings are not asked for then.
    run.skippedPages = restricted(request.builder->pagesWithoutText(), request.pages);
    if (pages.empty()) return run;
    if (stop.stop_requested()) throw CancellationError();

    const auto settings = completion->modelSettings(stop);
    const std::int64_t total = static_cast<std::int64_t>(pages.size());
    // 3 pages with a maximum of 8 get 3 workers, 50 pages get 8, and a maximum of 0 or less still
    // gets one.
    const std::int64_t workers = std::max<std::int64_t>(1, std::min(total, maximumConcurrency));
    auto sampler = conditions ? conditions : std::make_shared<LinuxConditionsSampler>();
    auto workClock = clock ? clock : Clock::shared();
    LocalAdaptiveConcurrencyGovernor governor(workers, sampler);
    ReportedGate gate(governor);
    WorkSource source(pages);

    // A page error that ends the run stops the other workers' model calls too.
    std::stop_source runStop;
    // Forwards one way only: the caller's token never shows the run's own stop, which is how the
    // checks below tell a cancellation from a page error. If the caller has already stopped, this
    // fires at once.
    std::stop_callback forwardStop(stop, [&] { runStop.request_stop(); });
    Run state(*this, request, settings, cache ? *cache : DoclingPageLayoutCache::shared(), runStop.get_token());

    const std::string provider = providerName(settings.provider);
    if (progress) {
        progress(0, total, localizedFormat("本文の組み立て 0 / %lld ページ（%@・推論%@・最大%lld並列）",
                                           {total, settings.providerLabel, settings.reasoningEffort, workers}));
    }

    std::mutex outcomesMutex;
    std::vector<DoclingPageOutcome> outcomes;
    std::exception_ptr firstRunError;
    // Returns nothing when no page is left, otherwise whether the page was assembled.
    auto processNext = [&](std::int64_t) -> std::optional<bool> {
        const auto page = source.next();
        if (!page) return std::nullopt;
        const auto started = workClock->now();
        std::optional<DoclingPageOutcome> outcome;
        try {
            outcome = state.processPage(*page);
        } catch (...) {
            {
                std::lock_guard lock(outcomesMutex);
                // Saved before the stop is requested, so the cancellations that stop causes in
                // other workers come later and can't hide the real cause. The lock is released
                // first, as stop callbacks run inside request_stop.
                if (!firstRunError) firstRunError = std::current_exception();
            }
            runStop.request_stop();
            throw;
        }
        const bool assembled = std::holds_alternative<DoclingPageOutcome::Assembled>(outcome->value);
        // The one place where a page's result reaches the governor; a second call would count the
        // page twice.
        const auto limit = governor.currentLimit(assembled);
        const auto counts = state.tally.recordOutcome(*outcome);
        state.tally.recordPageLog(*page, *outcome, seconds(workClock->now() - started));
        {
            std::lock_guard lock(outcomesMutex);
            outcomes.push_back(std::move(*outcome));
        }
        // Runs on the worker with no lock held, so calls can overlap and a higher count can arrive
        // before a lower one.
        if (progress) {
            // The pages the provider assembled now, named as the provider of this run.
            progress(counts.completed, total,
                     localizedFormat("本文の組み立て %lld / %lld ページ（%@ %lld・再利用 %lld・失敗 %lld）・現在%lld並列",
                                     {counts.completed, total, provider, counts.assembled - counts.reused, counts.reused,
                                      counts.failed, static_cast<std::int64_t>(limit)}));
        }
        return assembled;
    };
    try {
        runGovernedWorkers(workers, gate, [&] { return source.exhausted(); }, processNext, *workClock,
                           runStop.get_token(), true);
    } catch (...) {
        // The caller's cancellation wins over a page error, and the first page error over whatever
        // the workers threw.
        if (stop.stop_requested()) throw CancellationError();
        if (firstRunError) std::rethrow_exception(firstRunError);
        throw;
    }
    // Workers may also end without throwing after a stop; partial results must not pass for a
    // finished run.
    if (stop.stop_requested()) throw CancellationError();

    for (auto& outcome : outcomes) {
        if (auto* assembled = std::get_if<DoclingPageOutcome::Assembled>(&outcome.value)) {
            // The page number is read before the record is moved away on the next step.
            if (assembled->reused) run.reusedPages.push_back(assembled->record.page);
            run.layouts.push_back(std::move(assembled->record));
        } else {
            run.failures.push_back(std::move(std::get<DoclingPageLayoutFailure>(outcome.value)));
        }
    }
    // Works for layouts, failures and logs alike, as each has a page. Pages that finished as 3, 1,
    // 2 come out as 1, 2, 3.
    const auto byPage = [](const auto& a, const auto& b) { return a.page < b.page; };
    std::stable_sort(run.layouts.begin(), run.layouts.end(), byPage);
    std::stable_sort(run.failures.begin(), run.failures.end(), byPage);
    std::sort(run.reusedPages.begin(), run.reusedPages.end());
    run.pageLogs = state.tally.logs();
    std::stable_sort(run.pageLogs.begin(), run.pageLogs.end(), byPage);
    run.settings = settings;
    return run;
}

// Picks the cache the same way as analyzePages, so it clears the one this analyzer fills.
void DoclingPageLayoutAnalyzer::discardCachedLayouts(const std::string& bookId) {
    (cache ? *cache : DoclingPageLayoutCache::shared()).removeBook(bookId);
}

} // namespace tomelet::pagelayout
