// The import hand-off and queue commands run as agents run them: the built
// program as a child, the shared files checked from outside, and the window
// app's side of the queue played by this test or by a second real process.
#include "agent_cli.h"

#include "ingest/tomelet_import_handoff.h"
#include "ingest/tomelet_import_queue_store.h"
#include "platform/core/decimal_number.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AgentCLI;
using testing::AgentCLIResult;
using testing::expectDiagnosticLines;
using testing::expectJSONLines;
using testing::expectOneJSONDocument;
using Kind = ProcessingQueueItemKind;
using State = ImportQueueItemState;

// The cast through unsigned char matters because toupper is undefined for a negative value, and a
// plain char can be negative for a byte outside ASCII. Items in these tests carry their ids in
// upper case, so expected ids are brought to that form before they are compared as text.
std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
// The counterpart for names on disk: a job's staging folder and its inbox file are spelled with
// the id in lower case, whichever case the command was given.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds an item with a fresh upper-case id, so two items don't share one. Only an import gets a
// url. The progress is 1 for a completed item and 0.25 in any other state, even queued or failed,
// so that a retry's reset to 0 shows. The Japanese text in file name and message takes non-ASCII
// characters through the queue file and the printed JSON.
ImportQueueItem makeItem(Kind kind, State state, std::optional<std::string> bookId = std::nullopt) {
    ImportQueueItem item;
    item.id = upperCase(makeUUID());
    item.kind = kind;
    item.filename = "本 " + item.id.substr(0, 4) + ".pdf";
    if (kind == Kind::importPDF) item.url = "/books/" + item.filename;
    item.state = state;
    item.progress = state == State::completed ? 1 : 0.25;
    item.message = "メッセージ";
    item.bookId = std::move(bookId);
    return item;
}

// Expects a usage failure: nothing on standard output, the one message, 64.
void expectQueueUsageError(const AgentCLIResult& result, const std::string& message) {
    // Each check carries the message as its label, because callers run this in loops over many
    // cases and the label tells which case failed.
    EXPECT_EQ(result.exitCode, 64) << message;
    EXPECT_EQ(result.standardOutput, "") << message;
    EXPECT_EQ(result.standardError, "tomelet: " + message + "\n");
}

// A command-line environment whose queue file and staging root lie in its
// home folder, as the variables put them.
class QueueCommandsTest : public ::testing::Test {
protected:
    // Sets the variables before a test body runs, so each command started through cli, and each
    // follower built from it, works on the same two places that queueFile() and stagingRoot()
    // name. GoogleTest makes a new fixture for each test, so the settings don't carry over.
    QueueCommandsTest() {
        cli.setEnvironment("TOMELET_AGENT_IMPORT_QUEUE_PATH", queueFile().string());
        cli.setEnvironment("TOMELET_AGENT_IMPORT_ROOT", stagingRoot().string());
    }
    fs::path queueFile() const { return cli.home() / "shared" / "queue" / "state.json"; }
    fs::path stagingRoot() const { return cli.home() / "shared" / "staging"; }
    // Unlike the two paths above, this one isn't set by a variable and stays in the application
    // support folder.
    fs::path inbox() const { return cli.applicationSupport() / "ImportInbox"; }

    // Writes the queue file the way the window app does.
    void seed(std::int64_t revision, std::vector<ImportQueueItem> items) {
        // A new store is used for each call, so no revision noted by an earlier one plays a part.
        // The caller chooses the revision, and a command's edit is then expected at the next one,
        // for example 41 to 42.
        TomeletImportQueueStore app({.fileURL = queueFile()});
        TomeletImportQueueSnapshot snapshot;
        snapshot.revision = revision;
        snapshot.items = std::move(items);
        // The time lies an hour back, so a test can tell a date written by a later edit from this
        // one.
        snapshot.updatedAt = wholeSecondDate(std::chrono::system_clock::now() - std::chrono::hours(1));
        app.save(snapshot);
    }
    // Loads through a new store each time, so a check sees what is on disk at that moment and not
    // what an earlier store object remembers.
    TomeletImportQueueSnapshot file() const { return TomeletImportQueueStore({.fileURL = queueFile()}).load(); }

    // Puts a file below the staging root and returns its path, ready for --file. The folder is
    // taken as spelled, so a test can pass an upper-case id or one followed by "/sub", and all
    // missing parents are made. The default bytes are just a PDF header line, which is enough for
    // submit-import to accept the file.
    fs::path stage(const std::string& jobFolder, const std::string& name, const std::string& bytes = "%PDF-1.4\n") {
        const fs::path path = stagingRoot() / jobFolder / name;
        fs::create_directories(path.parent_path());
        files::writeFileAtomically(path, bytes);
        return path;
    }

    AgentCLI cli;
};

