/*
 * Checks the JSON form of a partial metadata update, in which a field that is absent is left out
 * and a field that is present is written, even when its value is false or empty.
 */
#include "model/book_metadata_update.h"

#include "model/json_writer.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(BookMetadataUpdateTest, WritesOnlyPresentFieldsAndFalseIsAValue) {
    struct Row {
        const char* what;
        BookMetadataUpdate update;
        const char* expected;
    };
    BookMetadataUpdate unverify;
    unverify.manuallyVerified = false;
    unverify.editSource = "human";
    // An empty list and an empty text are values, so both keys must be written; leaving them out
    // would turn a request to clear a field into no change.
    BookMetadataUpdate cleared;
    cleared.subjects = std::vector<std::string>{};
    cleared.publisher = "";
    BookMetadataUpdate layout;
    layout.bindingDirection = BookBindingDirection::right;
    layout.editSource = "ocr-inference";
    const Row rows[] = {
        {"empty", BookMetadataUpdate{}, "{}"},
        {"false kept", unverify, R"({"editSource":"human","manuallyVerified":false})"},
        {"empty list and text", cleared, R"({"publisher":"","subjects":[]})"},
        {"layout without a mode", layout, R"({"bindingDirection":"right","editSource":"ocr-inference"})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(json::write(row.update.toJSON()), row.expected) << row.what;
        // Reading back must keep the difference between absent and empty.
        EXPECT_EQ(json::decode<BookMetadataUpdate>(row.update.toJSON()), row.update) << row.what;
    }
}

// Null leaves the field absent and an unknown key is ignored, but a wrongly capitalised mode or
// the number 0 for a boolean is an error.
TEST(BookMetadataUpdateTest, NullReadsAsAbsentAndBadEnumsFail) {
    auto update = json::decode<BookMetadataUpdate>(std::string_view(R"({"title": null, "isbn": "978", "extra": 1})"));
    EXPECT_FALSE(update.title);
    EXPECT_EQ(update.isbn, "978");
    EXPECT_THROW(json::decode<BookMetadataUpdate>(std::string_view(R"({"primaryWritingMode": "Vertical"})")),
                 json::DecodingError);
    EXPECT_THROW(json::decode<BookMetadataUpdate>(std::string_view(R"({"manuallyVerified": 0})")), json::DecodingError);
}

} // namespace
} // namespace tomelet
