// The record of one pipeline run on one book: which stages ran and for how
// long, every language-model call, the structure and figure facts, the
// figure requests and the page-layout run. Code deep inside the pipeline
// finds it bound to its task and records into it; with an output folder it
// rewrites five JSON files there as the run goes.
#pragma once

#include "model/codex_token_usage.h"
#include "model/json_codec.h"
#include "model/page_layout_records.h"
#include "model/processing_results.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/iso8601.h"
#include "platform/core/task_context.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct DryRunIngestionWrites;

class PipelineRunLog final {
public:
    // Every record reads and writes its JSON form with its field names as
    // keys; an absent optional is left out, never written as null.

    // One stage of the run, in the order the stages began.
    struct StageEntry {
        std::string stage;
        std::string label;
        SystemTime startedAt{};
        // Unrounded; absent while the stage is the open, last one.
        std::optional<double> seconds{};

        friend bool operator==(const StageEntry&, const StageEntry&) = default;
        static StageEntry fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // One request to the language model.
    struct CodexCall {
        std::string kind;
        // The run's latest stage when the request ended; set on recording.
        std::optional<std::string> stage{};
        double seconds = 0;
        bool succeeded = false;
        std::optional<std::string> error{};
        std::int64_t images = 0;
        std::int64_t imageBytes = 0;
        std::int64_t promptBytes = 0;
        std::optional<CodexTokenUsage> tokenUsage{};

        friend bool operator==(const CodexCall&, const CodexCall&) = default;
        static CodexCall fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // The language-model usage of one stage, summed over its requests.
    struct StageUsage {
        std::int64_t calls = 0;
        std::int64_t failedCalls = 0;
        double seconds = 0;
        std::int64_t images = 0;
        std::int64_t maximumRequestImageBytes = 0;
        std::int64_t inputTokens = 0;
        std::int64_t cachedInputTokens = 0;
        std::int64_t outputTokens = 0;
        std::int64_t reasoningOutputTokens = 0;
        std::int64_t totalTokens = 0;

        friend bool operator==(const StageUsage&, const StageUsage&) = default;
        static StageUsage fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // The facts of the structure analysis.
    struct StructureRecord {
        std::int64_t headings = 0;
        std::vector<std::int64_t> tableOfContentsPages{};
        std::optional<std::int64_t> printedPageOffset{};
        std::int64_t inputCharacters = 0;
        std::int64_t requestBytes = 0;
        double seconds = 0;
        std::optional<std::int64_t> sections{};
        // "analyzed", "reused-previous" or "failed".
        std::string outcome;
        std::optional<std::string> error{};

        friend bool operator==(const StructureRecord&, const StructureRecord&) = default;
        static StructureRecord fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // One figure-pipeline request about a batch of figure candidates.
    struct FigureRequest {
        std::string stage;
        std::vector<std::string> figureIds{};
        // The page of each figure id, position by position.
        std::vector<std::int64_t> pages{};
        double seconds = 0;
        std::int64_t transientRetries = 0;
        // "ok", "transient-fallback" or "failed".
        std::string outcome;
        std::optional<std::string> error{};

        friend bool operator==(const FigureRequest&, const FigureRequest&) = default;
        static FigureRequest fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // The result of the figure stage.
    struct FigureSummary {
        std::int64_t candidates = 0;
        std::int64_t figures = 0;
        // Figure step -> ids of the figures it kept unreviewed because the
        // model's answers for them were invalid.
        std::map<std::string, std::vector<std::string>> validationFallbacks{};
        // "described", "kept-current", "no-candidates" or "failed".
        std::string outcome;
        std::optional<std::string> error{};

        friend bool operator==(const FigureSummary&, const FigureSummary&) = default;
        static FigureSummary fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // The content of "structure-log.json".
    struct StructureLog {
        std::optional<StructureRecord> structure{};
        std::vector<CodexCall> codexCalls{};

        friend bool operator==(const StructureLog&, const StructureLog&) = default;
        static StructureLog fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // The content of "figure-log.json".
    struct FigureLog {
        // One figure that some figure request mentioned.
        struct PerFigure {
            std::string id;
            std::int64_t page = 0;
            std::vector<std::string> requests{};
            double requestSeconds = 0;
            std::int64_t transientRetries = 0;
            std::vector<std::string> fallbacks{};
            bool failed = false;
            std::optional<std::string> imageFile{};

            friend bool operator==(const PerFigure&, const PerFigure&) = default;
            static PerFigure fromJSON(const json::Reader& r);
            json::Json toJSON() const;
        };

        std::optional<FigureSummary> summary{};
        std::vector<PerFigure> figures{};
        std::vector<FigureRequest> requests{};
        std::vector<CodexCall> codexCalls{};

        friend bool operator==(const FigureLog&, const FigureLog&) = default;
        static FigureLog fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // A processing issue as "summary.json" shows it.
    struct SummaryIssue {
        std::string stage;
        std::string stageLabel;
        std::string target;
        std::string message;

