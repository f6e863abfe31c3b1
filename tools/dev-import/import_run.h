// One import through the library store, as the library window starts it:
// the store's bootstrap, then the file handed to its intake, then every
// change of the job and of the status line printed until the queue holds no
// active job. Lives on the main actor.
#pragma once

#include "library/library_store.h"
#include "model/processing_queue_item.h"
#include "platform/core/signal.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tomelet::devimport {

struct ImportRunEnd {
    enum class Kind {
        completed,
        needsReview,
        failed,
        // The user's stop removed the job (and the book it had made).
        stopped,
        // The intake refused the file; no job was queued.
        notQueued,
    };
    Kind kind = Kind::failed;
    std::optional<std::string> bookId{};
    std::string message{};
    // The book's export jobs: state and formats.
    std::vector<std::string> exports{};
};

class ImportRun {
public:
    using Ended = std::function<void(const ImportRunEnd&)>;

    ImportRun(LibraryStore& store, MainActor& actor, std::filesystem::path file, std::ostream& out, Ended ended);
    ImportRun(const ImportRun&) = delete;
    ImportRun& operator=(const ImportRun&) = delete;

    // Bootstraps the store's session and queues the file.
    void start();
    // The user's stop: cancels the job (at once, or as soon as it is queued).
    void requestStop();

private:
    void queueChanged();
    void checkEnd();
    void finish(ImportRunEnd end);
    const ImportQueueItem* ownItem() const;
    // Looks again now and then: the worker may end without changing the queue.
    void tick();

    LibraryStore& store_;
    MainActor& actor_;
    std::filesystem::path file_;
    std::ostream& out_;
    Ended ended_;
    std::vector<Connection> connections_;
    // The jobs the queue held before the file was handed over.
    std::optional<std::set<std::string>> before_{};
    std::optional<std::string> itemId_{};
    bool stopRequested_ = false;
    bool cancelSent_ = false;
    bool done_ = false;
    int idleTicks_ = 0;
    std::map<std::string, std::string> lines_{};
    // The jobs seen queued or running during this run: only they are printed.
    std::set<std::string> seenActive_{};
};

// "[ 42%] processing  ページ処理済み 3/8": the line printed for one state of a job.
std::string progressLine(const ImportQueueItem& item);

} // namespace tomelet::devimport
