/*
 * Checks how a stored enrichment document is read back from JSON text, both as structure plus OCR
 * pages and as structure alone. The helpers build a valid document, and the tests dump it to text,
 * in places after breaking one part, before handing it to the decoders. Refusals come in two kinds
 * that must stay distinct: TomeletError for a document of the wrong shape, and the JSON layer's
 * DecodingError for text or members that cannot be read.
 */
#include "model/stored_enrichment_decoding.h"

#include "model/tomelet_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace tomelet {
namespace {

json::Json structure() {
    return json::parse(R"({"schemaVersion":"tomelet.structure.v1","title":"本","language":"ja","pageCount":8,
        "sections":[{"id":"s1","level":1,"title":"第1章","startPage":3,"endPage":8,"confidence":0.9,"evidence":"目次"}],
        "notes":[],"provider":"ollama:qwen"})");
}

json::Json ocrPage(int number) {
    return {{"pageNumber", number}, {"width", 100}, {"height", 140}, {"text", "本文"},
            {"lines", json::Json::array()}, {"chunks", json::Json::array()}};
}

json::Json enrichment() {
    return {{"schema_version", "tomelet.docling-enrichment.v2"},
            {"structure", structure()},
            {"apple_ocr_pages", json::Json::array({ocrPage(1), ocrPage(2)})},
            {"figures", json::Json::array()}};
}

TEST(StoredEnrichmentDecodingTest, ReadsTheStructureAndThePagesAsStored) {
    auto [decoded, pages] = decodeStoredStructureAndOCRPages(enrichment().dump());
    EXPECT_EQ(decoded, json::decode<BookStructureDocument>(structure()));
    // Stops the test on a wrong count, since pages[1] below would otherwise read past the end.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].pageNumber, 2);
    EXPECT_EQ(decodeStoredBookStructure(enrichment().dump()), decoded);
}

enum class Failure { invalidDocument, decoding };

// Tells the two refusals apart by exception type. A TomeletError of another case gives false, and
// an exception of neither type passes through to the test framework.
bool failsWith(Failure expected, const std::function<void()>& call) {
    try {
        call();
    } catch (const TomeletError& e) {
        return expected == Failure::invalidDocument &&
               e.errorCase() == TomeletError::Case::invalidDoclingDocument;
    } catch (const json::DecodingError&) {
        return expected == Failure::decoding;
    }
    // The call returned normally, which matches neither kind of failure.
    return false;
}

TEST(StoredEnrichmentDecodingTest, ShapesThatDoNotHoldAStoredStructure) {
    struct Case {
        const char* what;
        std::function<std::string()> document;
        Failure both;      // decodeStoredStructureAndOCRPages
        std::optional<Failure> structureAlone; // decodeStoredBookStructure; none = reads
    };
    auto changed = [](std::function<void(json::Json&)> change) {
        // Captured by value because the case runs the change later, when the parameter no longer
        // exists. Each run starts from a fresh enrichment(), so no case sees another's damage.
        return [change] {
            auto j = enrichment();
            change(j);
            return j.dump();
        };
    };
    // A top-level part that is absent or of the wrong JSON type is invalidDocument; one of the
    // right type that lacks a member inside is a decoding failure. Damage to the OCR pages alone
    // leaves the structure readable.
    const Case cases[] = {
        {"not JSON", [] { return std::string("{\"structure\":"); }, Failure::decoding, Failure::decoding},
        {"an array", [] { return std::string("[1]"); }, Failure::invalidDocument, Failure::invalidDocument},
        {"no structure", changed([](json::Json& j) { j.erase("structure"); }), Failure::invalidDocument,
         Failure::invalidDocument},
        {"structure as text", changed([](json::Json& j) { j["structure"] = "本"; }), Failure::invalidDocument,
         Failure::invalidDocument},
        {"structure without sections", changed([](json::Json& j) { j["structure"].erase("sections"); }),
         Failure::decoding, Failure::decoding},
        {"no OCR pages", changed([](json::Json& j) { j.erase("apple_ocr_pages"); }), Failure::invalidDocument,
         std::nullopt},
        {"empty OCR pages", changed([](json::Json& j) { j["apple_ocr_pages"] = json::Json::array(); }),
         Failure::invalidDocument, std::nullopt},
        {"OCR pages as object", changed([](json::Json& j) { j["apple_ocr_pages"] = json::Json::object(); }),
         Failure::invalidDocument, std::nullopt},
        {"OCR page without text", changed([](json::Json& j) { j["apple_ocr_pages"][1].erase("text"); }),
         Failure::decoding, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto bytes = c.document();
        EXPECT_TRUE(failsWith(c.both, [&] { decodeStoredStructureAndOCRPages(bytes); })) << c.what;
        if (c.structureAlone) {
            EXPECT_TRUE(failsWith(*c.structureAlone, [&] { decodeStoredBookStructure(bytes); })) << c.what;
        } else {
            EXPECT_EQ(decodeStoredBookStructure(bytes).title, "本") << c.what;
        }
    }
}

TEST(StoredEnrichmentDecodingTest, DeeplyNestedInputIsRefusedNotOverflowed) {
    // A parser that recursed once per bracket could exhaust the stack here, so a DecodingError
    // must come back instead of a crash.
    std::string deep(100000, '[');
    EXPECT_TRUE(failsWith(Failure::decoding, [&] { decodeStoredBookStructure(deep); }));
}

} // namespace
} // namespace tomelet
