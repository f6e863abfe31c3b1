// PDF intake: files the user picked or dropped, and the command line's
// hand-offs.
#include "library/library_store.h"

#include "diagnostics/processing_event_log.h"
#include "diagnostics/user_facing_message.h"
#include "library/library_drop.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/uuid.h"
#include "platform/mime/content_type.h"

#include <algorithm>

namespace tomelet {

namespace {

constexpr Duration kHandoffPollInterval = std::chrono::milliseconds(400);

// Compares the extension in lower case, so "Scan.PDF" passes, while "a.pdf.txt" gives ".txt" and
// fails. A file named just ".pdf" has no extension for std::filesystem and fails too.
bool hasPDFExtension(const std::filesystem::path& file) {
    auto extension = file.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of a non-ASCII extension can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pdf";
}

// A PDF by its content type when that can be read, else by its name.
bool isPDF(const std::filesystem::path& file) {
    if (file.empty()) return false;
    // A readable content type settles the matter in both directions: a text file named "a.pdf" is
    // refused and a PDF named "scan" is accepted. The name counts only when no type comes back.
    if (auto type = mime::fileContentType(file)) return mime::contentTypeIsA(*type, mime::kPDFContentType);
    return hasPDFExtension(file);
}

// The id must be the one the file was staged under, because the job folder is later removed by
// that same id. The filename is taken from the staged path, not from the file the user picked.
ImportQueueItem importJob(std::string id, const std::filesystem::path& staged) {
    ImportQueueItem item;
    item.id = std::move(id);
    item.kind = ProcessingQueueItemKind::importPDF;
    item.url = staged;
    item.filename = staged.filename().string();
    item.state = ImportQueueItemState::queued;
    item.progress = 0;
    item.message = localized("待機中");
    return item;
}

} // namespace

// Filters the files, reports the counts at once, and leaves the staging to a turn that runs later.
// alsoLeftOut is the number of items the caller has already refused; they are only counted, so a
// call with no files and a count above zero still produces a report.
void LibraryStore::importPDFs(const std::vector<std::filesystem::path>& files, std::size_t alsoLeftOut) {
    if (files.empty() && alsoLeftOut == 0) return;
    // The content types are read here, on the main actor: a dropped file is
    // local and the read is one small query per file.
    std::vector<std::filesystem::path> kept;
    for (const auto& file : files)
        if (isPDF(file)) kept.push_back(file);
    // With 5 files of which 3 are PDFs and alsoLeftOut at 1, this is 5 - 3 + 1 = 3.
    const auto leftOut = files.size() - kept.size() + alsoLeftOut;
    if (!kept.empty()) {
        // The generation is taken now, not when the turn comes up, so files picked under one
        // account are not staged under another if the account changes while the turn waits.
        inStagingTurn([this, alive = std::weak_ptr<bool>(alive_), generation = accountGeneration_, kept,
                       leftOut](Done done) {
            // Posted, so that the report at the end of importPDFs is set first and stagePDFs then
            // replaces it. Run inline, the report would overwrite what stagePDFs had just written.
            mainActor_.post([this, alive, generation, kept, leftOut, done] {
                auto strong = alive.lock();
                if (!strong || !*strong) return;
                // A stale turn must still call done: it stays at the front of stagingTurns_ until
                // then, and no later turn could start.
                if (!isCurrent(generation)) return done();
                // The saved queue has to be in place before anything is appended, since a restore
                // replaces the whole list. The restore may take a while, so the object and the
                // generation are checked again after it.
                restoreImportQueueIfNeeded([this, alive, generation, kept, leftOut, done] {
                    auto strong = alive.lock();
                    if (!strong || !*strong) return;
                    if (!isCurrent(generation)) return done();
                    stagePDFs(kept, leftOut, done);
                });
            });
        });
    }
    const auto report = libraryDropReport(kept.size(), leftOut);
    if (report.statusMessage) statusMessage = *report.statusMessage;
    if (report.errorMessage) errorMessage = *report.errorMessage;
}

// Takes the list as it comes, without the isPDF filter, and reports nothing as left out. It shares
// the staging turns with importPDFs, so batches from both are staged one at a time in order of
// arrival.
void LibraryStore::enqueuePDFImport(std::vector<std::filesystem::path> files, Done done) {
    inStagingTurn([this, files = std::move(files), done](Done next) {
        stagePDFs(files, 0, [done, next] {
            // The caller hears of its own batch before the next turn starts. A batch it adds from
            // inside done goes to the back, because this turn still holds the front.
            if (done) done();
            next();
        });
    });
}

// The front entry is the turn in progress, and it stays in the list until it is done. With A
// running, adding B makes the size 2 and starts nothing; A's Done removes A and starts B. Each
// work must call its Done exactly once: without the call the line stands still, and a second call
// would remove a turn that is still running.
void LibraryStore::inStagingTurn(std::function<void(Done)> work) {
    stagingTurns_.push_back(std::move(work));
    if (stagingTurns_.size() == 1) runStagingTurn();
}

void LibraryStore::runStagingTurn() {
    if (stagingTurns_.empty()) return;
    // A copy, not a reference: a work that finishes at once calls Done while it is still
    // executing, and pop_front would then destroy the function being run.
    auto work = stagingTurns_.front();
    work([this, alive = std::weak_ptr<bool>(alive_)] {
        auto strong = alive.lock();
        if (!strong || !*strong || stagingTurns_.empty()) return;
        stagingTurns_.pop_front();
        runStagingTurn();
    });
}

// Stages the files in the background, then updates the queue and the messages back in this object.
// leftOut affects only the wording. Every path that returns has to reach done, since a staging
// turn waits for it.
void LibraryStore::stagePDFs(std::vector<std::filesystem::path> files, std::size_t leftOut, Done done) {
    if (!done) done = [] {};
    if (files.empty()) {
        done();
        return;
    }
    errorMessage = std::nullopt;
    statusMessage = localized("選択したPDFを取込キューへ準備中");
    struct Staged {
        std::vector<ImportQueueItem> jobs;
        // The last failure's user-facing text.
        std::optional<std::string> failure;
        std::vector<std::string> unreadable;
    };
    const auto generation = accountGeneration_;
    await<Staged>(
        [&store = importFileStore, &log = activityLog_, files](std::stop_token) {
            Staged staged;
            for (const auto& file : files) {
                // Made outside the try block so that the log entry of a failed file carries the id
                // it would have had in the queue.
                const auto id = makeUUID();
                try {
                    // A PDF by its content whose name lacks ".pdf" is staged
                    // through a link that has it, since staged sources are
                    // told by their names.
                    std::optional<files::WorkFolder> alias;
                    auto source = file;
                    if (!hasPDFExtension(file) && !file.filename().empty()) {
                        alias.emplace("intake");
                        // "scan" becomes "scan.pdf" and "report.txt" becomes "report.txt.pdf". The
                        // alias is declared in the try block, so it outlives the stageSource call
                        // that reads through the link.
                        source = alias->path() / (file.filename().string() + ".pdf");
                        std::error_code ec;
                        // The target is made absolute because a relative one would be resolved
                        // from the link's own folder and not from the current directory.
                        std::filesystem::create_symlink(std::filesystem::absolute(file, ec), source, ec);
                        // Without a link the file goes in under its own name, and stageSource
                        // decides whether to take it.
                        if (ec) source = file;
                    }
                    // stageSource runs before the item is built, so a throw adds no job. The catch
                    // sits inside the loop, so one bad file doesn't stop those after it.
                    staged.jobs.push_back(importJob(id, store.stageSource(source, id)));
                } catch (const Error& error) {
                    logProcessingEvent(error, TomeletLogLevel::error, "ingest", "queue.staging-failed",
                                       "Selected PDF could not be staged for the import queue", std::nullopt, id,
                                       fileNameLogMetadata(file.filename().string()), log);
                    staged.unreadable.push_back(file.filename().string());
                    staged.failure = userFacingMessage(
                        error, localized("選択したPDFを読み込めませんでした。ファイルを確認してください。"));
                }
            }
            return staged;
        },
        [this, generation, leftOut, done](Staged staged) {
            if (!isCurrent(generation)) {
                // Staged for a session that has ended: nobody will run them.
                for (const auto& job : staged.jobs)
                    runInBackground([store = &importFileStore, id = job.id] { store->removeJobDirectory(id); });
                done();
                return;
            }
            // Set before sayLeftOut is called, which looks at errorMessage to choose between a
            // notice and an error.
            if (staged.failure) errorMessage = *staged.failure;
            // What was left out is said in the alert as well: the status line
            // gives way to the import's progress a moment later.
            // With books added and nothing failed, it is a notice, not an error.
            const auto sayLeftOut = [this, leftOut, added = !staged.jobs.empty()](const std::string& line) {
                if (leftOut == 0) return;
                // Three outcomes: books added and no error gives a notice; an error already
                // present gets the left-out text on a second line; nothing added and no error
                // makes the line itself the error.
                if (added && !errorMessage->has_value()) {
                    noticeMessage = line;
                    return;
                }
                errorMessage = errorMessage->has_value() ? **errorMessage + "\n" + libraryLeftOutText(leftOut) : line;
            };
            if (!staged.jobs.empty()) {
                // The list is copied, extended and assigned once, so a batch of ten books is one
                // change to importQueue and not ten.
                auto items = importQueue.get();
                items.insert(items.end(), staged.jobs.begin(), staged.jobs.end());
                importQueue = std::move(items);
                for (const auto& job : staged.jobs)
                    logQueueEvent(TomeletLogLevel::info, "queue.enqueued", "Book added to the local import queue",
                                  std::nullopt, job.id, fileNameLogMetadata(job.filename));
                const auto added = static_cast<std::int64_t>(staged.jobs.size());
                const auto addedText = localizedCount("%lld冊を取込キューに追加しました", "books added", added);
                statusMessage =
                    leftOut == 0 ? addedText
                                 : localizedFormat("%@（%@）", {addedText, libraryLeftOutText(leftOut)});
                sayLeftOut(*statusMessage);
                // Comes after the assignment, because the worker is started only if the queue
                // holds a queued item.
                startImportWorkerIfNeeded();
            } else {
                // Reached only when no file could be staged, so the names cover the whole batch,
                // joined as "a.pdf、b.pdf".
                std::string names;
                for (const auto& name : staged.unreadable) names += (names.empty() ? "" : "、") + name;
                statusMessage = localizedFormat("読み込めなかったファイル: %@", {names});
                sayLeftOut(libraryLeftOutText(leftOut));
            }
            done();
        },
        [this, done](std::shared_ptr<const Error>) {
            // Takes back the "preparing" line, which would otherwise stay on show after the
            // staging had failed as a whole.
            statusMessage = std::string();
            done();
        });
}

// ---- the command line's hand-offs

void LibraryStore::startImportHandoffMonitorIfNeeded() {
    // One loop at a time: the stored monitor marks it as started, and its token is what ends it.
    if (importHandoffMonitor) return;
    importHandoffMonitor.emplace();
    mainActor_.post([this, alive = std::weak_ptr<bool>(alive_), token = importHandoffMonitor->get_token()] {
        auto strong = alive.lock();
        if (strong && *strong) monitorImportHandoffs(token);
    });
}

// One round of the loop: adopt the shared queue, drain the inbox, accept the hand-offs in turn,
// then schedule the next round. A failed drain also leads to the next round; only a stop or the
// end of this object breaks the chain.
void LibraryStore::monitorImportHandoffs(std::stop_token stop) {
    if (stop.stop_requested()) return;
    auto alive = std::weak_ptr<bool>(alive_);
    // The next poll, 0.4 s after this one ends; a stop during the wait ends
    // the loop without another poll.
    auto sleepThenPoll = [this, alive, stop] {
        mainActor_.postAfter(kHandoffPollInterval, [this, alive, stop] {
            auto strong = alive.lock();
            if (strong && *strong) monitorImportHandoffs(stop);
        });
    };
    // The reload comes first so that hand-offs are appended to the newest list and their duplicate
    // check sees jobs the command line has already written there.
    reloadSharedImportQueue([this, alive, stop, sleepThenPoll] {
        auto strong = alive.lock();
        if (!strong || !*strong || stop.stop_requested()) return;
        await<std::vector<TomeletImportHandoff>>(
            [store = &importHandoffStore](std::stop_token) { return store->drain(); },
            [this, alive, sleepThenPoll](std::vector<TomeletImportHandoff> handoffs) {
                // One after the other, in the inbox's order.
                auto remaining = std::make_shared<std::vector<TomeletImportHandoff>>(std::move(handoffs));
                // A loop over asynchronous steps: each accepted hand-off calls the function with
                // the next index. Two hand-offs run 0 and 1, and index 2 ends the round; an empty
                // inbox ends it at index 0.
                auto next = std::make_shared<std::function<void(std::size_t)>>();
                *next = [this, alive, remaining, next, sleepThenPoll](std::size_t index) {
                    // Clearing `next` breaks the self-reference, and it destroys
                    // this very lambda: what is needed after it is copied first.
                    auto strong = alive.lock();
                    if (!strong || !*strong) {
                        auto self = next;
                        *self = nullptr;
                        return;
                    }
                    if (index >= remaining->size()) {
                        auto poll = sleepThenPoll;
                        auto self = next;
                        *self = nullptr;
                        poll();
                        return;
                    }
                    const auto& handoff = (*remaining)[index];
                    acceptImportHandoff(handoff.fileURL, handoff.jobId, [next, index] {
                        // The function may have been cleared by now, and calling an empty
                        // std::function throws.
                        if (*next) (*next)(index + 1);
                    });
                };
                (*next)(0);
            },
            [sleepThenPoll](std::shared_ptr<const Error>) { sleepThenPoll(); });
    });
}

// Takes over a job whose id was chosen by the command line: restores the queue, checks the path in
// the background, then appends or rejects. done runs on success and rejection alike, so one bad
// hand-off doesn't hold up those behind it.
void LibraryStore::acceptImportHandoff(const std::filesystem::path& file, const std::string& jobId, Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    restoreImportQueueIfNeeded([this, alive = std::weak_ptr<bool>(alive_), generation, file, jobId, done] {
        auto strong = alive.lock();
        if (!strong || !*strong) return;
        if (!isCurrent(generation)) {
            done();
            return;
        }
        struct Check {
            std::optional<std::filesystem::path> valid;
            std::string reason;
        };
        const auto standardized = standardizedPath(file);
        await<Check>(
            [&store = importFileStore, standardized, jobId](std::stop_token) {
                Check check;
                // The path is checked together with the job id, and the reason is asked for only
                // after a refusal.
                check.valid = store.validatedSource(standardized, jobId);
                if (!check.valid) check.reason = store.rejectionReason(standardized, jobId);
                return check;
            },
            [this, generation, standardized, jobId, done](Check check) {
                if (!isCurrent(generation)) {
                    done();
                    return;
                }
                // Looked up after the check and not before it, since the queue can change while
                // the check runs.
                const auto& queue = importQueue.get();
                const bool owned = std::any_of(queue.begin(), queue.end(),
                                               [&](const ImportQueueItem& i) { return i.id == jobId; });
                if (!check.valid) {
                    // May run after a background deletion, so it tests the generation once more
                    // before touching errorMessage. The log entry and done don't depend on the
                    // account.
                    auto reject = [this, generation, standardized, jobId, reason = check.reason, done] {
                        if (isCurrent(generation))
                            errorMessage = localized("受け取ったPDFを確認できませんでした。もう一度追加してください。");
                        auto metadata = fileNameLogMetadata(standardized.filename().string());
                        metadata["reason"] = reason;
                        logQueueEvent(TomeletLogLevel::error, "queue.handoff-rejected",
                                      "CLI import handoff path was rejected", std::nullopt, jobId, metadata);
                        done();
                    };
                    // The folder of a job the queue holds is that job's source:
                    // only an unowned folder goes with the rejected hand-off.
                    if (owned) {
                        reject();
                        return;
                    }
                    // The outcome of the deletion changes nothing for the user: both handlers
                    // report the same rejection, but only once the deletion has ended.
                    await<bool>(
                        [store = &importFileStore, jobId](std::stop_token) {
                            store->removeJobDirectory(jobId);
                            return true;
                        },
                        [reject](bool) { reject(); }, [reject](std::shared_ptr<const Error>) { reject(); });
                    return;
                }
                // A valid hand-off for a job already in the queue, for instance one that came in
                // with the reload, ends here without a second item or a message.
                if (owned) {
                    done();
                    return;
                }
                errorMessage = std::nullopt;
                // Uses the path the check returned, not the one handed in.
                auto job = importJob(jobId, *check.valid);
                auto items = importQueue.get();
                items.push_back(job);
                importQueue = std::move(items);
                auto metadata = fileNameLogMetadata(job.filename);
                metadata["source"] = "cli";
                logQueueEvent(TomeletLogLevel::info, "queue.enqueued",
                              "Book added to the shared local import queue from CLI", std::nullopt, jobId, metadata);
                statusMessage = localizedCount("%lld冊を取込キューに追加しました", "books added", 1);
                startImportWorkerIfNeeded();
                done();
            },
            [done](std::shared_ptr<const Error>) { done(); });
    });
}

} // namespace tomelet
