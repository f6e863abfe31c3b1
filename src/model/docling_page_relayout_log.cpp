/*
 * Turns a finished page-layout run into a log record and converts that record to and from JSON.
 * make copies the document hashes and settings, counts pages by outcome and derives timing and
 * token totals from the page rows. Reading a log back takes the stored totals as they are and does
 * not work them out again from the rows.
 */
#include "model/docling_page_relayout_log.h"

#include "platform/core/iso8601.h"

#include <cmath>

namespace tomelet {

namespace {
// Scales by ten, rounds to a whole number and scales back: 12.34 becomes 123.4, then 123, then
// 12.3, while 0.25 becomes 0.3.
double tenth(double seconds) { return std::round(seconds * 10) / 10; }
} // namespace

DoclingPageRelayoutLog DoclingPageRelayoutLog::make(std::string bookId, std::optional<std::string> sourceDocumentSha256,
                                                    std::string baseDocumentSha256,
                                                    std::optional<std::vector<std::int64_t>> requestedPages,
                                                    const DoclingPageLayoutRun& run, double totalSeconds,
                                                    std::string promptVersion,
                                                    std::chrono::system_clock::time_point now) {
    DoclingPageRelayoutLog log;
    // The arguments taken by value are moved into the record; the run is only read, so its lists
    // are copied and the caller keeps them.
    log.bookId = std::move(bookId);
    log.generatedAt = iso8601(now);
    log.sourceDocumentSha256 = std::move(sourceDocumentSha256);
    log.baseDocumentSha256 = std::move(baseDocumentSha256);
    log.promptVersion = std::move(promptVersion);
    // Set first so that it stands both when the run has no settings and when they name an empty
    // provider. Without settings the model and reasoning effort stay none.
    log.provider = kDefaultProvider;
    if (run.settings) {
        // The provider that actually ran the layout, so a run through another
        // provider is not reported as the default one.
        if (!run.settings->provider.empty()) log.provider = run.settings->provider;
        log.model = run.settings->model;
        log.reasoningEffort = run.settings->reasoningEffort;
    }
    log.requestedPages = std::move(requestedPages);
    // These four counts come from the run's own lists, not from the statuses in the page rows.
    log.summary.pagesAssembledByCodex = static_cast<std::int64_t>(run.layouts.size());
    log.summary.pagesFailed = static_cast<std::int64_t>(run.failures.size());
    log.summary.pagesSkipped = static_cast<std::int64_t>(run.skippedPages.size());
    log.summary.pagesReusedFromCache = static_cast<std::int64_t>(run.reusedPages.size());
    // This is the caller's figure, not the sum of the rows' seconds, so the two can differ.
    log.totalSeconds = tenth(totalSeconds);

    double codexSeconds = 0;
    std::int64_t codexPages = 0;
    // One pass gathers both totals, but over different rows: time counts only for "codex" rows,
    // tokens for every row. A row with usages of 100 and 50 tokens adds 150.
    for (const auto& row : run.pageLogs) {
        if (row.status == "codex") {
            codexSeconds += row.seconds;
            ++codexPages;
        }
        // A failed page's tokens were spent all the same.
        for (const auto& usage : row.tokenUsage) log.totalTokens += usage.totalTokens;
    }
    // Without a "codex" row the average stays none, which also avoids dividing by zero. Rounding
    // happens once, after the division: rows of 10 and 5.5 seconds give 7.75, stored as 7.8.
    if (codexPages > 0) log.codexSecondsPerPage = tenth(codexSeconds / static_cast<double>(codexPages));
    log.pages = run.pageLogs;
    log.failures = run.failures;
    return log;
}

// The members that make can leave as none are read as optional. The others are required, so
// "pages" and "failures" must be present even when their lists are empty.
DoclingPageRelayoutLog DoclingPageRelayoutLog::fromJSON(const json::Reader& r) {
    DoclingPageRelayoutLog v;
    v.bookId = r.required<std::string>("book_id");
    v.generatedAt = r.required<std::string>("generated_at");
    v.sourceDocumentSha256 = r.optional<std::string>("source_document_sha256");
    v.baseDocumentSha256 = r.required<std::string>("base_document_sha256");
    v.promptVersion = r.required<std::string>("prompt_version");
    v.provider = r.required<std::string>("provider");
    v.model = r.optional<std::string>("model");
    v.reasoningEffort = r.optional<std::string>("reasoning_effort");
    v.requestedPages = r.optional<std::vector<std::int64_t>>("requested_pages");
    v.summary = r.required<DoclingPageLayoutSummary>("summary");
    v.totalSeconds = r.required<double>("total_seconds");
    v.codexSecondsPerPage = r.optional<double>("codex_seconds_per_page");
    v.totalTokens = r.required<std::int64_t>("total_tokens");
    v.pages = r.required<std::vector<DoclingPageLayoutPageLog>>("pages");
    v.failures = r.required<std::vector<DoclingPageLayoutFailure>>("failures");
    return v;
}

// A key renamed here must be renamed in fromJSON too, or new logs can't be read back.
json::Json DoclingPageRelayoutLog::toJSON() const {
    return json::ObjectWriter()
        .set("book_id", bookId)
        .set("generated_at", generatedAt)
        .set("source_document_sha256", sourceDocumentSha256)
        .set("base_document_sha256", baseDocumentSha256)
        .set("prompt_version", promptVersion)
        .set("provider", provider)
        .set("model", model)
        .set("reasoning_effort", reasoningEffort)
        .set("requested_pages", requestedPages)
        .set("summary", summary)
        .set("total_seconds", totalSeconds)
        .set("codex_seconds_per_page", codexSecondsPerPage)
        .set("total_tokens", totalTokens)
        .set("pages", pages)
        .set("failures", failures)
        .result();
}

} // namespace tomelet
