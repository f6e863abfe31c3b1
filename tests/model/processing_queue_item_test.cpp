/*
 * Tests the jobs of the processing queue: their JSON form, the checks made when reading them, and
 * the small rules for retrying and choosing the next job. The JSON tests start from a minimal
 * valid job or a fully filled one and compare the result after writing and reading. The rule tests
 * build jobs in memory from a kind, a state and an optional book id. The last test fixes the exact
 * notification names.
 */
#include "model/processing_queue_item.h"

#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <functional>

namespace tomelet {
namespace {

// Contains the required keys only, so a test can break one of them and know what caused the
// failure.
json::Json minimalItem() {
    return json::Json::parse(R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "kind": "importPDF",
        "filename": "book.pdf", "state": "queued", "progress": 0, "message": "待機中"})");
}

TEST(ImportQueueItemTest, AbsentOptionalsWriteNoKeysAndRoundTrip) {
    auto item = json::decode<ImportQueueItem>(minimalItem());
    EXPECT_FALSE(item.url);
    EXPECT_FALSE(item.bookId);
    EXPECT_FALSE(item.exportFormats);
    auto written = item.toJSON();
    for (const char* key : {"url", "bookId", "exportFormats"}) EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_EQ(json::decode<ImportQueueItem>(written), item);
    // Goes through written text as well, since the line above passes the JSON value on without
    // serialising it.
    EXPECT_EQ(json::decode<ImportQueueItem>(std::string_view(json::write(written))), item);
}

TEST(ImportQueueItemTest, FullItemRoundTripsWithFileURLAndUpperCaseID) {
    ImportQueueItem item;
    item.id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    item.kind = ProcessingQueueItemKind::generateBookExports;
    // The field holds a plain path; the file URL exists only in the JSON.
    item.url = "/home/reader/本 棚/book #1.pdf";
    item.filename = "book #1.pdf";
    item.state = ImportQueueItemState::needsReview;
    item.progress = 0.25;
    item.message = "確認が必要";
    item.bookId = "b-1";
    item.exportFormats = std::vector{BookExportFormat::html, BookExportFormat::markdown};
    auto written = item.toJSON();
    // Slashes stay, and the rest is percent-encoded by UTF-8 byte: 本 becomes %E6%9C%AC, a space
    // %20 and the number sign %23. Left as it is, the number sign would begin a URL fragment and
    // cut the path short. Reading decodes it back to the same path.
    EXPECT_EQ(written["url"], "file:///home/reader/%E6%9C%AC%20%E6%A3%9A/book%20%231.pdf");
    EXPECT_EQ(written["exportFormats"], json::Json::parse(R"(["html", "markdown"])"));
    EXPECT_EQ(json::decode<ImportQueueItem>(written), item);

    // A lower-case UUID names the same job.
    written["id"] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // Reading turns the id into upper case, so ids can be compared as plain strings.
    EXPECT_EQ(json::decode<ImportQueueItem>(written).id, item.id);
}

TEST(ImportQueueItemTest, InvalidItemsFailToDecode) {
    struct Row {
        const char* what;
        // Makes a single change to a valid job.
        std::function<void(json::Json&)> change;
    };
    const Row rows[] = {
        {"state paused", [](json::Json& j) { j["state"] = "paused"; }},
        {"kind import", [](json::Json& j) { j["kind"] = "import"; }},
        {"kind in other case", [](json::Json& j) { j["kind"] = "ImportPDF"; }},
        {"no message", [](json::Json& j) { j.erase("message"); }},
        {"no progress", [](json::Json& j) { j.erase("progress"); }},
        {"null filename", [](json::Json& j) { j["filename"] = nullptr; }},
        {"id not a UUID", [](json::Json& j) { j["id"] = "job-1"; }},
        {"url not a file URL", [](json::Json& j) { j["url"] = "https://example.com/a.pdf"; }},
        {"url with a broken escape", [](json::Json& j) { j["url"] = "file:///a%2"; }},
        {"export format Markdown", [](json::Json& j) { j["exportFormats"] = {"Markdown"}; }},
    };
    for (const auto& row : rows) {
        // Each row starts from a new copy, so changes do not add up.
        auto j = minimalItem();
        row.change(j);
        EXPECT_THROW(json::decode<ImportQueueItem>(j), json::DecodingError) << row.what;
    }
}

ImportQueueItem item(ProcessingQueueItemKind kind, ImportQueueItemState state, std::optional<std::string> bookId = {}) {
    ImportQueueItem v;
    // The last digit is the state's number, which gives jobs in different states different ids and
    // two jobs in the same state equal ones.
    v.id = "00000000-0000-4000-8000-00000000000" + std::to_string(static_cast<int>(state));
    v.kind = kind;
    v.state = state;
    v.bookId = std::move(bookId);
    return v;
}

TEST(ImportQueueItemTest, FailedImportWithBook) {
    using K = ProcessingQueueItemKind;
    using S = ImportQueueItemState;
    // The kind, the state and a book id must all fit; each of the three lines below breaks one of
    // these conditions.
    EXPECT_TRUE(item(K::importPDF, S::failed, "b").isFailedImportWithBook());
    EXPECT_FALSE(item(K::reprocessBook, S::failed, "b").isFailedImportWithBook());
    EXPECT_FALSE(item(K::importPDF, S::failed).isFailedImportWithBook());
    EXPECT_FALSE(item(K::importPDF, S::needsReview, "b").isFailedImportWithBook());
}

TEST(ImportQueueItemTest, MarkWaitingForRetryKeepsTheJobsOtherFields) {
    auto v = item(ProcessingQueueItemKind::generateBookExports, ImportQueueItemState::failed, "b-9");
    v.progress = 0.5;
    v.message = "失敗";
    v.exportFormats = std::vector{BookExportFormat::markdown};
    // Kept for comparison, because markWaitingForRetry changes the job in place.
    auto before = v;
    v.markWaitingForRetry();
    EXPECT_EQ(v.state, ImportQueueItemState::queued);
    // Progress goes back to zero from 0.5, since the job will start again, and the failure message
    // is replaced as well.
    EXPECT_EQ(v.progress, 0);
    // The waiting message depends on the kind: an export job names the generation of export data,
    // while the import below gets the short text.
    EXPECT_EQ(v.message, "書き出しデータ生成の再試行待ち");
    EXPECT_EQ(v.bookId, before.bookId);
    EXPECT_EQ(v.exportFormats, before.exportFormats);
    EXPECT_EQ(v.id, before.id);

    auto import = item(ProcessingQueueItemKind::importPDF, ImportQueueItemState::failed);
    import.markWaitingForRetry();
    EXPECT_EQ(import.message, "再試行待ち");
}

TEST(ImportQueueItemTest, FirstQueuedIDSkipsOtherStates) {
    auto running = item(ProcessingQueueItemKind::importPDF, ImportQueueItemState::processing);
    auto waiting = item(ProcessingQueueItemKind::importPDF, ImportQueueItemState::queued);
    // The queued job stands second, so it is picked by its state and not by its place in the list.
    EXPECT_EQ(firstQueuedID({running, waiting}), waiting.id);
    // Without a queued job, and for an empty list, the answer is nullopt and not an empty id.
    EXPECT_EQ(firstQueuedID({running}), std::nullopt);
    EXPECT_EQ(firstQueuedID({}), std::nullopt);
}

TEST(ImportQueueItemTest, NotificationNames) {
    // The names are compared as full literals because they do not share one pattern: after
    // app.tomelet one goes on with a dot, the other with a hyphen.
    EXPECT_EQ(kBibliographicMetadataDidChangeNotification, "app.tomelet.bibliographic-metadata-did-change");
    EXPECT_EQ(kBookExportsDidChangeNotification, "app.tomelet-book-exports-did-change");
}

} // namespace
} // namespace tomelet
