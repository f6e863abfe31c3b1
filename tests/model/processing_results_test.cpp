/*
 * Checks how processing issues are read out of a book's metadata, how these result structs
 * round-trip through JSON, what two import errors carry, and how work folders are deleted. The
 * issue tests share a chain: issueValue builds a valid entry, changed spoils one key of it,
 * bookWithIssues stores the result in a Book, and ids reduces the parsed issues to something
 * comparable. The remaining tests build their own input and depend on no order between them. The
 * folder test works on the real file system inside a temporary root.
 */
#include "model/processing_results.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

namespace tomelet {
namespace {

// Fills in all eight keys with acceptable types, so a test that alters one key knows that this key
// alone decides the outcome.
JSONValue issueValue(const std::string& id) {
    return JSONValue(JSONValue::Object{{"id", id},
                                       {"stage", "page-processing"},
                                       {"stageLabel", "OCR・ページ保存"},
                                       {"target", "3 / 10 ページ"},
                                       {"message", "失敗しました"},
                                       {"canRetry", true},
                                       {"canExclude", false},
                                       {"occurredAt", "2026-01-01T00:00:00Z"}});
}

// Works on a copy of the object, so the value passed in stays as it was. An empty replacement
// erases the key, while JSONValue::null() keeps the key with a null in it; the rows below use
// both. The value must be an object, because the result of object() is dereferenced unchecked.
JSONValue changed(JSONValue value, const std::string& key, std::optional<JSONValue> replacement) {
    auto object = *value.object();
    if (replacement) {
        object[key] = *replacement;
    } else {
        object.erase(key);
    }
    return JSONValue(object);
}

// Stores the entry as given, without wrapping it in an array, so that callers can also pass shapes
// that are not a list.
Book bookWithIssues(JSONValue entry) {
    Book book;
    book.metadata["processingIssues"] = std::move(entry);
    return book;
}

std::vector<std::string> ids(const std::vector<ProcessingIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.id);
    return out;
}

TEST(ProcessingIssuesTest, BadEntriesAreDroppedOneByOne) {
    using V = std::vector<std::string>;
    struct Row {
        const char* what;
        JSONValue second;
        V expected;
    };
    const Row rows[] = {
        {"second lacks occurredAt", changed(issueValue("2"), "occurredAt", std::nullopt), V{"1", "3"}},
        {"canRetry is the number 1", changed(issueValue("2"), "canRetry", JSONValue(1)), V{"1", "3"}},
        {"null message", changed(issueValue("2"), "message", JSONValue::null()), V{"1", "3"}},
        {"not an object", JSONValue("text"), V{"1", "3"}},
        {"extra key severity", changed(issueValue("2"), "severity", JSONValue("high")), V{"1", "2", "3"}},
    };
    for (const auto& row : rows) {
        // The varied entry sits between two good ones. Getting 1 and 3 back therefore shows that
        // reading goes on after a bad entry and keeps the order.
        auto book = bookWithIssues(JSONValue(JSONValue::Array{issueValue("1"), row.second, issueValue("3")}));
        EXPECT_EQ(ids(processingIssues(book)), row.expected) << row.what;
    }
}

TEST(ProcessingIssuesTest, NoArrayMeansNoIssues) {
    EXPECT_TRUE(processingIssues(Book{}).empty());
    // A lone object is not taken as a list of one, even though the same object is accepted inside
    // an array two lines further down. Text that merely looks like an array is not parsed either.
    EXPECT_TRUE(processingIssues(bookWithIssues(issueValue("1"))).empty());
    EXPECT_TRUE(processingIssues(bookWithIssues(JSONValue("[]"))).empty());
    auto issues = processingIssues(bookWithIssues(JSONValue(JSONValue::Array{issueValue("1")})));
    // Has to be an ASSERT, since the next lines index into the list.
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].stageLabel, "OCR・ページ保存");
    EXPECT_TRUE(issues[0].canRetry);
}

