/*
 * Covers the records for page layout work: lines with segments, the input for a page, the layout
 * answer, stored records, failures, page logs and the validation error. Most tests build a value,
 * compare its written JSON and decode it again, with extra care for fields that are deliberately
 * absent from the JSON. Such fields read back as defaults, so a round trip through JSON does not
 * always return an equal value. The input tests also check the reference lists derived from lines
 * and elements, where order and repeats matter.
 */
#include "model/json_writer.h"
#include "model/page_layout_records.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// Slashes are left unescaped, so references such as #/texts/1 can stand in the expected text as
// they are.
std::string written(const json::Json& value) { return json::write(value, {.escapeSlashes = false}); }

TEST(PageLayoutRecordsTest, UnwrittenFieldsReadBackAsTheirDefaults) {
    DoclingPageLayoutLine line{"L2", " 本文 ", {0.1, 0.2, 0.3, 0.04}, "margin", "vertical", false,
                               std::vector<DoclingPageLayoutLineSegment>{{"L2.0", "本", {0.1, 0.2, 0.1, 0.04}, 0, 1},
                                                                         {"L2.1", "文", {0.2, 0.2, 0.1, 0.04}, 1, 2}}};
    // Keys are written in alphabetical order. The required flag and each segment's start and end
    // have no key here, though the line sets them.
    EXPECT_EQ(written(line.toJSON()),
              R"({"id":"L2","rect":{"height":0.04,"width":0.3,"x":0.1,"y":0.2},"role":"margin","segments":[{"id":"L2.0","rect":{"height":0.04,"width":0.1,"x":0.1,"y":0.2},"text":"本"},{"id":"L2.1","rect":{"height":0.04,"width":0.1,"x":0.2,"y":0.2},"text":"文"}],"text":" 本文 ","writing_mode":"vertical"})");
    auto back = json::decode<DoclingPageLayoutLine>(line.toJSON());
    // The flag was false before writing and comes back as its default, true; the second segment's
    // start goes from 1 to 0 the same way. That is why the two lines differ below.
    EXPECT_TRUE(back.isRequired);
    EXPECT_EQ((*back.segments)[1].start, 0);
    EXPECT_NE(back, line);
    // Putting the unwritten values back makes the lines equal, which shows that nothing else was
    // lost. The first segment needs only its end, since its start was 0 already.
    back.isRequired = false;
    (*back.segments)[0].end = 1;
    (*back.segments)[1] = (*line.segments)[1];
    EXPECT_EQ(back, line);

    DoclingPageLayoutLine plain{"L0", "a", {}, "body", "horizontal", true, std::nullopt};
    EXPECT_FALSE(plain.toJSON().contains("segments"));
    // Empty optional fields of an element leave out their keys as well.
    DoclingPageLayoutElement text{"#/texts/1", "text", "body", std::nullopt, "a", {}, {}, {}, {}};
    EXPECT_EQ(written(text.toJSON()), R"({"content_layer":"body","label":"text","ref":"#/texts/1","text":"a"})");
}

TEST(PageLayoutRecordsTest, InputReferenceLists) {
    DoclingPageLayoutInput input;
    input.page = 2;
    input.lines = {{"L0", "a", {}, "body", "horizontal", true, std::nullopt},
                   {"L3", "bc", {}, "body", "horizontal", true,
                    std::vector<DoclingPageLayoutLineSegment>{{"L3.0", "b", {}, 0, 1}, {"L3.1", "c", {}, 1, 2}}}};
    for (const char* ref : {"#/tables/0", "#/texts/4", "#/pictures/1", "#/tables/0"}) {
        input.doclingElements.push_back({ref, "x", "body", std::nullopt, {}, {}, {}, {}, {}});
    }
    input.previousPage = DoclingPageLayoutPreviousPage{1, std::nullopt, {}};
    // A line's own id comes first, then the ids of its segments, before the next line would
    // follow.
    EXPECT_EQ(input.lineReferenceIds(), (std::vector<std::string>{"L0", "L3", "L3.0", "L3.1"}));
    EXPECT_EQ(input.segmentLineIds(), (std::map<std::string, std::string>{{"L3.0", "L3"}, {"L3.1", "L3"}}));
    // This list keeps the element order and the repeated table, while uniqueElementRefs below
    // keeps only the first place of each reference.
    EXPECT_EQ(input.tableAndPictureRefs(), (std::vector<std::string>{"#/tables/0", "#/pictures/1", "#/tables/0"}));
    EXPECT_EQ(input.uniqueElementRefs(), (std::vector<std::string>{"#/tables/0", "#/texts/4", "#/pictures/1"}));
    auto json = input.toJSON();
    // The unset optional of the previous page gets no key, but its empty list of lines is still
    // written.
    EXPECT_EQ(json["previous_page"], json::parse(R"({"last_lines":[],"page":1})"));
    input.previousPage.reset();
    EXPECT_FALSE(input.toJSON().contains("previous_page"));
}

TEST(PageLayoutRecordsTest, AnswersAndRecords) {
    // discard_docling_refs is required even when there is nothing to discard.
    EXPECT_THROW(json::decode<DoclingPageLayout>(std::string_view(R"({"page":1,"blocks":[]})")), json::DecodingError);
    // JSON names use underscores where the fields use camel case, as with col_span and colSpan.
    // The unknown key extra is ignored.
    auto layout = json::decode<DoclingPageLayout>(std::string_view(
        R"({"page":1,"blocks":[{"id":"b","label":"table","cells":[{"row":0,"col":1,"row_span":1,"col_span":2,"lines":["L1"],"column_header":true,"row_header":false}],"drop_rows":[2]}],"discard_docling_refs":[],"extra":1})"));
    EXPECT_EQ((*layout.blocks[0].cells)[0].colSpan, 2);
    EXPECT_EQ(layout.blocks[0].dropRows, std::vector<std::int64_t>{2});

    DoclingPageLayoutRecord record{3, layout.blocks, {}, "m", "p", "high", std::nullopt};
    EXPECT_FALSE(record.toJSON().contains("segments"));
    // The map key is the segment's id; the value names the line it belongs to and its start and
    // end, here 0 and 2.
    record.segments = std::map<std::string, DoclingPageLayoutSegment>{{"L1.0", {"L1", 0, 2}}};
    EXPECT_EQ(json::decode<DoclingPageLayoutRecord>(record.toJSON()), record);
    DoclingPageLayoutFailure failure{4, "r", "m", "p", "e"};
    EXPECT_EQ(written(failure.toJSON()), R"({"model":"m","page":4,"provider":"p","reason":"r","reasoning_effort":"e"})");
    EXPECT_TRUE(DoclingPageLayoutRun::empty().layouts.empty());
    EXPECT_FALSE(DoclingPageLayoutRun::empty().settings);

}

TEST(PageLayoutRecordsTest, LinesDifferingOnlyInTheUnwrittenRequiredFlagDiffer) {
    DoclingPageLayoutLine required{"L0", "a", {}, "body", "horizontal", true, std::nullopt};
    auto optional = required;
    optional.isRequired = false;
    EXPECT_NE(required, optional);
    // Equal JSON therefore does not mean equal lines. Code that must notice a change of the flag
    // has to compare the values themselves.
    EXPECT_EQ(required.toJSON(), optional.toJSON());
}

TEST(PageLayoutRecordsTest, PageLogForm) {
    // The usage numbers are given as input, cached input, output, reasoning output and total. The
    // total 13 is 10 + 3.
    DoclingPageLayoutPageLog log{7, "codex", 1.25, 2, true, 1, std::nullopt, {{10, 2, 3, 1, 13}}};
    EXPECT_EQ(written(log.toJSON()),
              R"({"codex_calls":2,"page":7,"retried":true,"seconds":1.25,"status":"codex","token_usage":[{"cached_input_tokens":2,"input_tokens":10,"output_tokens":3,"reasoning_output_tokens":1,"total_tokens":13}],"transient_retries":1})");
    EXPECT_EQ(json::decode<DoclingPageLayoutPageLog>(log.toJSON()), log);

    DoclingPageLayoutPageLog failed{8, "failed", 0.5, 2, true, 0, "validation: x", {}};
    auto json = failed.toJSON();
    EXPECT_EQ(json["failure_reason"], "validation: x");
    // A log without any usage writes an empty array, and reading insists on the key, as the erase
    // below shows.
    EXPECT_EQ(json["token_usage"], json::Json::array());
    EXPECT_EQ(json::decode<DoclingPageLayoutPageLog>(json), failed);
    json.erase("token_usage");
    EXPECT_THROW(json::decode<DoclingPageLayoutPageLog>(json), json::DecodingError);
    EXPECT_TRUE(DoclingPageLayoutRun::empty().pageLogs.empty());
}

TEST(PageLayoutRecordsTest, ValidationErrorDescribesTheFirstEightReasons) {
    std::vector<std::string> reasons;
    for (int i = 1; i <= 12; ++i) reasons.push_back("r" + std::to_string(i));
    DoclingPageLayoutValidationError error(reasons);
    // The error keeps all twelve reasons; the limit of eight applies to the description, which
    // joins them with a slash and adds no mark for those left out.
    EXPECT_EQ(error.reasons(), reasons);
    EXPECT_EQ(error.description(), "Codexによるページの組み立てを検証できませんでした: r1 / r2 / r3 / r4 / r5 / r6 / r7 / r8");
    EXPECT_EQ(DoclingPageLayoutValidationError({"only"}).description(),
              "Codexによるページの組み立てを検証できませんでした: only");
}

} // namespace
} // namespace tomelet
