/*
 * Pins what the command line shows its callers: the JSON keys and values of its result records,
 * the moment that a --since duration stands for, and the message and exit code of the errors
 * listed. The records are built as values, turned into JSON by toJSON and in places printed and
 * decoded again. The last test sets the interface to Japanese and expects the failure texts in
 * English.
 */
#include "agent/cli/agent_cli.h"
#include "agent/cli/output.h"
#include "agent/cli/records.h"
#include "model/json_writer.h"
#include "model/tomelet_agent_error.h"
#include "model/json_codec.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

namespace tomelet::TomeletAgentCLI {
namespace {

std::vector<std::string> keysOf(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The keys in the order the printer writes them.
std::vector<std::string> printedKeys(const nlohmann::json& object) {
    // The text is parsed into an ordered object, which keeps the keys as they stand in it. A plain
    // nlohmann::json would sort them again and hide the printer's order.
    auto parsed = nlohmann::ordered_json::parse(json::write(object, {.pretty = true, .escapeSlashes = false}));
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(AgentRecords, OptionalFieldsAreLeftOutNeverNull) {
    LibraryRow row{.id = "b", .title = "T", .pageCount = 3, .status = "ready"};
    EXPECT_EQ(printedKeys(row.toJSON()),
              (std::vector<std::string>{"availabilityStatus", "capabilities", "doclingCached", "id", "isLocal",
                                        "pageCount", "recoveryActions", "status", "title"}));
    // A row that says nothing of its availability counts as remote-only.
    EXPECT_EQ(row.toJSON()["availabilityStatus"], "remote-only");
    row.documentSha256 = "ab";
    // The hash joins the nine keys above as soon as it is set.
    EXPECT_EQ(keysOf(row.toJSON()).size(), 10u);

    DoctorResult doctor{.executable = "/usr/bin/tomelet", .authenticationMode = "disabled"};
    EXPECT_EQ(printedKeys(doctor.toJSON()),
              (std::vector<std::string>{"authenticationMode", "executable", "localBooks", "remoteReachable"}));
    doctor.bundleIdentifier = "app.tomelet";
    doctor.codexExecutable = "/x/codex";
    doctor.codexVersion = "0.46.0";
    EXPECT_EQ(printedKeys(doctor.toJSON()),
              (std::vector<std::string>{"authenticationMode", "bundleIdentifier", "codexExecutable", "codexVersion",
                                        "executable", "localBooks", "remoteReachable"}));

    BookRegenerationSummary empty;
    // Zero counts and empty lists are written too; leaving out applies to absent optionals, not to
    // empty values.
    EXPECT_EQ(empty.toJSON(), nlohmann::json::parse(R"({"books":[],"completed":0,"failed":0,"needsReview":0,
        "pagesAssembledByCodex":0,"pagesFailedPageLayout":0,"remainingBookIds":[],"stopped":false,"total":0})"));
}

TEST(AgentRecords, JobIdentifiersPrintInUpperCase) {
    // The id is given in lower case and changes in toJSON, so callers see one spelling.
    RetriedQueueItem retried{.jobId = "0f8fad5b-d9cb-469f-a165-70867728950e", .state = "queued", .revision = 4};
    EXPECT_EQ(retried.toJSON()["jobId"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    ImportSubmission submission{.jobId = "0f8fad5b-d9cb-469f-a165-70867728950e", .status = "queued"};
    EXPECT_EQ(printedKeys(submission.toJSON()), (std::vector<std::string>{"jobId", "status"}));
    EXPECT_EQ(submission.toJSON()["jobId"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(AgentRecords, RegenerationResultReadsBackFromItsJournalLine) {
    BookRegenerationResult result{.bookId = "b/1", .title = "T", .status = "completed",
                                  .doclingDocumentSaved = true, .issues = {"x"}, .seconds = 1.5};
    result.pageLayout = DoclingPageLayoutSummary{3, 1, 0, 2};
    result.command = "relayout --dry-run";
    // 1,800,000,000 seconds after the epoch is 2027-01-15 08:00:00 UTC, a whole second, so the
    // text form loses nothing on the way back.
    result.finishedAt = SystemTime(std::chrono::seconds(1'800'000'000));
    // The journal holds one record to a line, so it is written without pretty printing.
    const std::string line = json::write(result.toJSON(), {.pretty = false, .escapeSlashes = false});
    EXPECT_NE(line.find("\"bookId\":\"b/1\""), std::string::npos);  // slashes unescaped
    EXPECT_NE(line.find("\"finishedAt\":\"2027-01-15T08:00:00Z\""), std::string::npos);
    auto back = json::decode<BookRegenerationResult>(std::string_view(line));
    EXPECT_EQ(back.toJSON(), result.toJSON());

    // A failed book without page layout, command or finish time.
    BookRegenerationResult failed{.bookId = "c", .title = "U", .status = "failed"};
    // Absent optionals must survive the trip as absent, with no made-up zero summary or date.
    auto failedBack = json::decode<BookRegenerationResult>(std::string_view(json::write(failed.toJSON())));
    EXPECT_FALSE(failedBack.pageLayout);
    EXPECT_FALSE(failedBack.finishedAt);
    EXPECT_FALSE(failed.toJSON().contains("pageLayout"));
    // A line that lost a required key is unreadable.
    auto broken = failed.toJSON();
    broken.erase("seconds");
    EXPECT_THROW(json::decode<BookRegenerationResult>(broken), json::DecodingError);
}

TEST(AgentSince, DurationsAndTheirFailures) {
    const SystemTime now = SystemTime(std::chrono::seconds(1'800'000'000));
    // Goes through parseInvocation as a real command line does, with a fixed `now` so that results
    // are exact.
    const auto since = [&](const std::string& value) {
        return parseSinceDuration(parseInvocation({"logs", "--since", value}), now);
    };
    EXPECT_EQ(parseSinceDuration(parseInvocation({"logs"}), now), std::nullopt);
    EXPECT_EQ(since("1.5h"), now - std::chrono::seconds(5400));
    EXPECT_EQ(since("30s"), now - std::chrono::seconds(30));
    EXPECT_EQ(since("1d"), now - std::chrono::hours(24));
    EXPECT_EQ(since("0m"), now);
    // An exponent is part of the number: 1e1 is 10, and 10 minutes are 600 seconds.
    EXPECT_EQ(since("1e1m"), now - std::chrono::seconds(600));
    // Reaching before the clock's earliest point: no lower bound at all.
    EXPECT_EQ(since("1e12d"), std::nullopt);
    // Units are lower case and follow a plain non-negative number at once. 1e999h differs from the
    // 1e12d above: it doesn't fit a double at all, so it counts as malformed and not as a very
    // early time.
    for (const std::string bad : {"15", "2H", "-5m", "m", "", "infh", "1e999h", "nanm", " 5m", "5 m", "5mm", "1,5h"}) {
        try {
            since(bad);
            // Notes the accepted value and lets the loop go on to the rest of the list.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const TomeletAgentError& e) {
            EXPECT_EQ(e.description(), "--since must use a duration such as 15m, 2h, or 1d") << bad;
        }
    }
}

TEST(AgentError, MessagesAndExitCodes) {
    struct Case {
        TomeletAgentError error;
        std::string message;
        bool usage;
    };
    const std::vector<Case> cases{
        {TomeletAgentError::invalidArguments("m"), "m", true},
        {TomeletAgentError::invalidDocument("d"), "Invalid DoclingDocument: d", false},
        {TomeletAgentError::invalidPageRange("0"), "Invalid page range: 0", true},
        {TomeletAgentError::bookNotFound("x"), "Book not found: x", true},
        {TomeletAgentError::ambiguousBook("physics", {"Physics I [a]", "Physics II [b]"}),
         "Book selector is ambiguous (physics): Physics I [a], Physics II [b]", true},
        {TomeletAgentError::figureNotFound("f"), "Figure not found: f", true},
        {TomeletAgentError::localArtifactMissing("Source PDF"),
         "Source PDF is not cached. Download the book in Tomelet first.", false},
        {TomeletAgentError::polishedExportMissing("HTML"),
         "The polished HTML export is missing or outdated. Markdown remains available through the canonical "
         "DoclingDocument; generate HTML from 文書構成 > Export when HTML is required.",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.message);
        // 64 is the conventional status for wrong usage (EX_USAGE); the cases not marked as usage
        // errors give 1.
        EXPECT_EQ(exitCode(c.error), c.usage ? 64 : 1) << c.message;
    }
    // Cancellation isn't a TomeletAgentError and gets the general failure status.
    EXPECT_EQ(exitCode(CancellationError()), 1);
}

} // namespace
} // namespace tomelet::TomeletAgentCLI

namespace tomelet::TomeletAgentCLI {
namespace {

// The command line's failure texts are English whatever the interface
// language: the platform's errors by their codes, a document that doesn't
// decode by its sentence with its place kept.
TEST(EnglishFailureTextTest, EveryKindReadsInEnglishUnderAJapaneseInterface) {
    // The Japanese tables are put in force first, so a failure text drawn from the interface
    // language would differ from the English expected below.
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::japanese);
    // clone() puts errors of different types behind one base pointer, so the function has to tell
    // the kinds apart at run time. An empty path is shown as <root>.
    const std::vector<std::pair<std::shared_ptr<const Error>, std::string>> cases{
        {json::DecodingError(json::DecodingError::Kind::dataCorrupted, "texts[3]", "expected string").clone(),
         "The data could not be read because it is not in the right format. (texts[3]: expected string)"},
        {json::DecodingError(json::DecodingError::Kind::keyNotFound, "", "missing \"pages\"").clone(),
         "The data could not be read because a required key is missing. (<root>: missing \"pages\")"},
        {URLError(URLErrorCode::cannotConnectToHost).clone(), "Could not connect to the server."},
        {CancellationError().clone(), "The operation was cancelled."},
    };
    for (const auto& [error, english] : cases) EXPECT_EQ(englishFailureText(*error), english) << error->description();
}

} // namespace
} // namespace tomelet::TomeletAgentCLI