TEST(ProcessingIssueTest, EqualityAndJSONCoverEveryField) {
    auto a = json::decode<ProcessingIssue>(issueValue("1").toJSON());
    auto b = a;
    b.occurredAt = "2026-01-01T00:00:01Z";
    EXPECT_NE(a, b);
    // Three insertions leave two elements only if equal issues also hash alike and the one-second
    // difference in occurredAt counts.
    EXPECT_EQ(std::unordered_set<ProcessingIssue>({a, b, a}).size(), 2u);
    EXPECT_EQ(a.toJSON().size(), 8u);
    EXPECT_EQ(json::decode<ProcessingIssue>(a.toJSON()), a);
}

TEST(DoclingPageLayoutSummaryTest, AllCountsRequired) {
    auto j = json::Json::parse(
        R"({"pagesAssembledByCodex": 10, "pagesFailed": 1, "pagesSkipped": 2, "pagesReusedFromCache": 3})");
    auto summary = json::decode<DoclingPageLayoutSummary>(j);
    EXPECT_EQ(summary.pagesReusedFromCache, 3);
    EXPECT_EQ(summary.toJSON(), j);
    for (const char* key : {"pagesAssembledByCodex", "pagesFailed", "pagesSkipped", "pagesReusedFromCache"}) {
        // Starts from the full object on each pass, so exactly one key is missing at a time.
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(json::decode<DoclingPageLayoutSummary>(missing), json::DecodingError) << key;
    }
    // Only copies lost keys above, so j is still complete and the fraction alone causes the
    // refusal.
    j["pagesFailed"] = 1.5;
    EXPECT_THROW(json::decode<DoclingPageLayoutSummary>(j), json::DecodingError);
}

TEST(ImportCancellationCleanupErrorTest, FixedDescriptionWithoutDetail) {
    ImportCancellationCleanupError error("b-1", "permission denied");
    EXPECT_EQ(error.description(), "中止した書籍データを削除できませんでした。もう一度お試しください。");
    EXPECT_EQ(error.domain(), "Tomelet.ImportCancellationCleanupError");
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.detail(), "permission denied");
}

TEST(ImportFailureReportErrorTest, KeepsTheBookAndTheReportingErrorWhoseKindSurvivesRethrow) {
    // Kept in a shared pointer so that the end of the test can compare pointers, which proves the
    // same object is handed on and not an equal one.
    auto reporting = std::make_shared<URLError>(URLErrorCode::timedOut);
    ImportFailureReportError error("b-7", reporting);
    EXPECT_EQ(error.bookId(), "b-7");
    EXPECT_EQ(error.description(), reporting->description());
    EXPECT_EQ(error.domain(), "Tomelet.ImportFailureReportError");
    ASSERT_TRUE(error.underlying());
    EXPECT_EQ(error.underlying()->domain(), URLError::kDomain);

    std::shared_ptr<const Error> copy = error.clone();
    try {
        // The clone is held as a plain Error, so the catch below matches only if rethrow throws
        // the derived type.
        copy->rethrow();
        FAIL() << "rethrow returned";
    } catch (const ImportFailureReportError& caught) {
        EXPECT_EQ(caught.bookId(), "b-7");
        EXPECT_EQ(caught.underlying(), reporting);
    }
}

TEST(LocalDoclingBundleTest, RemovingWorkFoldersSkipsMissingOnes) {
    testing::TemporaryDirectory root;
    // Never created and listed first, so the removal of the second folder shows that a missing one
    // does not end the loop.
    auto gone = root.path() / "gone";
    auto present = root.path() / "present";
    std::filesystem::create_directories(present / "inner");
    files::writeFileAtomically(present / "inner" / "document.json", "{}");
    LocalDoclingBundle bundle;
    bundle.temporaryDirectories = {gone, present};
    bundle.removeTemporaryDirectories();
    EXPECT_FALSE(std::filesystem::exists(present));
    bundle.removeTemporaryDirectories(); // nothing left: still returns normally

    LocalDoclingConversion conversion{root.path() / "c" / "base.json", root.path() / "c" / "meta.json", root.path() / "c"};
    // Only the folder is made. Neither JSON path named in the conversion exists, and removal must
    // work without them.
    std::filesystem::create_directories(conversion.temporaryDirectory);
    conversion.removeTemporaryDirectory();
    EXPECT_FALSE(std::filesystem::exists(conversion.temporaryDirectory));
    conversion.removeTemporaryDirectory();
}

} // namespace
} // namespace tomelet
