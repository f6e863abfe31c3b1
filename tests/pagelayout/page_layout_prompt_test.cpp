/*
 * Pins down what a model is asked about a page and how its answer is read. The prompt texts are
 * compared with golden files, the version with a hash of the instructions and rules, and the
 * output schema with the ids of one sample page; the parser is tried on good and bad answers. The
 * sample is page 12 with the lines L0, L2 and L3, of which L2 is split in two, a text element and
 * a table. Changing the instructions or rules means renewing both the golden files and the version
 * literal.
 */
#include "pagelayout/page_layout_prompt.h"

#include "model/json_writer.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace tomelet::pagelayout {
namespace {

std::string fixture(const std::string& name) { return files::readFile(testing::testDataPath("pagelayout/" + name)); }

// Decodes a new copy at each call, so a test may alter its input without affecting the others. The
// view points into a temporary string that lives only to the end of this statement, so decoding
// has to finish within it.
DoclingPageLayoutInput fixtureInput() { return json::decode<DoclingPageLayoutInput>(std::string_view(fixture("page-input.json"))); }

// Compact text for comparing schema parts. Slashes stay unescaped so that refs appear as
// "#/tables/0" and not "#\/tables\/0".
std::string written(const JSONValue& value) { return json::write(value.toJSON(), {.escapeSlashes = false}); }

TEST(PageLayoutPromptTest, TextsMatchTheGoldenFiles) {
    EXPECT_EQ(developerInstructions(), fixture("developer-instructions.golden.txt"));
    const auto input = fixtureInput();
    const auto first = pagePrompt("川のある風景", input, "page-00012.jpg");
    EXPECT_EQ(first, fixture("first-prompt.golden.txt"));
    // The input goes in compact with sorted keys and unescaped slashes.
    EXPECT_NE(first.find("\n入力JSON:\n{\"docling_elements\":[{\"content_layer\":\"body\""), std::string::npos);
    // The input JSON is the last thing in a first prompt, with nothing after its closing braces.
    EXPECT_TRUE(first.ends_with(R"("page":11}})"));
    EXPECT_NE(first.find(R"("ref":"#/tables/0")"), std::string::npos);
    EXPECT_LT(first.find("\"docling_elements\""), first.find("\"lines\""));
    EXPECT_LT(first.find("\"lines\""), first.find("\"page\":12"));

    const auto retry = pagePrompt("川のある風景", input, "page-00012.jpg",
                                  std::vector<std::string>{"blocksが空です", "L0 がどのブロックにも入っていません"});
    EXPECT_EQ(retry, fixture("retry-prompt.golden.txt"));
    // A retry only appends to the first prompt; the reasons come after the unchanged text.
    EXPECT_TRUE(retry.starts_with(first));
}

TEST(PageLayoutPromptTest, RetryQuotesAtMostFortyReasons) {
    std::vector<std::string> reasons;
    // Ten more than the limit, so the cut after the fortieth can be seen.
    for (int i = 1; i <= 50; ++i) reasons.push_back("理由" + std::to_string(i));
    const auto prompt = pagePrompt("本", fixtureInput(), "page-00012.jpg", reasons);
    // Drops everything before the reason list, so the searches below can't match text in the rules
    // or the input.
    const auto tail = prompt.substr(prompt.find("すべて直したJSONを返してください。\n"));
    // The line break after the 1 matters: without it, 理由10 to 理由19 would match as well.
    EXPECT_NE(tail.find("\n- 理由1\n"), std::string::npos);
    EXPECT_TRUE(tail.ends_with("\n- 理由40"));
    EXPECT_EQ(tail.find("理由41"), std::string::npos);
    // An empty list still asks again, with no reason lines.
    EXPECT_TRUE(pagePrompt("本", fixtureInput(), "p.jpg", std::vector<std::string>{})
                    .ends_with("すべて直したJSONを返してください。\n"));
}

TEST(PageLayoutPromptTest, AnInputThatCannotBeWrittenFailsTheEncoding) {
    auto input = fixtureInput();
    // JSON has no form for NaN, so the writer has to refuse it; the error must reach the caller
    // instead of a prompt with a broken number.
    input.lines[0].rect.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(pagePrompt("本", input, "p.jpg"), json::EncodingError);
}

TEST(PageLayoutPromptTest, VersionHashesTheInstructionsAndRules) {
    const auto& version = promptVersion();
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(^tomelet\.page-layout\.v1\+[0-9a-f]{12}$)"))) << version;
    // Worked out apart from the code from the golden texts.
    EXPECT_EQ(version, "tomelet.page-layout.v1+f58712312b0c");
    // The version depends on these two texts alone; the page's input and the title have no part in
    // it.
    EXPECT_EQ(promptVersionOf(developerInstructions(), pagePromptRules()), version);

    std::string rules(pagePromptRules());
    // Swaps a single ASCII byte, so the text stays valid UTF-8 and keeps its length. Even so small
    // a change must give another version.
    rules[rules.find("b1、b2")] = 'c';
    EXPECT_NE(promptVersionOf(developerInstructions(), rules), version);
    EXPECT_NE(promptVersionOf(std::string(developerInstructions()) + " ", pagePromptRules()), version);

    // Concurrent first uses agree.
    WorkerPool pool(4);
    std::vector<std::future<std::string>> versions;
    for (int i = 0; i < 8; ++i) versions.push_back(pool.submit([] { return promptVersion(); }));
    for (auto& v : versions) EXPECT_EQ(v.get(), version);
    // Compares addresses, not text: later calls must return a reference to the same string, which
    // therefore stays valid.
    EXPECT_EQ(&promptVersion(), &version);
}

TEST(PageLayoutPromptTest, SchemaIsBuiltFromThePagesOwnIds) {
    const auto input = fixtureInput();
    const auto schema = outputSchema(input);
    const auto* properties = schema.member("properties");
    ASSERT_TRUE(properties);
    // An enum of one value ties the answer to this page; any other page number breaks the schema.
    EXPECT_EQ(written(*properties->member("page")), R"({"enum":[12],"type":"integer"})");
    EXPECT_EQ(written(*properties->member("discard_docling_refs")),
              R"({"items":{"enum":["#/texts/40","#/tables/0"],"type":"string"},"type":"array"})");
    EXPECT_EQ(written(*schema.member("required")), R"(["page","blocks","discard_docling_refs"])");
    EXPECT_EQ(*schema.member("additionalProperties")->boolean(), false);

    const auto* block = properties->member("blocks")->member("items");
    EXPECT_EQ(*properties->member("blocks")->member("minItems")->number(), 1);
    EXPECT_EQ(written(*block->member("required")),
              R"(["id","label","lines","level","continues_from_previous_page","caption_of","docling_ref","cells","drop_rows"])");
    const auto* blockProperties = block->member("properties");
    // A split line is offered whole and in parts, as L2 beside L2.0 and L2.1. There is no L1,
    // because ids may have gaps and only those present in the input are listed. Table cells use
    // the same list.
    const std::string lineList = R"({"items":{"enum":["L0","L2","L2.0","L2.1","L3"],"type":"string"},"type":"array"})";
    EXPECT_EQ(written(*blockProperties->member("lines")), lineList);
    EXPECT_EQ(written(*blockProperties->member("id")), R"({"maxLength":16,"minLength":1,"type":"string"})");
    EXPECT_EQ(written(*blockProperties->member("label")),
              R"({"enum":["title","section_header","text","list_item","caption","footnote","formula","code","page_header","page_footer","table","picture"],"type":"string"})");
    EXPECT_EQ(written(*blockProperties->member("level")), R"({"maximum":100,"minimum":1,"type":["integer","null"]})");
    // Only the table can be taken by a block; the text element appears just among the refs to
    // discard. Null has to stand in the enum as well as in the type, since a value must satisfy
    // both keywords.
    EXPECT_EQ(written(*blockProperties->member("docling_ref")), R"({"enum":["#/tables/0",null],"type":["string","null"]})");
    EXPECT_EQ(written(*blockProperties->member("drop_rows")),
              R"({"items":{"minimum":0,"type":"integer"},"type":["array","null"]})");
    const auto* cell = blockProperties->member("cells")->member("items");
    EXPECT_EQ(written(*cell->member("required")),
              R"(["row","col","row_span","col_span","lines","column_header","row_header"])");
    EXPECT_EQ(written(*cell->member("properties")->member("lines")), lineList);
    EXPECT_EQ(written(*cell->member("properties")->member("row_span")), R"({"minimum":1,"type":"integer"})");
    EXPECT_EQ(*cell->member("additionalProperties")->boolean(), false);

    // Without a table or picture no ref can be taken; without any element
    // nothing can be discarded.
    auto textOnly = input;
    // The last element is the table, so the text element remains and there is still something to
    // discard.
    textOnly.doclingElements.pop_back();
    EXPECT_EQ(written(*outputSchema(textOnly).member("properties")->member("blocks")->member("items")->member("properties")->member("docling_ref")),
              R"({"type":"null"})");
    textOnly.doclingElements.clear();
    // With no refs to list, the enum is left out and maxItems 0 allows only the empty array.
    EXPECT_EQ(written(*outputSchema(textOnly).member("properties")->member("discard_docling_refs")),
              R"({"items":{"type":"string"},"maxItems":0,"type":"array"})");
}

TEST(PageLayoutPromptTest, AnswersAreReadWithoutTheirFences) {
    const std::string json = R"({"page":3,"blocks":[{"id":"b1","label":"text","lines":["L0"],"level":null}],"discard_docling_refs":[]})";
    // Fences may touch the JSON without a line break, may lack the language name, and may have
    // white space around them.
    for (const std::string& text : {json, "```json\n" + json + "\n```", "  \n```json" + json + "```\n\t", "```" + json + "```"}) {
        auto layout = parsePageLayout(text);
        EXPECT_EQ(layout.page, 3) << text;
        ASSERT_EQ(layout.blocks.size(), 1u);
        EXPECT_FALSE(layout.blocks[0].level);
    }
    // Text outside the fence, a missing key, a page given as a string, empty content, a byte that
    // isn't UTF-8, and nesting 100,000 levels deep, which must end in the same error and not in an
    // exhausted stack.
    const std::vector<std::string> unreadable{
        "Here it is:\n```json\n" + json + "\n```",
        json + "\nDone.",
        R"({"page":3,"blocks":[]})",
        R"({"page":"3","blocks":[],"discard_docling_refs":[]})",
        "",
        "```json```",
        std::string("{\"page\":3,\"blocks\":[],\"discard_docling_refs\":[\"\xff\"]}"),
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const auto& text : unreadable) {
        try {
            parsePageLayout(text);
            // Shortened because the nested case alone would print 200,000 brackets.
            ADD_FAILURE() << text.substr(0, 80);
        } catch (const DoclingPageLayoutValidationError& e) {
            EXPECT_EQ(e.reasons(), std::vector<std::string>{"出力がJSON Schemaに一致するJSONではありません"});
        }
    }
}

} // namespace
} // namespace tomelet::pagelayout
