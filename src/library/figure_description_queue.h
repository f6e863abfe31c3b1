// Figure jobs started outside the import pipeline: a whole book's figures
// cropped, reviewed and described again, or one figure refined. Queued jobs
// run one at a time in queue order; each book has one display row and one
// published state. The command line runs a job at once, outside the queue.
//
// Main actor only, except processNow. Nothing here survives a restart.
#pragma once

#include "diagnostics/activity_log.h"
#include "figures/figure_description_analyzer.h"
#include "library/tomelet_content_repository.h"
#include "local/local_docling_processor.h"
#include "model/figure_analysis_candidate.h"
#include "model/json_codec.h"
#include "platform/core/main_actor.h"
#include "platform/core/notification_center.h"
#include "platform/core/published.h"
#include "platform/core/worker_pool.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

enum class FigureDescriptionPersistence {
    // The result replaces the book's whole figure set.
    replaceAll,
    // The result is one figure, updated in place.
    upsertOne,
};

class FigureDescriptionQueue {
public:
    // Posted on the notification centre with the book id (a std::string) as
    // payload whenever a book's state changes.
    static constexpr const char* kDidChangeNotification = "app.tomelet.figure-description-queue.did-change";

    struct State {
        enum class Kind { failed, queued, processing, completed };
        Kind kind = Kind::queued;
        // The user-facing text of a failed job.
        std::string failureText{};

        static State failed(std::string text) { return State{Kind::failed, std::move(text)}; }
        static State queued() { return State{Kind::queued, {}}; }
        static State processing() { return State{Kind::processing, {}}; }
        static State completed() { return State{Kind::completed, {}}; }
        bool isFinished() const { return kind == Kind::completed || kind == Kind::failed; }
        friend bool operator==(const State&, const State&) = default;
    };

    // One display row per book.
    struct Item {
        std::string bookId;
        std::string title;
        std::int64_t candidateCount = 0;
        bool isIndividual = false;
        State state{};

        std::string statusText() const;
        friend bool operator==(const Item&, const Item&) = default;
    };

    // The outcome of one job, as the command line prints it.
    struct ProcessingResult {
        std::string bookId;
        std::string status = "completed";
        std::int64_t figures = 0;
        std::int64_t images = 0;

        friend bool operator==(const ProcessingResult&, const ProcessingResult&) = default;
        static ProcessingResult fromJSON(const json::Reader& r);
        json::Json toJSON() const;
    };

    struct Dependencies {
        // The process's own when null.
        MainActor* mainActor = nullptr;
        TomeletContentRepository* content = nullptr;
        NotificationCenter* notifications = nullptr;
        TomeletActivityLog* activityLog = nullptr;
        // OpenAIFigureDescriptionAnalyzer and LocalDoclingProcessor::shared()
        // when null.
        std::shared_ptr<FigureDescriptionAnalyzing> analyzer{};
        std::shared_ptr<LocalDoclingProcessing> docling{};
    };

    FigureDescriptionQueue();
    explicit FigureDescriptionQueue(Dependencies dependencies);
    // A job still running finishes first; its result is dropped.
    ~FigureDescriptionQueue();
    FigureDescriptionQueue(const FigureDescriptionQueue&) = delete;
    FigureDescriptionQueue& operator=(const FigureDescriptionQueue&) = delete;

    static FigureDescriptionQueue& shared();

    // Book id -> the last state of every book that had a job since its row
    // was last cleared.
    Published<std::map<std::string, State>> states;
    // In the order the rows were added; a book queued again keeps its place.
    Published<std::vector<Item>> items;

    // A whole-book job; nothing for an empty list or a book whose job is
    // queued or running.
    void enqueueBook(const std::string& bookId, const std::string& title,
                     const std::vector<FigureAnalysisCandidate>& candidates);
    // A single-figure job; false when the book's job is queued or running.
    bool enqueueFigureRefinement(const std::string& bookId, const std::string& title,
                                 const FigureAnalysisCandidate& candidate);
    // Runs a whole-book job at once, outside the queue, leaving the states
    // and rows alone. Blocking; call it off the main actor.
    ProcessingResult processNow(const std::string& bookId, const std::string& title,
                                const std::vector<FigureAnalysisCandidate>& candidates, std::stop_token stop = {});

    std::optional<State> state(const std::string& bookId) const;
    // Removes the finished rows and their states; posts nothing.
    void clearFinished();
    std::int64_t unfinishedItemCount() const;
    // Whether a queued job is running or waiting.
    bool isRunning() const { return running_; }

private:
    struct Job {
        std::string bookId;
        std::string title;
        std::vector<FigureAnalysisCandidate> candidates;
        FigureDescriptionPersistence persistence = FigureDescriptionPersistence::replaceAll;
    };

    void addRow(Item item);
    void updateState(const std::string& bookId, State state);
    void startRunnerIfNeeded();
    void runNextJob();
    ProcessingResult process(const Job& job, std::stop_token stop);
    ProcessingResult save(const Job& job, const FigureDescriptionAnalysis& analysis, std::stop_token stop);
    void log(TomeletLogLevel level, const std::string& event, const std::string& message, const std::string& bookId,
             const LogMetadata& metadata = {});

    MainActor& mainActor_;
    TomeletContentRepository& content_;
    NotificationCenter& notifications_;
    TomeletActivityLog& activityLog_;
    std::shared_ptr<FigureDescriptionAnalyzing> analyzer_;
    std::shared_ptr<LocalDoclingProcessing> docling_;
    std::deque<Job> jobs_;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so that it is stopped and joined before anything it uses goes.
    WorkerPool runner_{1};
};

} // namespace tomelet
