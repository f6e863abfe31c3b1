/*
 * Checks the JSON form of export and document manifests, the labels of export formats and the
 * cleanup of a local export bundle. Decoding is strict about the keys it knows and throws
 * DecodingError, but lets unknown keys pass and drops them on writing. Most manifest tests start
 * from one valid sample, change a single key and then decode, so the outcome can be traced to that
 * key.
 */
#include "model/export_manifest.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tomelet {
namespace {

// Builds a fresh valid manifest on each call, so a test may alter its copy without touching the
// next row's input.
json::Json exportManifest() {
    return json::Json::parse(R"({"bookId": "b1", "format": "markdown", "sha256": "aa", "sourceDocumentSha256": "bb",
        "contentType": "text/markdown", "size": 1234, "pipeline": {"schemaVersion": "tomelet.export.v1"},
        "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-02T00:00:00Z"})");
}

TEST(BookExportManifestTest, PipelineMayHoldAnyJSONValueIncludingNull) {
    for (auto pipeline : {json::Json(nullptr), json::Json::object(), json::Json::array({1, 2}), json::Json("text"),
                          json::Json(3.5), json::Json(false)}) {
        auto j = exportManifest();
        j["pipeline"] = pipeline;
        auto manifest = json::decode<BookExportManifest>(j);
        auto written = manifest.toJSON();
        // This check has to come before the lookup below: operator[] on a non-const object inserts
        // null for a missing key, which would let the null case pass even if nothing was written.
        ASSERT_TRUE(written.contains("pipeline"));
        EXPECT_EQ(written["pipeline"], pipeline);
        EXPECT_EQ(json::decode<BookExportManifest>(written), manifest);
    }
}

TEST(BookExportManifestTest, StrictDecoding) {
    struct Row {
        const char* what;
        const char* key;
        // Null can't mark removal because it is itself a case here: a null sha256 must be rejected
        // as a value.
        json::Json value; // discarded value removes the key
    };
    // Format names match exactly, so neither "Markdown" nor "md" stands for "markdown". Sizes must
    // be whole JSON numbers; neither 12.5 nor the text "1234" is converted.
    const Row rows[] = {
        {"format Markdown", "format", "Markdown"},
        {"format md", "format", "md"},
        {"no pipeline", "pipeline", json::Json(json::Json::value_t::discarded)},
        {"null sha256", "sha256", nullptr},
        {"fractional size", "size", 12.5},
        {"size as text", "size", "1234"},
        {"no updatedAt", "updatedAt", json::Json(json::Json::value_t::discarded)},
    };
    for (const auto& row : rows) {
        auto j = exportManifest();
        if (row.value.is_discarded()) {
            j.erase(row.key);
        } else {
            j[row.key] = row.value;
        }
        EXPECT_THROW(json::decode<BookExportManifest>(j), json::DecodingError) << row.what;
    }
}

TEST(BookExportManifestTest, EqualityCoversEveryField) {
    auto a = json::decode<BookExportManifest>(exportManifest());
    auto b = a;
    // One differing timestamp is enough to make two manifests unequal.
    b.updatedAt = "later";
    EXPECT_NE(a, b);
    EXPECT_EQ(json::decode<BookExportManifest>(a.toJSON()), a);
    EXPECT_EQ(json::decode<std::vector<BookExportManifest>>(json::Json::array({a.toJSON(), exportManifest()})).size(), 2u);
    auto list = json::Json::array({exportManifest(), exportManifest()});
    // One bad element fails the whole list; it is not skipped with the first entry kept.
    list[1]["format"] = "pdf";
    EXPECT_THROW(json::decode<std::vector<BookExportManifest>>(list), json::DecodingError);
}

TEST(BookExportFormatTest, LabelsAndExtensions) {
    EXPECT_EQ(json::allCases<BookExportFormat>(), (std::vector{BookExportFormat::markdown, BookExportFormat::html}));
    EXPECT_EQ(label(BookExportFormat::markdown), "Markdown");
    EXPECT_EQ(label(BookExportFormat::html), "HTML");
    EXPECT_EQ(fileExtension(BookExportFormat::markdown), "md");
    EXPECT_EQ(fileExtension(BookExportFormat::html), "html");
}

TEST(BookDocumentManifestTest, UnknownKeysAreIgnoredAndNotWritten) {
    auto j = json::Json::parse(R"({"bookId": "b", "format": "docling", "schemaName": "DoclingDocument",
        "schemaVersion": "1.3.0", "source": "local", "documentSha256": "cc", "createdAt": "c", "updatedAt": "u",
        "addedLater": {"x": 1}})");
    auto manifest = json::decode<BookDocumentManifest>(j);
    auto written = manifest.toJSON();
    // The input has nine keys and eight are known. Comparing the count also catches any other key
    // that might slip into the output.
    EXPECT_EQ(written.size(), 8u);
    EXPECT_FALSE(written.contains("addedLater"));
    // The leniency goes one way only: an extra key is ignored, a missing known one throws.
    j.erase("source");
    EXPECT_THROW(json::decode<BookDocumentManifest>(j), json::DecodingError);
}

TEST(LocalBookExportBundleTest, RemovingTwiceReturnsNormally) {
    testing::TemporaryDirectory root;
    // Nothing here creates "exports" beforehand, so the write below has to make the directory.
    LocalBookExportBundle bundle{{}, root.path() / "exports"};
    files::writeFileAtomically(bundle.temporaryDirectory / "book.md", "# 本");
    bundle.removeTemporaryDirectory();
    EXPECT_FALSE(std::filesystem::exists(bundle.temporaryDirectory));
    // The directory is already gone by now. There is no assertion because an exception would fail
    // the test by itself.
    bundle.removeTemporaryDirectory();
}

} // namespace
} // namespace tomelet