// Keeps the items' order, so comparing two results checks the sequence of the jobs as well as
// which ones are there.
std::vector<std::string> itemIDs(const std::vector<ImportQueueItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

TEST_F(QueueCommandsTest, PathsArePrintedAndNothingIsCreated) {
    // A second environment is needed here: the fixture's own has the queue and staging variables
    // set, which would hide the default places.
    AgentCLI plain;
    plain.setEnvironment("TOMELET_AGENT_DOCLING_ROOT", (plain.home() / "elsewhere").string());
    auto result = plain.run({"paths"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    auto paths = expectOneJSONDocument(result.standardOutput);
    const fs::path support = plain.applicationSupport();
    const std::map<std::string, fs::path> expected{
        {"activityLog", plain.activityLogPath()},
        {"bookExports", support / "OfflineBooks" / "BookExports"},
        {"doclingDocuments", support / "OfflineBooks" / "DoclingDocument"},  // the moved root doesn't count
        {"figureImages", support / "OfflineBooks" / "FigureImages"},
        {"importInbox", support / "ImportInbox"},
        {"importQueue", support / "ImportQueue" / "state.json"},
        {"importSources", support / "ImportSources"},
        {"sourcePDFs", support / "OfflineBooks" / "SourcePDF"},
    };
    // The key count is asserted before the lookups below, because operator[] on a missing key
    // would add it as null. Eight keys, with each of the eight expected ones matching, leave no
    // room for an unexpected one.
    std::vector<std::string> keys;
    for (auto it = paths.begin(); it != paths.end(); ++it) keys.push_back(it.key());
    ASSERT_EQ(keys.size(), 8u);
    for (const auto& [key, path] : expected) {
        EXPECT_EQ(paths[key], path.string()) << key;
        // Only the run's own activity log entry is written.
        if (key != "activityLog") {
            EXPECT_FALSE(fs::exists(path)) << key;
        }
    }
    // Keys sorted, slashes as they are.
    EXPECT_LT(result.standardOutput.find("\"activityLog\""), result.standardOutput.find("\"bookExports\""));
    // The order has to be checked in the raw text: the parsed document sorts its keys by itself
    // and would look right for any printed order.
    EXPECT_LT(result.standardOutput.find("\"importSources\""), result.standardOutput.find("\"sourcePDFs\""));
    EXPECT_EQ(result.standardOutput.find("\\/"), std::string::npos);
    // The loop above only looked for state.json, so the folder around it is checked on its own.
    EXPECT_FALSE(fs::exists(support / "ImportQueue"));
    EXPECT_FALSE(fs::exists(support / "OfflineBooks" / "DoclingDocument"));

    // The variables move the queue file, the staging root and the log; a
    // staging root is printed in its standard form.
    plain.setEnvironment("TOMELET_AGENT_IMPORT_QUEUE_PATH", (plain.home() / "q" / "state.json").string());
    // A relative root is resolved against the home folder: "stage/.." cancels out and the trailing
    // slash goes, which leaves home/staging. Neither folder exists, so the result can't depend on
    // finding them.
    plain.setEnvironment("TOMELET_AGENT_IMPORT_ROOT", "stage/../staging/");
    plain.setEnvironment("TOMELET_AGENT_LOG_PATH", (plain.home() / "log" / "events.ndjson").string());
    auto moved = expectOneJSONDocument(plain.run({"paths"}).standardOutput);
    EXPECT_EQ(moved["importQueue"], (plain.home() / "q" / "state.json").string());
    EXPECT_EQ(moved["importSources"], (plain.home() / "staging").string());
    EXPECT_EQ(moved["activityLog"], (plain.home() / "log" / "events.ndjson").string());
    // None of the three variables moves the inbox, so it keeps its default place.
    EXPECT_EQ(moved["importInbox"], (support / "ImportInbox").string());
    EXPECT_FALSE(fs::exists(plain.home() / "q"));
    EXPECT_FALSE(fs::exists(plain.home() / "staging"));
}

TEST_F(QueueCommandsTest, SnapshotOfTheQueueWholeOrForOneJob) {
    // No file: the empty state.
    auto empty = cli.run({"queue"});
    // A missing queue file is no error: the command exits with 0 and prints a complete document
    // with revision 0 and the date of year 1. The check after it makes sure that reading didn't
    // create the file.
    ASSERT_EQ(empty.exitCode, 0) << empty.standardError;
    EXPECT_EQ(empty.standardError, "");
    auto snapshot = expectOneJSONDocument(empty.standardOutput);
    EXPECT_EQ(snapshot, nlohmann::json::parse(R"({"schemaVersion":"tomelet.processing-queue.v2","revision":0,
        "isPaused":false,"items":[],"updatedAt":"0001-01-01T00:00:00Z"})"));
    EXPECT_FALSE(fs::exists(queueFile()));

    auto a = makeItem(Kind::importPDF, State::processing);
    auto b = makeItem(Kind::generateBookExports, State::queued, "book-1");
    seed(7, {a, b});
    auto whole = expectOneJSONDocument(cli.run({"queue"}).standardOutput);
    // Compares the printed document with what the store itself reads from the file, so the whole
    // form is covered and not only the fields looked at below.
    EXPECT_EQ(whole, file().toJSON());
    EXPECT_EQ(whole["revision"], 7);
    ASSERT_EQ(whole["items"].size(), 2u);

    // --job in either letter case keeps that job's items and the header.
    auto one = cli.run({"queue", "--job", lowerCase(b.id)});
    ASSERT_EQ(one.exitCode, 0) << one.standardError;
    auto filtered = expectOneJSONDocument(one.standardOutput);
    // The id was asked for in lower case, yet the answer carries the spelling stored in the file.
    // The revision stays that of the whole queue, 7, although one of the two items is left out.
    EXPECT_EQ(filtered, file().filtered(b.id).toJSON());
    ASSERT_EQ(filtered["items"].size(), 1u);
    EXPECT_EQ(filtered["items"][0]["id"], b.id);
    EXPECT_EQ(filtered["revision"], 7);

    // A well-formed id that no item has and a text that is no UUID are told apart by their
    // messages, though both end with 64.
    expectQueueUsageError(cli.run({"queue", "--job", upperCase(makeUUID())}), "Import job was not found");
    expectQueueUsageError(cli.run({"queue", "--job", "not-a-uuid"}), "--job must be a UUID");
    // A file of another schema reads as the empty state and is left alone.
    const std::string foreign = R"({"schemaVersion":"other","revision":9,"isPaused":true,"items":[],
        "updatedAt":"2026-01-01T00:00:00Z"})";
    files::writeFileAtomically(queueFile(), foreign);
    // The foreign file says revision 9 and paused, so a 0 here can only come from the empty state.
    // The byte comparison after it shows that the file wasn't replaced by that state.
    EXPECT_EQ(expectOneJSONDocument(cli.run({"queue"}).standardOutput)["revision"], 0);
    EXPECT_EQ(files::readFile(queueFile()), foreign);
}

TEST_F(QueueCommandsTest, AnItemWithoutAUUIDIsLeftOutAndTheOthersListed) {
    std::vector<ImportQueueItem> items;
    // Four completed items and one queued item give the damaged one neighbours on both sides, so
    // the test sees that reading goes on after it.
    for (int i = 0; i < 4; ++i) items.push_back(makeItem(Kind::importPDF, State::completed, "b" + std::to_string(i)));
    items.push_back(makeItem(Kind::importPDF, State::queued));
    seed(3, items);
    auto text = files::readFile(queueFile());
    // The full id is looked for, which the file name can't match because it holds only the first
    // four characters. Replacing the text in the saved file is how the test gets an item with a
    // malformed id next to well-formed ones.
    const auto at = text.find(items[2].id);
    ASSERT_NE(at, std::string::npos);
    files::writeFileAtomically(queueFile(), text.replace(at, items[2].id.size(), "job-three"));

    auto result = cli.run({"queue"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    auto listed = expectOneJSONDocument(result.standardOutput);
    std::vector<std::string> ids;
    for (const auto& item : listed["items"]) ids.push_back(item["id"]);
    // Only the third item is gone, and the other four keep their order.
    EXPECT_EQ(ids, (std::vector<std::string>{items[0].id, items[1].id, items[3].id, items[4].id}));
    // Reading changes nothing in the file.
    EXPECT_NE(files::readFile(queueFile()).find("job-three"), std::string::npos);
}

TEST_F(QueueCommandsTest, OptionCombinationsAndMalformedIdentifiersAreRefused) {
    // This job could be retried, cleared or pruned, and the completed one could be cleared. Every
    // option would therefore have work to do, and an unchanged file at the end shows that the
    // refusal came before any edit.
    auto failed = makeItem(Kind::importPDF, State::failed);
    seed(3, {failed, makeItem(Kind::importPDF, State::completed)});
    const std::string before = files::readFile(queueFile());
    const std::string id = failed.id;
    // The three rules are tried in the order retry, clear, prune, and each message names only the
    // options not yet dealt with. So --retry with --prune-failed gets the retry message, and
    // --clear-finished with --prune-failed gets the clear message.
    const std::string retry = "--retry cannot be combined with --job, --follow, --clear-finished, or --prune-failed";
    const std::string clear = "--clear-finished cannot be combined with --job, --follow, or --prune-failed";
    const std::string prune = "--prune-failed cannot be combined with --job or --follow";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // When both identifiers are malformed, as with x and y, only --job is reported. A valid id
    // with one more digit and one in braces are refused too, so the whole text has to be a plain
    // UUID.
    const std::vector<Case> cases{
        {{"--retry", id, "--job", id}, retry},
        {{"--retry", id, "--follow"}, retry},
        {{"--retry", id, "--clear-finished"}, retry},
        {{"--retry", id, "--prune-failed"}, retry},
        {{"--clear-finished", "--prune-failed"}, clear},
        {{"--clear-finished", "--job", id}, clear},
        {{"--clear-finished", "--follow"}, clear},
        {{"--prune-failed", "--follow"}, prune},
        {{"--prune-failed", "--job", id}, prune},
        // Malformed identifiers fail before any rule, --job first.
        {{"--retry", "x", "--job", "y"}, "--job must be a UUID"},
        {{"--retry", "x", "--clear-finished"}, "--retry must be a UUID"},
        {{"--retry", id + "0"}, "--retry must be a UUID"},
        {{"--follow", "--job", "{" + id + "}"}, "--job must be a UUID"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"queue"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        expectQueueUsageError(cli.run(arguments), c.message);
    }
    // Compared once after all cases, so a single refused command that wrote to the file would show
    // here.
    EXPECT_EQ(files::readFile(queueFile()), before);
}

TEST_F(QueueCommandsTest, ClearFinishedAndPruneFailedRemoveWhatTheirTableSays) {
    struct Row {
        ImportQueueItem item;
        bool clearRemoves;
        bool pruneRemoves;
    };
    // State, kind and book decide together. Clearing takes completed and needsReview items even
    // with a book, and failed ones unless they are imports that own a book. Pruning takes only
    // failed items without a book. Items still queued, processing or cancelling stay. Of the nine
    // rows clearing removes five and keeps four, while pruning removes two and keeps seven.
    const std::vector<Row> rows{
        {makeItem(Kind::importPDF, State::completed, "b1"), true, false},
        {makeItem(Kind::reprocessBook, State::needsReview, "b2"), true, false},
        {makeItem(Kind::importPDF, State::failed), true, true},
        {makeItem(Kind::regenerateBibliographicMetadata, State::failed), true, true},
        {makeItem(Kind::importPDF, State::failed, "b3"), false, false},
        {makeItem(Kind::generateBookExports, State::failed, "b4"), true, false},
        {makeItem(Kind::importPDF, State::queued), false, false},
        {makeItem(Kind::importPDF, State::processing), false, false},
        {makeItem(Kind::reprocessBook, State::cancelling, "b5"), false, false},
    };
    // Both modes run on the same nine items. Each pass seeds the queue and fills the staging
    // folders again, since the pass before has removed some of both.
    for (const std::string mode : {"--clear-finished", "--prune-failed"}) {
        SCOPED_TRACE(mode);
        std::vector<ImportQueueItem> items;
        std::vector<std::string> removed;
        std::vector<std::string> kept;
        for (const auto& row : rows) {
            items.push_back(row.item);
            // Every job gets a staging folder, also those of other kinds, so the checks below can
            // tell that the folders of removed jobs are deleted and the others left.
            stage(lowerCase(row.item.id), "book.pdf");
            const bool removes = mode == "--clear-finished" ? row.clearRemoves : row.pruneRemoves;
            (removes ? removed : kept).push_back(row.item.id);
        }
        seed(41, items);
        auto result = cli.run({"queue", mode});
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        auto pruned = expectOneJSONDocument(result.standardOutput);
        // The removed ids are expected in the order the items had in the queue, because the lists
        // are built by walking the rows.
        EXPECT_EQ(pruned["removedJobIds"], nlohmann::json(removed));
        EXPECT_EQ(pruned["remainingItems"], kept.size());
        auto after = file();
        // However many items go, the edit counts as one step: 41 becomes 42.
        EXPECT_EQ(after.revision, 42);
        EXPECT_EQ(itemIDs(after.items), kept);
        // seed() dates the file an hour back, so a time within the last five minutes must come
        // from the command. The wide margin leaves room for a slow machine.
        EXPECT_GT(after.updatedAt, wholeSecondDate(std::chrono::system_clock::now() - std::chrono::minutes(5)));
        for (const auto& id : removed) EXPECT_FALSE(fs::exists(stagingRoot() / lowerCase(id))) << id;
        for (const auto& id : kept) EXPECT_TRUE(fs::exists(stagingRoot() / lowerCase(id))) << id;

        // Nothing left to remove: the file stays as it is.
        const std::string bytes = files::readFile(queueFile());
        // The second run finds only kept items. It must not raise the revision or the date, as a
        // follower would then print a line for a change that didn't happen; comparing the bytes
        // covers both.
        auto again = expectOneJSONDocument(cli.run({"queue", mode}).standardOutput);
        EXPECT_EQ(again, nlohmann::json::parse(R"({"removedJobIds":[],"remainingItems":)" +
                                               std::to_string(kept.size()) + "}"));
        EXPECT_EQ(files::readFile(queueFile()), bytes);
    }
    // No queue file at all: nothing removed, nothing written.
    fs::remove(queueFile());
    auto none = expectOneJSONDocument(cli.run({"queue", "--prune-failed"}).standardOutput);
    EXPECT_EQ(none["remainingItems"], 0);
    EXPECT_FALSE(fs::exists(queueFile()));
}

TEST_F(QueueCommandsTest, RetryMovesTheFailedJobToTheEndAsQueued) {
    // The job to retry stands first, so its move to the end can be seen: failed, queued, owning,
    // exports becomes queued, owning, exports, failed.
    auto failed = makeItem(Kind::importPDF, State::failed);
    auto queued = makeItem(Kind::importPDF, State::queued);
    auto owning = makeItem(Kind::importPDF, State::failed, "book-owned");
    auto exports = makeItem(Kind::generateBookExports, State::failed, "book-exports");
    seed(5, {failed, queued, owning, exports});
    stage(lowerCase(failed.id), "book.pdf");

    auto result = cli.run({"queue", "--retry", lowerCase(failed.id)});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    // The id was given in lower case and comes back as stored. The revision is the one the edit
    // wrote, one above the seeded 5.
    EXPECT_EQ(expectOneJSONDocument(result.standardOutput),
              nlohmann::json({{"jobId", failed.id}, {"state", "queued"}, {"revision", 6}}));
    auto after = file();
    EXPECT_EQ(after.revision, 6);
    EXPECT_EQ(itemIDs(after.items), (std::vector<std::string>{queued.id, owning.id, exports.id, failed.id}));
    const auto& retried = after.items.back();
    EXPECT_EQ(retried.state, State::queued);
    EXPECT_EQ(retried.progress, 0);
    // Only a change of message is asked for, and that it isn't empty; the wording itself isn't
    // fixed by this test.
    EXPECT_NE(retried.message, failed.message);
    EXPECT_FALSE(retried.message.empty());
    EXPECT_TRUE(fs::exists(stagingRoot() / lowerCase(failed.id) / "book.pdf"));  // the worker takes it up again

    // A failed job of another kind may carry its book.
    auto other = cli.run({"queue", "--retry", exports.id});
    ASSERT_EQ(other.exitCode, 0) << other.standardError;
    // The second retry builds on the first, so revision 6 becomes 7. This job owns a book, which
    // bars a retry only for an import, as the refusal of the owning job below shows.
    EXPECT_EQ(expectOneJSONDocument(other.standardOutput)["revision"], 7);

    const std::string bytes = files::readFile(queueFile());
    expectQueueUsageError(cli.run({"queue", "--retry", upperCase(makeUUID())}), "Import job was not found");
    expectQueueUsageError(cli.run({"queue", "--retry", queued.id}), "Import job is not failed");
    // This job was failed at the start, but the retry above has made it queued. A second retry is
    // therefore refused and doesn't queue it twice.
    expectQueueUsageError(cli.run({"queue", "--retry", failed.id}), "Import job is not failed");
    expectQueueUsageError(cli.run({"queue", "--retry", owning.id}),
                     "Import job owns incomplete remote data and must be retried from Tomelet");
    // None of the four refusals may touch the file, not even its revision.
    EXPECT_EQ(files::readFile(queueFile()), bytes);
}

TEST_F(QueueCommandsTest, AQueueFileThatCantBeEditedIsAGeneralFailure) {
    // One job to clear and one to prune or retry give each command an edit to make. With nothing
    // to change a command leaves the file alone anyway, and the blocked lock would prove nothing.
    auto finished = makeItem(Kind::importPDF, State::completed);
    auto failed = makeItem(Kind::importPDF, State::failed);
    seed(1, {finished, failed});
    // The lock beside the file can't be taken (a folder stands in its place),
    // so no edit may write.
    fs::remove(queueFile().string() + ".lock");
    fs::create_directory(queueFile().string() + ".lock");
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"queue", "--clear-finished"},
                                                      {"queue", "--prune-failed"},
                                                      {"queue", "--retry", failed.id}}) {
        auto result = cli.run(arguments);
        // The code is 1 and not 64, since the arguments are right and the failure lies in the
        // surroundings. Exactly one line of diagnostics is expected, and no partial answer on
        // standard output.
        EXPECT_EQ(result.exitCode, 1) << arguments[1];
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1);
        expectDiagnosticLines(result.standardError);
    }
    // Loading works although the lock can't be taken, so the file can still be read here, and it
    // holds both items at the seeded revision.
    EXPECT_EQ(file().items.size(), 2u);
    EXPECT_EQ(file().revision, 1);
}

