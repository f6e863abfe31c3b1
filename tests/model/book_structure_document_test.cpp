/*
 * Checks reading, writing, equality and hashing of a book's structure document with its list of
 * sections. Each test starts from one valid document and changes a copy, so a failure points to
 * that change.
 */
#include "model/book_structure_document.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tomelet {
namespace {

json::Json section(const std::string& id) {
    return {{"id", id}, {"level", 1}, {"title", "第" + id + "章"}, {"startPage", 5}, {"endPage", 9},
            {"confidence", 0.9}, {"evidence", "目次の項目"}};
}

// Holds the required keys and none of the optional ones, so the written form can be compared with
// it directly.
json::Json document() {
    return {{"schemaVersion", "tomelet.structure.v1"}, {"title", "本"}, {"language", "ja"}, {"pageCount", 120},
            {"sections", json::Json::array({section("1"), section("2")})}, {"notes", json::Json::array()}};
}

TEST(BookStructureDocumentTest, OptionalFieldsAbsentAreNotWritten) {
    auto decoded = json::decode<BookStructureDocument>(document());
    EXPECT_FALSE(decoded.printedPageOffset || decoded.provider || decoded.model || decoded.reasoningEffort);
    EXPECT_EQ(decoded.toJSON(), document());

    auto empty = document();
    empty["sections"] = json::Json::array();
    EXPECT_EQ(json::decode<BookStructureDocument>(empty).toJSON(), empty);

    auto nested = document();
    // A null parent reads the same as a missing one.
    nested["sections"][1]["parentId"] = nullptr;
    // The offset may be negative, and its sign must survive.
    nested["printedPageOffset"] = -4;
    auto withNull = json::decode<BookStructureDocument>(nested);
    EXPECT_FALSE(withNull.sections[1].parentId);
    EXPECT_EQ(withNull.printedPageOffset, -4);
}

// Each row spoils one key, and a fault inside a single section must reject the whole document.
TEST(BookStructureDocumentTest, MissingRequiredKeysFailTheWholeDocument) {
    struct Row {
        const char* what;
        std::function<void(json::Json&)> change;
    };
    const Row rows[] = {
        {"no notes", [](json::Json& j) { j.erase("notes"); }},
        {"null sections", [](json::Json& j) { j["sections"] = nullptr; }},
        {"section without evidence", [](json::Json& j) { j["sections"][1].erase("evidence"); }},
        {"fractional level", [](json::Json& j) { j["sections"][0]["level"] = 1.5; }},
        {"pageCount as text", [](json::Json& j) { j["pageCount"] = "120"; }},
    };
    for (const auto& row : rows) {
        auto j = document();
        row.change(j);
        EXPECT_THROW(json::decode<BookStructureDocument>(j), json::DecodingError) << row.what;
    }
}

TEST(BookStructureDocumentTest, SectionOrderMatters) {
    auto a = json::decode<BookStructureDocument>(document());
    auto b = a;
    // Both documents hold the same sections and differ in their order alone.
    std::swap(b.sections[0], b.sections[1]);
    EXPECT_NE(a, b);
    // Three values go in, but "a" is there twice, so two remain. This needs equal documents to
    // have equal hashes.
    EXPECT_EQ(std::unordered_set<BookStructureDocument>({a, b, a}).size(), 2u);
}

} // namespace
} // namespace tomelet
