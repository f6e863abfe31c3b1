// The development model's page-layout rule, reached as the application
// reaches it: the page prompt and schema sent through the selected Ollama
// provider, the answer read and checked by the application's own code.
#include "pagelayout/docling_page_layout_validation.h"
#include "pagelayout/page_layout_completion.h"
#include "pagelayout/page_layout_prompt.h"
#include "platform/core/files.h"

#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <string>
#include <vector>

namespace tomelet::pagelayout {
namespace {

class DevModelPageLayoutTest : public testing::DevModelTest {};

DoclingPageLayoutLine line(const std::string& id, const std::string& role, NormalizedRect rect) {
    DoclingPageLayoutLine l;
    l.id = id;
    l.text = "行" + id;
    l.rect = rect;
    l.role = role;
    l.writingMode = "horizontal";
    return l;
}

DoclingPageLayoutElement element(const std::string& ref, const std::string& label, std::optional<NormalizedRect> rect) {
    DoclingPageLayoutElement e;
    e.ref = ref;
    e.label = label;
    e.contentLayer = "body";
    e.rect = rect;
    return e;
}

TEST_F(DevModelPageLayoutTest, AnswersPassValidationWithHeadingsFoundByTheirBoxes) {
    testing::TemporaryDirectory dir;
    files::writeFileAtomically(dir / "page-00004.jpg", "jpeg");
    DoclingPageLayoutInput input;
    input.page = 4;
    input.lines = {line("L0", "header", {0.1, 0.95, 0.8, 0.02}),
                   line("L1", "body", {0.1, 0.80, 0.4, 0.05}),  // inside the section header's box
                   line("L2", "body", {0.1, 0.70, 0.8, 0.05}),  // less than half inside it
                   line("L3", "body", {0.1, 0.50, 0.8, 0.05}),
                   line("L4", "footer", {0.45, 0.02, 0.1, 0.02}),
                   // A chapter title near the top, where running heads stand, inside a heading box.
                   line("L5", "header", {0.2, 0.89, 0.4, 0.03})};
    input.doclingElements = {element("#/texts/0", "section_header", NormalizedRect{0.05, 0.72, 0.6, 0.15}),
                             element("#/texts/2", "section_header", NormalizedRect{0.18, 0.88, 0.45, 0.05}),
                             element("#/tables/0", "table", NormalizedRect{0.1, 0.2, 0.8, 0.2}),
                             element("#/pictures/0", "picture", NormalizedRect{0.1, 0.05, 0.3, 0.1}),
                             element("#/texts/1", "title", std::nullopt)};
    SelectedProviderPageLayoutCompletion completion;
    const auto settings = completion.modelSettings();
    EXPECT_EQ(settings.model, testing::DevModelProcess::kModel);
    const auto answer = completion.complete(dir.path(), pagePrompt("本", input, "page-00004.jpg"), dir / "page-00004.jpg",
                                            outputSchema(input), settings.reasoningEffort);
    const auto layout = validate(parsePageLayout(answer.text), input);
    EXPECT_EQ(layout.page, 4);
    std::vector<std::string> labels;
    for (const auto& block : layout.blocks) labels.push_back(block.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"page_header", "section_header", "text", "text", "page_footer",
                                                "section_header", "table", "picture"}));
    EXPECT_EQ(layout.blocks[1].level, 1);
    EXPECT_EQ(layout.blocks[5].level, 1);
    EXPECT_EQ(layout.blocks[6].doclingRef, "#/tables/0");
    EXPECT_EQ(layout.blocks[7].doclingRef, "#/pictures/0");
    EXPECT_TRUE(layout.discardDoclingRefs.empty());
    ASSERT_EQ(model().log().size(), 3u); // tags, show, chat
    EXPECT_EQ(model().log()[2]["rule"], "page-layout");
}