TEST_F(QueueCommandsTest, SubmitImportHandsAStagedPDFToTheApplication) {
    // The id is spelled both ways on purpose: lower case for the staging folder, upper case for
    // --job. The command has to match them in spite of that.
    const std::string job = makeUUID();
    const fs::path staged = stage(lowerCase(job), "本.pdf");

    auto result = cli.run({"submit-import", "--job", upperCase(job), "--file", staged.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(expectOneJSONDocument(result.standardOutput),
              nlohmann::json({{"jobId", upperCase(job)}, {"status", "submitted"}}));
    // The inbox file is named by the job in lower case. One job thus has one file name whatever
    // the spelling of --job, and a later hand-off of the same job lands on the same file.
    const fs::path handoffFile = inbox() / (lowerCase(job) + ".json");
    auto handoff = decodeHandoffFile(files::readFile(handoffFile));
    ASSERT_TRUE(handoff);
    EXPECT_TRUE(sameJobID(handoff->jobId, job));
    // The hand-off holds the path of the staged file, which stays where it is: the command doesn't
    // move or delete it.
    EXPECT_EQ(handoff->fileURL, staged);
    EXPECT_FALSE(fs::exists(queueFile()));  // the application makes the job
    EXPECT_TRUE(fs::exists(staged));

    // A path relative to the working folder, with "." and "..", in upper-case
    // ".PDF": the later hand-off of the same job replaces the first.
    const fs::path second = stage(lowerCase(job), "Second.PDF");
    // Gives "./shared/staging/other/../", then the job's folder and "Second.PDF". The folder
    // "other" doesn't exist, so the ".." has to be resolved in the text of the path. The hand-off
    // must hold the absolute path without these detours, since whoever reads it may have another
    // working folder.
    const std::string relative =
        "./" + fs::relative(stagingRoot(), cli.home()).string() + "/other/../" + lowerCase(job) + "/Second.PDF";
    auto again = cli.run({"submit-import", "--file", relative, "--job", lowerCase(job)});
    ASSERT_EQ(again.exitCode, 0) << again.standardError;
    EXPECT_EQ(expectOneJSONDocument(again.standardOutput)["jobId"], upperCase(job));
    std::vector<fs::path> inboxFiles;
    for (const auto& entry : fs::directory_iterator(inbox())) {
        // Only the .json files count as hand-offs; anything else lying in the inbox isn't part of
        // this check.
        if (entry.path().extension() == ".json") inboxFiles.push_back(entry.path());
    }
    ASSERT_EQ(inboxFiles, std::vector<fs::path>{handoffFile});
    EXPECT_EQ(decodeHandoffFile(files::readFile(handoffFile))->fileURL, second);
}

TEST_F(QueueCommandsTest, SubmitImportRefusesFilesOutsideTheJobsStagingFolder) {
    const std::string job = makeUUID();
    const std::string other = makeUUID();
    stage(lowerCase(job), "keep.pdf");  // the job's folder exists
    fs::create_directories(cli.home() / "links");
    // The link leads to the right folder and keep.pdf is a proper file in it, so that refusal can
    // only come from how the path is spelled.
    fs::create_symlink(stagingRoot() / lowerCase(job), cli.home() / "links" / "job");
    // Apart from the missing file, the linked one and the folder itself, each entry is created
    // while the list is built. The refusals are thus about place, name or content and not about
    // absence. All of them give the same message, so a caller can't tell from it which condition
    // failed.
    const std::vector<fs::path> refused{
        stage(upperCase(job), "book.pdf"),                    // the folder in upper case
        stage(lowerCase(job) + "/sub", "book.pdf"),           // a sub-folder
        stage(lowerCase(job), "fake.pdf", "%PDF"),            // no header
        stage(lowerCase(job), "empty.pdf", ""),               // empty
        stage(lowerCase(job), "book.txt"),                    // not a PDF name
        stage(lowerCase(job), "book.pdf.bak"),                // not a PDF name either
        stage(lowerCase(other), "book.pdf"),                  // another job's folder
        stagingRoot() / lowerCase(job) / "missing.pdf",       // no such file
        cli.home() / "links" / "job" / "keep.pdf",        // through a link: the text differs
        stagingRoot() / lowerCase(job),                       // the folder itself
    };
    for (const auto& file : refused) {
        expectQueueUsageError(cli.run({"submit-import", "--job", job, "--file", file.string()}),
                         "Import file is not in Tomelet's shared staging store");
    }
    // Ten refusals must not even have made the inbox folder, so the file is checked before
    // anything is prepared for the hand-off.
    EXPECT_FALSE(fs::exists(inbox()));

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // --job is looked at before --file: with no arguments only --job is reported, and a malformed
    // id wins over x.pdf, which doesn't exist. An empty --file counts as missing, while an empty
    // --job counts as a malformed id.
    const std::vector<Case> cases{
        {{}, "--job is required"},
        {{"--file", "x.pdf"}, "--job is required"},
        {{"--job", "", "--file", "x.pdf"}, "--job must be a UUID"},  // given, though empty
        {{"--job", "12345", "--file", "x.pdf"}, "--job must be a UUID"},
        {{"--job", job}, "--file is required"},
        {{"--job", job, "--file", ""}, "--file is required"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"submit-import"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        expectQueueUsageError(cli.run(arguments), c.message);
    }

    // An inbox that can't be made is the platform's failure, exit 1.
    fs::create_directories(inbox().parent_path());
    // A plain file takes the inbox's place, so no folder can be made there. keep.pdf is a proper
    // staged file, which lets the command pass its own checks and get as far as the inbox.
    files::writeFileAtomically(inbox(), "not a folder");
    auto blocked = cli.run({"submit-import", "--job", job, "--file", (stagingRoot() / lowerCase(job) / "keep.pdf").string()});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_EQ(blocked.standardOutput, "");
    EXPECT_FALSE(blocked.standardError.empty());
    expectDiagnosticLines(blocked.standardError);
}

// `queue --follow` as a child process, read line by line.
class FollowingQueue {
public:
    // Starts the child with the command line and environment of the given AgentCLI, so it follows
    // the same queue file the test writes. Further arguments, such as --job, go after --follow.
    FollowingQueue(const AgentCLI& cli, const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"queue", "--follow"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        process::Options options;
        options.arguments = cli.commandLine(arguments);
        options.environment = cli.environment();
        options.standardInput = process::Redirect::discard;
        child_ = std::make_unique<process::Subprocess>(std::move(options));
    }
    // Waits up to 30 seconds for one line, which must be a whole JSON document. Without a line it
    // records a failure along with the child's diagnostics and returns null; the lookups that
    // follow then fail their comparisons and the test goes on.
    nlohmann::json next() {
        auto line = child_->readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30));
        if (!line) {
            ADD_FAILURE() << "the follow ended: " << child_->readAll(process::Stream::standardError);
            return nullptr;
        }
        auto document = nlohmann::json::parse(*line);
        // dump() writes without spaces and with sorted keys, so equal text proves that the child
        // prints the same form, whatever the values are.
        EXPECT_EQ(document.dump(), *line);  // compact, keys sorted
        return document;
    }
    process::Subprocess& child() { return *child_; }

private:
    std::unique_ptr<process::Subprocess> child_;
};

// The end of a follow on SIGTERM: nothing more on standard output; stopped
// in its pause it reports the cancellation (1), between pause and poll it
// ends quietly (0).
void expectEndsOnTerminate(process::Subprocess& child) {
    ::kill(child.pid(), SIGTERM);
    // Waiting comes first, so the reads below see all the child wrote up to its end.
    auto status = child.wait();
    // Lines printed earlier but not yet read would turn up here. The caller must therefore have
    // taken every line with next() before it ends a follower.
    EXPECT_EQ(child.readAll(process::Stream::standardOutput), "");
    const std::string diagnostics = child.readAll(process::Stream::standardError);
    // The child has to end by itself with an exit code. If the signal simply killed it, this would
    // fail before any code is looked at.
    ASSERT_TRUE(status.exited());
    if (status.code == 1) {
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
        expectDiagnosticLines(diagnostics);
    } else {
        // The test can't choose the moment at which the signal arrives, so both ends are accepted,
        // each with its own diagnostics.
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(diagnostics, "");
    }
}

TEST_F(QueueCommandsTest, FollowPrintsOnceForEachRevisionItSees) {
    auto watched = makeItem(Kind::importPDF, State::processing);
    auto other = makeItem(Kind::importPDF, State::queued);
    auto broken = makeItem(Kind::importPDF, State::failed);
    seed(1, {watched, other, broken});
    // This test plays the window app: it polls the file before each save,
    // adopts a newer revision, and saves its own state with its own counter.
    TomeletImportQueueStore app({.fileURL = queueFile()});
    // The store is told which revision the app holds, here the seeded 1. appSaves does the same
    // each time it takes over a newer one.
    app.noteAdopted(app.load());
    std::int64_t counter = 1;
    std::vector<ImportQueueItem> items{watched, other, broken};
    // One save of the app. With the counter at 3 and revision 4 in the file, it takes over the
    // file's items, counts on from 4 and saves 5. Without that step it would write its old items
    // as another revision 4, and the follower, which prints by revision, could miss the change
    // while the command-line edit was lost.
    const auto appSaves = [&](double progress) {
        auto polled = app.load();
        if (polled.revision > counter) {
            counter = polled.revision;
            items = polled.items;
            app.noteAdopted(polled);
        }
        // The progress is set after a newer state has been taken over, otherwise the items from
        // the file would replace it.
        for (auto& item : items) {
            if (item.id == watched.id) item.progress = progress;
        }
        TomeletImportQueueSnapshot snapshot;
        snapshot.revision = ++counter;
        snapshot.items = items;
        snapshot.updatedAt = wholeSecondDate(std::chrono::system_clock::now());
        app.save(snapshot);
    };

    FollowingQueue follow(cli, {"--job", lowerCase(watched.id)});
    auto first = follow.next();
    EXPECT_EQ(first, nlohmann::json::parse(file().filtered(watched.id).toJSON().dump()));
    EXPECT_EQ(first["revision"], 1);
    // Three jobs are in the queue, but --job leaves only the watched one in each printed document.
    ASSERT_EQ(first["items"].size(), 1u);
    EXPECT_EQ(first["items"][0]["id"], watched.id);

    appSaves(0.5);
    auto second = follow.next();
    EXPECT_EQ(second["revision"], 2);
    EXPECT_EQ(second["items"][0]["progress"], 0.5);

    // Two writes between two polls (the follower held still meanwhile) give
    // one line, of the later revision: an app save, then a command-line edit
    // of another job, which still prints the watched job again.
    ::kill(follow.child().pid(), SIGSTOP);
    // Writes revision 3, which the stopped follower doesn't see. The retry below makes it 4 before
    // the follower goes on, so the next line must say 4 and still show the progress 0.75 from the
    // save in between.
    appSaves(0.75);
    // The edit goes through a store of its own, so the app's store learns of it only at its next
    // poll, just as with a separate command.
    auto retried = TomeletImportQueueStore({.fileURL = queueFile()}).retryFailedJob(broken.id);
    ASSERT_EQ(retried.snapshot.revision, 4);
    ::kill(follow.child().pid(), SIGCONT);
    auto third = follow.next();
    EXPECT_EQ(third["revision"], 4);
    EXPECT_EQ(third["items"][0]["progress"], 0.75);

    // The app adopts the edit and saves on top of it.
    appSaves(0.9);
    auto fourth = follow.next();
    EXPECT_EQ(fourth["revision"], 5);
    EXPECT_EQ(fourth["items"][0]["progress"], 0.9);
    // The retry has moved the job to the end of the list, so back() is that job. It would be
    // failed again if the app had saved its old items.
    EXPECT_EQ(file().items.back().state, State::queued);  // the edit survived

    // A job that isn't in the queue: reduced snapshots, still polling.
    FollowingQueue unknown(cli, {"--job", upperCase(makeUUID())});
    // An unknown job is a usage error for a plain queue command, but not for a follower, which may
    // be waiting for a job that hasn't been added yet. It prints the queue's revision with an
    // empty list.
    auto nothing = unknown.next();
    EXPECT_EQ(nothing["items"], nlohmann::json::array());
    EXPECT_EQ(nothing["revision"], fourth["revision"]);
    // This save raises the revision to 6. Both followers print a line for it, although the unknown
    // job's list is as empty as before: the revision decides, not the filtered content.
    appSaves(1);
    auto stillNothing = unknown.next();
    EXPECT_EQ(stillNothing["items"], nlohmann::json::array());
    EXPECT_EQ(stillNothing["revision"], file().revision);
    // The first follower has printed this save too. Its line must be read before the end, because
    // expectEndsOnTerminate accepts no output that is left over.
    EXPECT_EQ(follow.next()["items"][0]["progress"], 1);

    expectEndsOnTerminate(follow.child());
    expectEndsOnTerminate(unknown.child());
}

TEST_F(QueueCommandsTest, FollowWithoutAQueueFilePrintsTheEmptyStateOnce) {
    FollowingQueue follow(cli, {});
    auto first = follow.next();
    // The missing file counts as revision 0 and is printed once, so a follower can be started
    // before there is a queue. The next line must be revision 1; a repeated empty state would show
    // up there as another 0.
    EXPECT_EQ(first["revision"], 0);
    EXPECT_EQ(first["updatedAt"], "0001-01-01T00:00:00Z");
    // The first write is seen.
    seed(1, {makeItem(Kind::importPDF, State::queued)});
    EXPECT_EQ(follow.next()["revision"], 1);
    expectEndsOnTerminate(follow.child());
    // The follower was sent to another queue file by its variable, so the default folder must not
    // have been made on the way.
    EXPECT_FALSE(fs::exists(cli.applicationSupport() / "ImportQueue"));
}

// Picks the lines that begin with the prefix and returns what follows it, in order: "added X"
// gives "X" for the prefix "added ". Other lines are skipped.
std::vector<std::string> linesWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

TEST_F(QueueCommandsTest, EditsWhileTheApplicationSavesLoseNothingOnEitherSide) {
    auto running = makeItem(Kind::importPDF, State::processing);
    seed(1, {running});
    // The window app's side: a second process saving the file in a loop
    // through the same store, adding failed and finished jobs as it goes.
    const fs::path stopFile = cli.home() / "stop-the-app";
    process::Options options;
    // The peer gets the queue file, the file whose appearance ends its loop, and the id of the
    // running job, whose progress is compared at the end.
    options.arguments = {testing::binaryPath("tomelet-test-queue-peer").string(), "app-until", queueFile().string(),
                         stopFile.string(), running.id};
    options.standardInput = process::Redirect::discard;
    process::Subprocess app(std::move(options));

    // The retried ids are kept in a vector so that a job retried twice leaves a trace, which a set
    // would swallow. For the cleared ones the set's insert reports a repeat at once.
    std::vector<std::string> retried;
    std::set<std::string> cleared;
    std::int64_t lastSeen = 0;
    std::int64_t lastRetryRevision = 0;
    // Finds the first failed job without a book. One with a book is passed over, as an import
    // owning a book would be refused by --retry.
    const auto firstFailed = [](const TomeletImportQueueSnapshot& snapshot) -> std::optional<std::string> {
        for (const auto& item : snapshot.items) {
            if (item.state == State::failed && !item.bookId) return item.id;
        }
        return std::nullopt;
    };
    // Even runs retry and odd runs clear, a hundred of each. Clearing also removes failed jobs
    // without a book, so an even run may find none left and has to wait for the app to add one.
    for (int run = 0; run < 200; ++run) {
        // Every other run retries, so it waits for the app to have added a
        // failed job: on a loaded machine the app's saves (each one synced to
        // disk) can fall far behind the command line's runs.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        TomeletImportQueueSnapshot before;
        std::optional<std::string> failed;
        for (;;) {
            before = file();
            // An app save built on an old state would write a lower revision than one already
            // seen, and this check in each poll would catch it.
            EXPECT_GE(before.revision, lastSeen) << "the revision went back";
            lastSeen = before.revision;
            failed = firstFailed(before);
            // An odd run needs no failed job and leaves after one look. An even run leaves only
            // with one found, so the value used for --retry below is set.
            if (run % 2 == 1 || failed) break;
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the app added no failed job for a minute";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (run % 2 == 0) {
            auto result = cli.run({"queue", "--retry", *failed});
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            auto record = expectOneJSONDocument(result.standardOutput);
            EXPECT_EQ(record["jobId"], upperCase(*failed));
            const auto revision = record["revision"].get<std::int64_t>();
            // Greater is all that can be asked, not exactly one more: the app may save between the
            // look at the file and the command. Seen at 10, the retry can come back as 11 or as
            // 14.
            EXPECT_GT(revision, before.revision);
            EXPECT_GT(revision, lastRetryRevision);
            lastRetryRevision = revision;
            retried.push_back(upperCase(*failed));
        } else {
            auto result = cli.run({"queue", "--clear-finished"});
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            const auto pruned = expectOneJSONDocument(result.standardOutput);
            for (const auto& id : pruned["removedJobIds"]) {
                // An id reported a second time would mean that an app save had brought a cleared
                // job back into the file.
                EXPECT_TRUE(cleared.insert(id.get<std::string>()).second) << "cleared twice: " << id;
            }
        }
    }
    files::writeFileAtomically(stopFile, "");
    // Collects the peer's output and waits for its end. From here on nobody writes the queue file,
    // so the state read below is the last one.
    auto appOutput = app.communicate();
    ASSERT_TRUE(appOutput.status.success()) << appOutput.standardError;

    const auto added = linesWith(appOutput.standardOutput, "added ");
    const auto progress = linesWith(appOutput.standardOutput, "progress ");
    // The peer is expected to report one progress value, to be compared with the running job in
    // the file.
    ASSERT_EQ(progress.size(), 1u);
    // Both sides had work: the app added jobs, the command line retried and cleared them.
    EXPECT_GE(retried.size(), 5u);
    EXPECT_GE(cleared.size(), 5u);
    // A lost retry would put the job back to failed, to be retried again.
    EXPECT_EQ(std::set<std::string>(retried.begin(), retried.end()).size(), retried.size());

    auto final = file();
    EXPECT_GE(final.revision, lastSeen);
    std::map<std::string, ImportQueueItem> byID;
    // emplace keeps the first item of an id, so the size check below fails if a job stands in the
    // queue twice.
    for (const auto& item : final.items) byID.emplace(upperCase(item.id), item);
    EXPECT_EQ(byID.size(), final.items.size());
    // Asserted and not just expected, since at() throws for a missing id and would hide the real
    // finding. The lookups of the retried jobs do the same.
    ASSERT_TRUE(byID.contains(running.id));
    EXPECT_EQ(byID.at(running.id).progress, parseDecimalNumber(progress[0]));  // the app's last change
    for (const auto& id : retried) {
        ASSERT_TRUE(byID.contains(id)) << id;  // queued jobs are never cleared
        // State and progress are both checked, so a later app save that restored the old failed
        // item would be noticed even if the job itself is still there.
        EXPECT_EQ(byID.at(id).state, State::queued) << id;
        EXPECT_EQ(byID.at(id).progress, 0) << id;
    }
    for (const auto& id : cleared) EXPECT_FALSE(byID.contains(id)) << id;
    // Every job the app reports as added must be in the file or among the cleared ones. A job in
    // neither place was lost when one side overwrote the other.
    for (const auto& id : added) EXPECT_TRUE(byID.contains(upperCase(id)) || cleared.contains(upperCase(id))) << id;
}

} // namespace
} // namespace tomelet
