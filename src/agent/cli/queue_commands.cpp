// The import hand-off and queue commands: `submit-import` hands a staged PDF
// to the running application, `paths` tells where the shared files lie, and
// `queue` prints, follows and tidies the processing queue. The application
// and the command line share nothing but these files; every queue edit goes
// through the queue store, which re-reads the file under its cross-process
// lock and writes the read revision plus one.
#include "agent/cli/agent_cli.h"
#include "agent/cli/output.h"
#include "agent/cli/records.h"
#include "diagnostics/storage_folders.h"
#include "ingest/tomelet_import_file_store.h"
#include "ingest/tomelet_import_handoff_store.h"
#include "ingest/tomelet_import_queue_store.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/clock.h"

#include <chrono>

namespace tomelet::TomeletAgentCLI {

namespace {

namespace fs = std::filesystem;

constexpr auto kFollowInterval = std::chrono::milliseconds(500);

enum class QueueMode { snapshot, follow, retry, clearFinished, pruneFailed };

std::string pathText(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).string();
}

QueueMode chooseQueueMode(const Invocation& invocation, const std::optional<std::string>& job,
                          const std::optional<std::string>& retry) {
    const bool follow = invocation.hasFlag("follow");
    const bool clearFinished = invocation.hasFlag("clear-finished");
    const bool pruneFailed = invocation.hasFlag("prune-failed");
    if (retry) {
        if (job || follow || clearFinished || pruneFailed) {
            throw TomeletAgentError::invalidArguments(
                "--retry cannot be combined with --job, --follow, --clear-finished, or --prune-failed");
        }
        return QueueMode::retry;
    }
    if (clearFinished) {
        if (job || follow || pruneFailed) {
            throw TomeletAgentError::invalidArguments(
                "--clear-finished cannot be combined with --job, --follow, or --prune-failed");
        }
        return QueueMode::clearFinished;
    }
    if (pruneFailed) {
        if (job || follow) {
            throw TomeletAgentError::invalidArguments("--prune-failed cannot be combined with --job or --follow");
        }
        return QueueMode::pruneFailed;
    }
    return follow ? QueueMode::follow : QueueMode::snapshot;
}

int printSnapshot(TomeletImportQueueStore& store, const std::optional<std::string>& job) {
    auto snapshot = store.load().filtered(job);
    if (job && snapshot.items.empty()) throw TomeletAgentError::invalidArguments("Import job was not found");
    printJSON(snapshot.toJSON());
    return kExitSuccess;
}

// Prints the queue at once and again whenever its revision changed, polling
// every half second until the command is asked to stop. Every write of the
// file raises the revision, so several writes between two polls print once.
int followQueue(TomeletImportQueueStore& store, const std::optional<std::string>& job, std::stop_token stop) {
    Clock& clock = *Clock::shared();
    std::optional<std::int64_t> printedRevision;
    for (;;) {
        if (stop.stop_requested()) return kExitSuccess;
        auto snapshot = store.load().filtered(job);
        if (snapshot.revision != printedRevision) {
            printJSONLine(snapshot.toJSON());
            printedRevision = snapshot.revision;
        }
        if (!clock.sleepFor(kFollowInterval, stop)) throw CancellationError();
    }
}

int retryJob(TomeletImportQueueStore& store, const std::string& job) {
    auto result = store.retryFailedJob(job);
    RetriedQueueItem record;
    record.jobId = result.item.id;
    record.state = std::string(json::rawValue(result.item.state));
    record.revision = result.snapshot.revision;
    printJSON(record.toJSON());
    return kExitSuccess;
}

// Prints what an edit removed; the staging folders of the removed jobs go
// after the queue file no longer names them (a missing folder is no fault:
// only imports have one).
int printRemoved(const TomeletImportQueueStore::EditResult& edit) {
    PrunedQueue record;
    for (const auto& item : edit.removed) {
        TomeletImportFileStore::shared().removeJobDirectory(item.id);
        record.removedJobIds.push_back(jobIdText(item.id));
    }
    record.remainingItems = static_cast<std::int64_t>(edit.snapshot.items.size());
    printJSON(record.toJSON());
    return kExitSuccess;
}

} // namespace

int submitImportCommand(const Invocation& invocation, CommandServices&) {
    const std::string job = invocation.requiredUUIDOption("job");
    // The path is taken as text: made absolute and cleared of "." and "..",
    // links left as they are, so the file must name the staging folder itself.
    const fs::path file = standardizedPath(fs::path(invocation.requiredOption("file")));
    auto staged = TomeletImportFileStore::shared().validatedSource(file, job);
    if (!staged) throw TomeletAgentError::invalidArguments("Import file is not in Tomelet's shared staging store");
    TomeletImportHandoff handoff;
    handoff.jobId = job;
    handoff.fileURL = *staged;
    handoff.submittedAt = wholeSecondDate(Clock::shared()->wallNow());
    TomeletImportHandoffStore::shared().submit(handoff);
    printJSON(ImportSubmission{.jobId = job, .status = "submitted"}.toJSON());
    return kExitSuccess;
}

int pathsCommand(const Invocation&, CommandServices& services) {
    // Only computed: none of these folders is created here.
    SharedPaths paths;
    paths.importQueue = pathText(TomeletImportQueueStore::shared().fileURL());
    paths.importSources = pathText(TomeletImportFileStore::shared().rootURL());
    paths.importInbox = pathText(TomeletImportHandoffStore::shared().rootURL());
    paths.activityLog = pathText(services.activityLog.fileURL());
    paths.sourcePDFs = pathText(offlineBooksDirectory("SourcePDF"));
    paths.doclingDocuments = pathText(offlineBooksDirectory("DoclingDocument"));
    paths.figureImages = pathText(offlineBooksDirectory("FigureImages"));
    paths.bookExports = pathText(offlineBooksDirectory("BookExports"));
    printJSON(paths.toJSON());
    return kExitSuccess;
}

int queueCommand(const Invocation& invocation, CommandServices& services) {
    const auto job = invocation.uuidOption("job");
    const auto retry = invocation.uuidOption("retry");
    const QueueMode mode = chooseQueueMode(invocation, job, retry);
    if (mode == QueueMode::follow && services.stop.stop_requested()) return kExitSuccess;
    TomeletImportQueueStore& store = TomeletImportQueueStore::shared();
    switch (mode) {
    case QueueMode::retry: return retryJob(store, *retry);
    case QueueMode::clearFinished: return printRemoved(store.clearFinishedJobs());
    case QueueMode::pruneFailed: return printRemoved(store.pruneFailedJobs());
    case QueueMode::follow: return followQueue(store, job, services.stop);
    case QueueMode::snapshot: break;
    }
    return printSnapshot(store, job);
}

} // namespace tomelet::TomeletAgentCLI