TEST_F(DevModelPageLayoutTest, LinesSetLargerAreHeadingsUnlessMarksCommandsOrByAPicture) {
    // Lines of a scanned page read as plain text by the conversion, each one
    // set taller than the page's body lines: by size alone a heading, but not
    // a chart's tick labels beside its picture, a line mostly of figures and
    // marks, a terminal's command line, a line a sentence ends within, a long
    // line that runs on to the body's right edge, a table's row nor two lines
    // read as one.
    testing::TemporaryDirectory dir;
    files::writeFileAtomically(dir / "page-00002.jpg", "jpeg");
    struct Case {
        std::string text;
        NormalizedRect rect;
        std::string label;
    };
    const std::vector<Case> cases{
        {"2 雨の季節", {0.1, 0.86, 0.3, 0.03}, "section_header"},
        {"2.1 梅雨の雨量", {0.1, 0.80, 0.3, 0.03}, "section_header"},
        {"昌 100ト | 委", {0.1, 0.45, 0.2, 0.03}, "text"},       // beside the chart
        {"ー 367 ー 1.279 | 152", {0.1, 0.30, 0.3, 0.03}, "text"}, // figures and marks
        {"$ sudo apt update", {0.1, 0.22, 0.3, 0.03}, "text"},
        {"deb http://deb.example.org/debian main", {0.1, 0.16, 0.5, 0.03}, "text"},
        // A body line whose box the scan's reading made taller (the colour scan of the
        // browser-printed manual with screenshots, page 2): a sentence ends inside it.
        {"管理者は -es オプションでパスワードを期限切れにできる。ユーザは次のログイ", {0.1, 0.10, 0.8, 0.03}, "text"},
        // Lines of a paragraph and a footnote on the colour scan of a printed guide (pages 17
        // and 27), their boxes 1.2-1.3 times the body's on a page turned 0.8°: they run on to
        // the body's right edge, as no heading does.
        {"すから、そのパッケージがどのように動作するのか理解することは、それほど難", {0.1, 0.34, 0.795, 0.026}, "text"},
        {"1 とはいっても、パッケージ化する価値のある新しいプログラムはいつだって存", {0.1, 0.26, 0.8, 0.025}, "text"},
        // A row of a ruled table the floats missed, its box taller by the rules (the colour
        // 200 dpi scan of an office-suite handbook).
        {"携帯ラジオー台リュック |", {0.1, 0.13, 0.45, 0.03}, "text"},
        // A listing's two lines read as one (page 14 of the same scan): the box reaches into
        // the line above's.
        {"© package_version.orig.tar.gz", {0.2, 0.02, 0.3, 0.018}, "text"},
        {"° package! versYon Per reronsuebianctar gz {4]", {0.2, 0.005, 0.45, 0.03}, "text"},
        // A long heading that ends short of the edge stays one.
        {"2.8. 最初のノンネイティブ Debian パッケージ", {0.1, 0.05, 0.55, 0.025}, "section_header"},
    };
    DoclingPageLayoutInput input;
    input.page = 2;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto l = line("H" + std::to_string(i), "body", cases[i].rect);
        l.text = cases[i].text;
        input.lines.push_back(l);
    }
    for (int i = 0; i < 10; ++i) {
        auto l = line("B" + std::to_string(i), "body", {0.1, 0.76 - 0.025 * i, 0.8, 0.02});
        l.text = "本文の一行は二十字ほどの長さで組まれています。";
        input.lines.push_back(l);
    }
    input.doclingElements = {element("#/pictures/0", "picture", NormalizedRect{0.35, 0.38, 0.5, 0.18})};
    SelectedProviderPageLayoutCompletion completion;
    const auto settings = completion.modelSettings();
    const auto answer = completion.complete(dir.path(), pagePrompt("本", input, "page-00002.jpg"), dir / "page-00002.jpg",
                                            outputSchema(input), settings.reasoningEffort);
    const auto layout = validate(parsePageLayout(answer.text), input);
    std::map<std::string, std::string> labelOf;
    for (const auto& block : layout.blocks)
        for (const auto& id : block.lines.value_or(std::vector<std::string>{})) labelOf[id] = block.label;
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(labelOf["H" + std::to_string(i)], cases[i].label) << cases[i].text;
}

TEST_F(DevModelPageLayoutTest, UnknownSchemasAndModelsAreRefused) {
    httplib::Client client("127.0.0.1", model().port());
    nlohmann::json body{{"model", testing::DevModelProcess::kModel},
                        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "hello"}}})},
                        {"format", {{"type", "object"}, {"properties", {{"chapters", {{"type", "array"}}}}}}}};
    auto result = client.Post("/api/chat", body.dump(), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_NE(result->body.find("chapters"), std::string::npos);

    body["model"] = "other";
    result = client.Post("/api/chat", body.dump(), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    result = client.Post("/api/chat", "[1, 2", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
}

} // namespace
} // namespace tomelet::pagelayout