        friend bool operator==(const SummaryIssue&, const SummaryIssue&) = default;
        static SummaryIssue fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // The content of "summary.json".
    struct Summary {
        std::string bookId;
        std::string mode = "dry-run";
        SystemTime generatedAt{};
        double totalSeconds = 0;
        // "failed", "completed", "needs-review" or "running".
        std::string status;
        std::optional<std::string> error{};
        std::vector<StageEntry> stages{};
        std::map<std::string, StageUsage> codexUsageByStage{};
        std::vector<SummaryIssue> issues{};
        std::optional<DoclingPageLayoutSummary> pageLayout{};
        std::optional<std::int64_t> structureSections{};
        std::optional<std::int64_t> figures{};
        std::vector<std::string> skippedWrites{};

        friend bool operator==(const Summary&, const Summary&) = default;
        static Summary fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    // The recorded page-layout run.
    struct PageLayoutRecord {
        DoclingPageLayoutRun run{};
        std::string baseDocumentSha256;
        double seconds = 0;
        // The page prompt version the run used (fixed for the process).
        std::string promptVersion;

        friend bool operator==(const PageLayoutRecord&, const PageLayoutRecord&) = default;
    };

    // Everything recorded so far (no JSON form).
    struct State {
        std::vector<StageEntry> stages{};
        std::vector<CodexCall> codexCalls{};
        std::optional<StructureRecord> structure{};
        std::vector<FigureRequest> figureRequests{};
        std::optional<FigureSummary> figureSummary{};
        std::optional<PageLayoutRecord> pageLayout{};
        std::optional<SystemTime> finishedAt{};
    };

    // The run log bound to the running task, if any. Work started through
    // the project's spawn helpers sees the same one.
    static const TaskLocal<PipelineRunLog> current;

    // Without an output folder the run log records in memory only and never
    // creates a folder or file. `startedAt` is the clock's wall time now.
    PipelineRunLog(std::optional<std::filesystem::path> outputDirectory, std::string bookId,
                   std::shared_ptr<Clock> clock = Clock::shared());
    PipelineRunLog(const PipelineRunLog&) = delete;
    PipelineRunLog& operator=(const PipelineRunLog&) = delete;

    SystemTime startedAt() const { return startedAt_; }
    const std::optional<std::filesystem::path>& outputDirectory() const { return outputDirectory_; }
    const std::string& bookId() const { return bookId_; }

    // Closes the open stage and opens a new one, then rewrites the files.
    void beginStage(const std::string& stage, const std::string& label);
    // Each replaces the earlier record of its kind, then rewrites the files.
    void recordStructure(StructureRecord record);
    void recordPageLayout(DoclingPageLayoutRun run, std::string baseDocumentSha256, double seconds,
                          std::string promptVersion);
    void recordFigureSummary(FigureSummary summary);
    // Appends a call; its stage is the run's latest stage (none before any).
    // Writes no file: the next rewrite of any kind carries it.
    void recordCodexCall(CodexCall call);
    // Appends a figure request, then rewrites the files if due.
    void recordFigureRequest(FigureRequest request);
    // Rewrites the files at most once per five seconds (the first call always).
    void writePartialIfDue();
    // Ends the run: closes the open stage at `date` and keeps `date` as the end.
    void finish(SystemTime date);

    // Writes the run-log files of the current records into `outputDirectory`
    // (the final write passes the run's outcome or error and the dry run's
    // writes). Throws the first error of creating the folder, encoding or
    // writing a file; each file is replaced whole or not at all.
    void writeFiles(const std::filesystem::path& outputDirectory, const std::string& bookId,
                    const std::optional<ProcessingOutcome>& outcome = std::nullopt, const Error* error = nullptr,
                    const DryRunIngestionWrites* writes = nullptr) const;

    // A copy of everything recorded so far.
    State snapshot() const;

    // The figure log and summary assembled from a snapshot (what the files hold).
    static FigureLog assembleFigureLog(const State& state, const std::map<std::string, std::string>& figureImages);
    static Summary assembleSummary(const State& state, const std::string& bookId, SystemTime startedAt, SystemTime now,
                                   const std::optional<ProcessingOutcome>& outcome, const Error* error,
                                   const DryRunIngestionWrites* writes);

private:
    // Writes the files without outcome, error or writes; errors are ignored.
    void rewriteFiles() const noexcept;

    std::shared_ptr<Clock> clock_;
    const SystemTime startedAt_;
    const std::optional<std::filesystem::path> outputDirectory_;
    const std::string bookId_;

    mutable std::mutex stateMutex_;
    State state_;

    // Never held together with stateMutex_.
    std::mutex throttleMutex_;
    std::optional<TimePoint> lastPartialWrite_;
};

// Seconds rounded to 0.1, halves away from zero, as every run-log file writes them.
double roundedToTenth(double seconds);

} // namespace tomelet
