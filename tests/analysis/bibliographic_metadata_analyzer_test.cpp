/*
 * Checks how a book's bibliographic metadata is inferred from its OCR pages and page images, from
 * the request sent to the model to the changes proposed for the book record. The fixture points
 * the settings at a fake Ollama server. A test sets the reply, runs an analyzer built from those
 * settings, then reads back the recorded request, the retry pauses and the temporary folder. The
 * plain tests below need no server: they call the choice of front-page lines, layout title and
 * images, the validation of an answer and the comparison with the current book directly.
 */
#include "analysis/bibliographic_metadata_analyzer.h"

#include "analysis/automatic_book_metadata_update.h"
#include "llm/codex_app_server.h"
#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"

#include "fake_codex.h"
#include "fake_ollama.h"
#include "ocr_line_builder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tomelet::analysis {
namespace {

using json::Json;
using tomelet::testing::FakeOllamaReply;

// Gives pages 1 to count the filler text, except where texts names the page. An entry past count
// is ignored, since the loop looks up page numbers and never walks the map.
std::vector<StructureOCRPage> book(std::int64_t count, std::map<std::int64_t, std::string> texts = {}) {
    std::vector<StructureOCRPage> pages;
    for (std::int64_t n = 1; n <= count; ++n) {
        auto found = texts.find(n);
        pages.push_back({n, found == texts.end() ? "本文" : found->second});
    }
    return pages;
}

// The bytes are filler and no real picture. Their number is what counts against the byte budget,
// and the priority is the image's own rank bonus.
StructurePageImage image(std::int64_t page, std::size_t bytes, std::int64_t priority = 0) {
    return {page, std::vector<std::uint8_t>(bytes, static_cast<std::uint8_t>(page)), priority};
}

// A complete answer that passes validation, so a test states just what differs from it.
Json metadataAnswer(Json changes = Json::object()) {
    Json answer{{"title", "川のある風景"},     {"authors", {"青木 みどり"}}, {"language", "ja"},
                {"publisher", "見本書房"},     {"publishedDate", nullptr},  {"isbn", nullptr},
                {"description", nullptr},     {"subjects", {"川"}},       {"confidence", 0.8},
                {"evidence", {{{"field", "publisher"}, {"pageNumber", 1}, {"evidence", "表紙"}}}}};
    // A change replaces the whole top-level value: passing evidence drops the default entry
    // instead of adding to it. A key can't be removed this way, so the case with missing subjects
    // erases it itself.
    for (auto& [key, value] : changes.items()) answer[key] = value;
    return answer;
}

class BibliographicMetadataAnalyzerTest : public ::testing::Test {
protected:
    // Declared first because the members after it build their paths from it. Members are destroyed
    // in reverse order, so TMPDIR is restored before the folder goes.
    tomelet::testing::TemporaryDirectory dir;
    tomelet::testing::ScopedEnvironment tmp{"TMPDIR", (dir / "tmp").string()};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    tomelet::testing::FakeOllama ollama;
    std::vector<Duration> pauses;

    void SetUp() override {
        // TMPDIR already names this folder, but nothing has created it yet. workFoldersLeft() also
        // needs it, as a directory iterator throws on a missing folder.
        std::filesystem::create_directories(dir / "tmp");
        settings->set(llm::settingsKeys::provider, "ollama");
        settings->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        settings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
    }

    // Builds a fresh analyzer from the settings as they stand at the call, so a test changes them
    // first. The empty environment keeps the machine's own variables from choosing the provider or
    // model. The codex pointer is borrowed, and the pause callback refers to the fixture, so both
    // must outlive the analyzer.
    BookBibliographicMetadataAnalyzer analyzer(llm::CodexAppServer* codex = nullptr,
                                               Environment environment = Environment::empty()) {
        llm::ProviderSelectionContext context;
        context.settings = llm::AISettingsSources{Environment::empty(), settings};
        context.keyRing = std::make_shared<llm::MemoryKeyRing>();
        context.codex = codex;
        // The default retry delays stay in force, but the wait is replaced: the callback records
        // the duration and returns true at once, so a retry costs the test no time.
        return BookBibliographicMetadataAnalyzer(context, std::move(environment), llm::defaultTransientRetryDelays(),
                                                 [this](Duration d, std::stop_token) {
                                                     pauses.push_back(d);
                                                     return true;
                                                 });
    }

    // Every chat request gets this same text until another handler is set.
    void answer(std::string text) {
        ollama.setChatHandler([text](const Json&) { return FakeOllamaReply::answer(text); });
    }

    // Looks for folders whose name starts with the analyzer's prefix. Tests call it after
    // successful and failed runs alike, since the work folder has to go in both cases.
    bool workFoldersLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
            if (entry.path().filename().string().rfind("tomelet-bibliography-", 0) == 0) return true;
        }
        return false;
    }
};

TEST_F(BibliographicMetadataAnalyzerTest, OneRequestCarriesTheCandidatePagesAndTheBestImages) {
    // The answer comes inside a Markdown code fence, which the analyzer has to strip before it
    // parses the JSON.
    answer("```json\n" + metadataAnswer().dump() + "\n```");
    auto pages = book(300, {{150, "奥付 ISBN"}});
    // The images are deliberately out of page order, and page 200 is neither near an end of the
    // book nor marked by its text. Three of the four should be sent.
    std::vector<StructurePageImage> images{image(150, 10), image(1, 10), image(300, 10), image(200, 10)};
    const auto result = analyzer().analyze("kawa_scan", 300, pages, images, {});
    EXPECT_EQ(result.title, "川のある風景");
    EXPECT_EQ(result.publisher, "見本書房");

    const auto requests = ollama.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["messages"][0]["content"], BookBibliographicMetadataAnalyzer::developerInstructions());
    EXPECT_EQ(requests[0]["format"], BookBibliographicMetadataAnalyzer::outputSchema().toJSON());
    const std::string prompt = requests[0]["messages"][1]["content"];
    // Page 200 is no candidate; the rest go in page order.
    const auto expectedPrompt =
        BookBibliographicMetadataAnalyzer::prompt("kawa_scan", {"page-00001.jpg", "page-00150.jpg", "page-00300.jpg"});
    // rfind with position 0 matches at the start alone, so the prompt must begin with the expected
    // text. The attachment follows it.
    ASSERT_EQ(prompt.rfind(expectedPrompt, 0), 0u);
    EXPECT_EQ(requests[0]["messages"][1]["images"].size(), 3u);

    // Exactly one attachment, inlined by the Ollama provider.
    const std::string open = "--- ファイル: bibliography-pages.json ---\n";
    ASSERT_NE(prompt.find(open), std::string::npos);
    // Searching from one character past the first header finds a second one if there is any.
    EXPECT_EQ(prompt.find("--- ファイル: ", prompt.find(open) + 1), std::string::npos);
    const auto start = prompt.find(open) + open.size();
    // The slice runs from after the header line up to the newline before the closing marker, which
    // leaves the bare JSON.
    const auto file = prompt.substr(start, prompt.find("\n--- ファイル終わり", start) - start);
    const auto input = json::decode<BibliographicAnalysisInput>(std::string_view(file));
    EXPECT_EQ(input.sourceTitle, "kawa_scan");
    EXPECT_EQ(input.pageCount, 300);
    std::vector<std::int64_t> numbers;
    for (const auto& page : input.pages) numbers.push_back(page.pageNumber);
    std::vector<std::int64_t> expected;
    // The candidates are the first 12 pages, the last 12 (289 to 300) and page 150, whose text
    // marks it: 25 of 300 pages, in ascending order.
    for (std::int64_t n = 1; n <= 12; ++n) expected.push_back(n);
    expected.push_back(150);
    for (std::int64_t n = 289; n <= 300; ++n) expected.push_back(n);
    EXPECT_EQ(numbers, expected);
    // The keys are written in alphabetical order, which keeps the attachment's text stable:
    // "pageCount" sorts before "pages" because C precedes s in ASCII.
    EXPECT_LT(file.find("\"pageCount\""), file.find("\"pages\""));
    EXPECT_LT(file.find("\"pages\""), file.find("\"sourceTitle\""));
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(BibliographicMetadataAnalyzerTest, AModelWithoutImageInputGetsTheOCRTextOnly) {
    // The server lists the model with its tag and without image input, while the setting names it
    // without the tag. The lookup has to match the two to learn that images must be left out.
    ollama.setModels({{"qwen3:latest", {"completion"}}});
    settings->set(llm::settingsKeys::ollamaModel, "qwen3");
    answer(metadataAnswer().dump());
    analyzer().analyze("本", 10, book(10), {image(1, 10)}, {});
    const auto request = ollama.chatRequests().at(0);
    // A missing images key and an empty list both pass. The contains check must come first,
    // because reading an absent key of a const Json is undefined.
    EXPECT_FALSE(request["messages"][1].contains("images") && !request["messages"][1]["images"].empty());
    EXPECT_NE(request["messages"][1]["content"].get<std::string>().find(
                  "- 紙面画像は添付されていません。OCR本文だけを根拠にしてください。\n- sourceTitle「本」"),
              std::string::npos);
}

TEST_F(BibliographicMetadataAnalyzerTest, UnreadableOrInvalidAnswersFailAndLeaveNothingBehind) {
    // Each answer breaks one rule for a book of 10 pages, so page 11 is the first number past the
    // end and page 0 lies before the start.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"prose", "The title is 川"},
        {"missing subjects", [] { auto a = metadataAnswer(); a.erase("subjects"); return a.dump(); }()},
        {"confidence 1.2", metadataAnswer({{"confidence", 1.2}}).dump()},
        {"evidence on page 0", metadataAnswer({{"evidence", {{{"field", "title"}, {"pageNumber", 0}, {"evidence", "x"}}}}}).dump()},
        {"evidence past the last page", metadataAnswer({{"evidence", {{{"field", "title"}, {"pageNumber", 11}, {"evidence", "x"}}}}}).dump()},
        {"blank evidence", metadataAnswer({{"evidence", {{{"field", "title"}, {"pageNumber", nullptr}, {"evidence", " "}}}}}).dump()},
        {"blank title", metadataAnswer({{"title", " \n"}}).dump()},
        {"only blank authors", metadataAnswer({{"authors", {"  "}}}).dump()},
    };
    for (const auto& [name, text] : cases) {
        answer(text);
        // ADD_FAILURE records the failure without throwing, so the loop goes on to the next case.
        // An exception of another type isn't caught here and fails the test.
        try {
            analyzer().analyze("本", 10, book(10), {}, {});
            ADD_FAILURE() << name;
        } catch (const TomeletError& error) {
            EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidBookMetadata) << name;
        }
    }
    // An unusable answer is final: asking again is kept for transient failures, so no pause may
    // have been recorded so far. The count of one pause further down relies on this too.
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(workFoldersLeft());

    // A transient failure is retried after a pause.
    auto calls = std::make_shared<int>(0);
    ollama.setChatHandler([calls](const Json&) {
        return ++*calls == 1 ? FakeOllamaReply::failure(503, "overloaded") : FakeOllamaReply::answer(metadataAnswer().dump());
    });
    EXPECT_EQ(analyzer().analyze("本", 10, book(10), {}, {}).title, "川のある風景");
    EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(BibliographicMetadataAnalyzerTest, TheFilesOwnTitleAndAuthorAreOfferedAndAPageNumberIsNeverTheTitle) {
    BibliographicFileEvidence file;
    file.documentInformation = {"川の手帳", "森川 透"};
    file.frontPageLines = {{1, "川の手帳", 2.5}, {1, "森川 透", 1.4}};
    file.layoutTitle = LayoutTitle{1, "川の手帳"};
    std::string prompt;
    auto answering = [&](Json changes) {
        // The handler runs later, during analyze(), so it holds its own copy of the changes. The
        // prompt is held by reference, and each request overwrites it with its last message.
        ollama.setChatHandler([&prompt, changes](const Json& request) {
            prompt = request["messages"].back()["content"].get<std::string>();
            return FakeOllamaReply::answer(metadataAnswer(changes).dump());
        });
    };
    answering(Json::object());
    analyzer().analyze("kawa_techo", 10, book(10), {}, file);
    EXPECT_NE(prompt.find("- `documentInformation` はPDFの文書情報"), std::string::npos);
    EXPECT_NE(prompt.find("- `frontPageLines` は先頭のページの行"), std::string::npos);
    // The search texts have a space on both sides of the colon, as the attached JSON is written. A
    // change of its formatting would break these checks, not just a change of content.
    EXPECT_NE(prompt.find(R"("author" : "森川 透")"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find(R"("size" : 2.5)"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("- `layoutTitle` は文書の組版が表題として"), std::string::npos);
    EXPECT_NE(prompt.find(R"("layoutTitle" : {)"), std::string::npos) << prompt;
    // Without them the request is as it always was.
    analyzer().analyze("kawa_techo", 10, book(10), {}, {});
    // The second run has overwritten the prompt, so these checks read the request made without
    // file evidence. Both the instructions and the JSON keys must be absent.
    EXPECT_EQ(prompt.find("documentInformation"), std::string::npos);
    EXPECT_EQ(prompt.find("frontPageLines"), std::string::npos);
    EXPECT_EQ(prompt.find("layoutTitle"), std::string::npos);

    // The answer holds changes for metadataAnswer(), not a whole answer. That is why most rows
    // still expect its default author.
    struct Case {
        const char* name;
        Json answer;
        BibliographicFileEvidence file;
        std::string title;
        std::vector<std::string> authors;
    };
    // The two titles ending in "i" differ in the word before it. After the Japanese word the
    // numeral is taken for a folio and cut, while after the Latin "for" it stays.
    const Case cases[] = {
        {"a page number read as the title gives way to the file's title", {{"title", "2"}}, file, "川の手帳",
         {"青木 みどり"}},
        {"and, without one, to the provisional title", {{"title", "- 12 -"}}, {}, "kawa_techo", {"青木 みどり"}},
        {"a running head's folio goes", {{"title", "Debian リファレンス i"}}, {}, "Debian リファレンス", {"青木 みどり"}},
        {"a numeral after a Latin word is the title's own",
         {{"title", "Security Guide for IBM DB2 for i"}},
         {},
         "Security Guide for IBM DB2 for i",
         {"青木 みどり"}},
        {"a template's placeholder is no author", {{"authors", {"[FAMILY Given]", "森川 透"}}}, {}, "川のある風景",
         {"森川 透"}},
        {"a placeholder alone leaves no author and no failure", {{"authors", {"[FAMILY Given]"}}}, {}, "川のある風景",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answering(c.answer);
        // The first argument is the provisional title, the last resort when the answer's title is
        // a page number and the file offers none.
        const auto result = analyzer().analyze("kawa_techo", 10, book(10), {}, c.file);
        EXPECT_EQ(result.title, c.title);
        EXPECT_EQ(result.authors, c.authors);
    }
    EXPECT_FALSE(workFoldersLeft());
}

TEST(FrontPageLineTest, ALineTurnedOnThePageIsNoLineOfTheTitlePage) {
    // A chart's axis label runs up the page: measured across, its height is
    // its length, and it would be the largest line of the page.
    auto line = [](std::string text, double x, double y, double width, double height, bool turned) {
        // Builds a line with one box per grapheme, as the direction of a line is told from its
        // character boxes. An upright line spreads them along x, a turned one along y.
        OCRLine out = testing::ocrLine(std::move(text), x, y, width, height);
        // The parameter named text doesn't hide the namespace here, because a name before :: is
        // looked up among namespaces and types. Its content has been moved away, so the count
        // comes from out.text.
        const auto count = static_cast<double>(text::graphemes(out.text).size());
        for (std::size_t k = 0; k < text::graphemes(out.text).size(); ++k) {
            const double step = static_cast<double>(k);
            // The axis label has 6 graphemes and a height of 0.09, so its boxes are 0.015 high and
            // start at y 0.6, 0.615 and so on, all at the same x.
            out.characters.push_back(turned ? OCRCharacter{"x", x, y + step * height / count, width, height / count}
                                            : OCRCharacter{"x", x + step * width / count, y, width / count, height});
        }
        return out;
    };
    AppleOCRPage page;
    page.pageNumber = 1;
    // By box height the turned label (0.09) would beat the heading (0.025) and the body lines
    // (0.015), although its letters are no larger than the body's.
    page.lines = {line("1 川の長さと流域", 0.1, 0.9, 0.4, 0.025, false), line("長さ（km）", 0.2, 0.6, 0.03, 0.09, true),
                  line("日本の川は短く急であると言われる。", 0.1, 0.8, 0.8, 0.015, false),
                  line("まとめ、流域の面積と人口を二つの表に示す。", 0.1, 0.78, 0.8, 0.015, false)};
    EXPECT_TRUE(page.lines[1].isTurned());
    EXPECT_FALSE(page.lines[0].isTurned());
    std::vector<std::string> texts;
    for (const auto& front : FrontPageLine::of({page})) texts.push_back(front.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"1 川の長さと流域", "日本の川は短く急であると言われる。",
                                               "まとめ、流域の面積と人口を二つの表に示す。"}));

    // A cover names its authors below the title and the subtitles: the
    // first page's lines reach down to them.
    AppleOCRPage cover;
    cover.pageNumber = 1;
    // The lines run from y 0.9 down to 0.9 - 0.04 * 19 = 0.14, so the last still lies on the page
    // and none may be dropped.
    for (int k = 0; k < 20; ++k)
        cover.lines.push_back(line("Name " + std::to_string(k), 0.1, 0.9 - 0.04 * k, 0.3, 0.02, false));
    EXPECT_EQ(FrontPageLine::of({cover}).size(), 20u);
}

TEST(LayoutTitleTest, TheFirstTitleItemOfTheFrontPagesIsTheLayoutsTitle) {
    // Builds the least of a Docling document the title search needs: body texts with a label and
    // one page number each, in reading order.
    const auto document = [](std::vector<std::tuple<std::string, std::string, int>> items) {
        Json texts = Json::array();
        for (const auto& [label, text, page] : items)
            texts.push_back({{"label", label}, {"text", text}, {"content_layer", "body"}, {"prov", Json::array({Json{{"page_no", page}}})}});
        return Json{{"schema_name", "DoclingDocument"}, {"texts", texts}};
    };
    // The title is found behind another item of its page, and its line break becomes a single
    // space.
    EXPECT_EQ(LayoutTitle::of(document({{"text", "本文", 1}, {"title", "茶の湯の\n心得", 1}})),
              (LayoutTitle{1, "茶の湯の 心得"}));
    // A section header doesn't stand in for a title, and a title item on page 9 is too far back to
    // count.
    EXPECT_FALSE(LayoutTitle::of(document({{"section_header", "1 はじめに", 1}, {"title", "後ろの表題", 9}})));
    // JSON that isn't a document object gives no title instead of an exception.
    EXPECT_FALSE(LayoutTitle::of(Json::array()));
}

TEST_F(BibliographicMetadataAnalyzerTest, TheCodexRequestHasNoEffortAndTheImagesInPageOrder) {
    TomeletActivityLog activityLog(dir / "events.ndjson");
    settings->set(llm::settingsKeys::provider, "codex");
    settings->set(llm::settingsKeys::openAIReasoningEffort, "xhigh");
    // The fake server reports a signed-in account and answers the turn with one agent message that
    // holds the metadata.
    const Json script{{"account", {{"type", "chatgpt"}, {"email", "reader@example.com"}}},
                      {"turn", {{"items", Json::array({{{"type", "agentMessage"}, {"text", metadataAnswer().dump()}}})}}}};
    llm::CodexAppServer codex(tomelet::testing::fakeCodexOptions(dir, script, activityLog, settings));
    // Page 2 has the higher priority and page 30 is listed first. Priority decides which images
    // are taken, while the request sends them by page number.
    analyzer(&codex).analyze("本", 30, book(30), {image(30, 10), image(2, 10, 100)}, {});
    std::vector<Json> turns;
    const auto log = files::readFile(dir / "fake.log");
    for (std::size_t start = 0; start < log.size();) {
        auto end = log.find('\n', start);
        auto line = Json::parse(log.substr(start, end - start));
        // The log holds one JSON object per line. Messages without a method yield an empty string
        // here and are passed over, so just the started turns are collected.
        if (line.contains("received") && line["received"].value("method", "") == "turn/start") turns.push_back(line["received"]);
        start = end + 1;
    }
    ASSERT_EQ(turns.size(), 1u);
    const auto& params = turns[0]["params"];
    // The request names no effort, so the provider's own setting applies.
    EXPECT_EQ(params["effort"], "xhigh");
    // Two of the three input items are the images, at positions 1 and 2.
    ASSERT_EQ(params["input"].size(), 3u);
    // The folder is a temporary one with a changing name, so the file name alone is compared.
    EXPECT_EQ(std::filesystem::path(params["input"][1]["path"].get<std::string>()).filename(), "page-00002.jpg");
    EXPECT_EQ(std::filesystem::path(params["input"][2]["path"].get<std::string>()).filename(), "page-00030.jpg");
    EXPECT_FALSE(workFoldersLeft());
}

TEST(BibliographicImageChoiceTest, ImagesAreTakenByRankWithinTheCountAndByteBudget) {
    const auto pages = book(500, {{300, "奥付"}});
    const auto candidates = StructureOCRPage::bibliographicCandidatePages(pages, 500);
    // Returns the page numbers of the chosen images. Every call shares the same 500-page book and
    // its candidates, so the cases differ in images and budget alone.
    auto chosen = [&](std::vector<StructurePageImage> images, std::int64_t budget = 8'000'000) {
        std::vector<std::int64_t> numbers;
        for (const auto& i : BookBibliographicMetadataAnalyzer::chosenImages(images, candidates, pages, 500, budget)) {
            numbers.push_back(i.pageNumber);
        }
        return numbers;
    };
    // Both lists hold the first ten and the last ten pages, 20 images each. The large ones run
    // into the byte budget, the small ones into the limit on their number.
    std::vector<StructurePageImage> large, small;
    for (std::int64_t n = 1; n <= 10; ++n) {
        large.push_back(image(n, 1'000'000));
        small.push_back(image(n, 300'000));
    }
    for (std::int64_t n = 491; n <= 500; ++n) {
        large.push_back(image(n, 1'000'000));
        small.push_back(image(n, 300'000));
    }
    // Page 1 first, then the back pages (+500), then the front pages.
    EXPECT_EQ(chosen(large), (std::vector<std::int64_t>{1, 491, 492, 493, 494, 495, 496, 497}));
    // All 20 would need 6,000,000 bytes and fit the budget, so it is the limit of 16 images that
    // cuts the list.
    EXPECT_EQ(chosen(small).size(), 16u);
    // An image that doesn't fit is skipped; a smaller one after it is taken.
    EXPECT_EQ(chosen({image(1, 700'000), image(300, 500'000), image(2, 200'000), image(200, 10)}, 1'000'000),
              (std::vector<std::int64_t>{1, 2}));
    // An image's own priority counts.
    EXPECT_EQ(chosen({image(3, 600'000), image(4, 600'000, 100)}, 1'000'000), std::vector<std::int64_t>{4});
}

TEST(InferredBookMetadataTest, ValidationTidiesListsTextsAndISBNs) {
    InferredBookMetadata raw;
    raw.title = "  川のある風景 ";
    raw.language = " ja ";
    // Eight entries become three. Names are trimmed, then compared without regard to case or to
    // composed and decomposed accents, and the first spelling stays. The empty name and the one of
    // 301 characters are dropped.
    raw.authors = {" 青木 みどり", "青木 みどり ", "ANNE", "anne", "", std::string(301, 'a'), "Cafe\u0301", "Caf\u00e9"};
    // Nine subjects, one more than are kept.
    raw.subjects = {"川", "町", "田", "水", "橋", "船", "桜", "雨", "山"};
    raw.publisher = "  ";
    // An overlong date is dropped whole, since a cut date would be a wrong one. A long title is
    // cut instead.
    raw.publishedDate = std::string(101, '1');
    raw.description = " 説明 ";
    raw.confidence = 1;
    // Evidence may lack a page number, but its text must not be blank.
    raw.evidence = {{"title", std::nullopt, " 表紙 "}};
    const auto valid = raw.validated(10);
    EXPECT_EQ(valid.title, "川のある風景");
    EXPECT_EQ(valid.language, "ja");
    EXPECT_EQ(valid.authors, (std::vector<std::string>{"青木 みどり", "ANNE", "Cafe\u0301"}));
    EXPECT_EQ(valid.subjects.size(), 8u);
    EXPECT_EQ(valid.publisher, std::nullopt);
    EXPECT_EQ(valid.publishedDate, std::nullopt);
    EXPECT_EQ(valid.description, "説明");
    EXPECT_EQ(valid.evidence, raw.evidence);  // evidence is not trimmed
    raw.authors.clear();
    EXPECT_TRUE(raw.validated(10).authors.empty());  // an empty list is valid
    raw.evidence = {{"title", 1, "x"}};
    EXPECT_THROW(raw.validated(0), TomeletError);  // no page is inside a book without pages

    struct Case {
        std::optional<std::string> isbn;
        std::optional<std::string> expected;
    };
    // A valid ISBN comes back as written, hyphens and prefix included; the digits are extracted
    // just for the check. For 978-4-10-109205-8 the weights 1 and 3 give 36 + 54 = 90, a multiple
    // of 10, while a final 9 gives 91. For 0-8044-2957-x, with x as 10, the weights 10 down to 1
    // give 209 = 11 * 19.
    const std::vector<Case> cases{
        {"0-8044-2957-x", "0-8044-2957-x"},            // ISBN-10, lower-case check character
        {" ISBN 4-10-109205-2 ", "ISBN 4-10-109205-2"},  // as written, trimmed
        {"978-4-10-109205-8", "978-4-10-109205-8"},
        {"９７８４１０１０９２０５８", "９７８４１０１０９２０５８"},  // full-width digits count by their value
        {"978-4-10-109205-9", std::nullopt},           // wrong check digit
        {"97½-4-10-109205-8", std::nullopt},           // numeric but no digit
        {"978-4-10-10920万-8", std::nullopt},
        {"X-10-109205-2", std::nullopt},               // X only in the tenth place
        {"12345", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string(101, '1'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validatedISBN(c.isbn), c.expected) << c.isbn.value_or("(none)");
}

// A model's answer that carries a PDF's title as it stands: the control
// characters (NUL, ESC and its terminal sequence's introducer) go, and a
// title of 5,000 characters is cut to 500 instead of failing the answer.
TEST(InferredBookMetadataTest, NamesLoseControlCharactersAndLongTitlesAreCut) {
    InferredBookMetadata raw;
    // The escape character becomes a space and the printable "[31m" after it stays, so a sequence
    // is disarmed but not removed.
    raw.title = "川の\x1b[31m風景";
    // The NUL is appended as a char because a string literal would end at it. This and the two
    // control characters after it stand at the end, where the spaces they become are trimmed.
    raw.title += '\0';
    raw.title += "\x07\xc2\x9b";
    raw.language = "ja";
    // The length is given because the text holds a NUL: 6 bytes, the NUL and 9 bytes make 16.
    raw.authors = {std::string("青木\0みどり", 16)};
    raw.publisher = "出版\x1b社";
    raw.confidence = 1;
    const auto clean = raw.validated(10);
    EXPECT_EQ(clean.title, "川の [31m風景");
    EXPECT_EQ(clean.authors, std::vector<std::string>{"青木 みどり"});
    EXPECT_EQ(clean.publisher, "出版 社");
    std::string longTitle;
    // Each character takes three bytes in UTF-8, so the title has 15,000 bytes. The limit of 500
    // counts graphemes and never splits a character.
    for (int i = 0; i < 5000; ++i) longTitle += "川";
    raw.title = longTitle;
    const auto cut = raw.validated(10);
    EXPECT_EQ(text::graphemeCount(cut.title), 500u);
    // A PDF's own title and author get the same treatment before they are offered to the model as
    // evidence.
    const auto information =
        BibliographicDocumentInformation::of(pdf::DocumentInformation{longTitle + "\x1b", std::string("A\0B", 3)});
    ASSERT_TRUE(information.title);
    EXPECT_EQ(text::graphemeCount(*information.title), 500u);
    EXPECT_EQ(information.author, "A B");
}

// In a proposed update an empty optional means that the field is left as it is.
TEST(AutomaticBookMetadataUpdateTest, OnlyChangedUnprotectedFieldsAreProposed) {
    Book current;
    current.title = "kawa_scan";
    current.authors = {"青木 みどり"};
    current.language = "ja";
    InferredBookMetadata inferred;
    inferred.title = "川のある風景";
    inferred.authors = {"青木 みどり"};
    inferred.language = "ja";
    inferred.publisher = "見本書房";
    inferred.subjects = {"川"};
    inferred.confidence = 0.5;

    AutomaticBookMetadataUpdate fresh(inferred, current);
    EXPECT_TRUE(fresh.hasChanges);
    EXPECT_EQ(fresh.update.title, "川のある風景");
    EXPECT_EQ(fresh.update.authors, std::nullopt);  // unchanged
    EXPECT_EQ(fresh.update.language, std::nullopt);
    EXPECT_EQ(fresh.update.publisher, "見本書房");  // proposed without details
    EXPECT_EQ(fresh.update.subjects, std::vector<std::string>{"川"});
    EXPECT_EQ(fresh.update.isbn, std::nullopt);      // none never clears
    EXPECT_EQ(fresh.update.editSource, "llm-inference");
    EXPECT_EQ(fresh.effectiveTitle, "川のある風景");

    // A person set the publisher: it stays, the rest still changes.
    current.details = BookDetails{};
    current.details->publisher = "手で直した書房";
    // The recorded source of a field decides whether it is protected. A value a person set stays,
    // while one from an earlier inference may be replaced by a newer one.
    current.details->fieldProvenance["publisher"] = JSONValue(JSONValue::Object{{"source", "human"}});
    current.details->fieldProvenance["title"] = JSONValue(JSONValue::Object{{"source", "llm-inference"}});
    AutomaticBookMetadataUpdate protectedPublisher(inferred, current);
    EXPECT_EQ(protectedPublisher.update.publisher, std::nullopt);
    EXPECT_EQ(protectedPublisher.update.title, "川のある風景");
    EXPECT_TRUE(AutomaticBookMetadataUpdate::isProtectedField("publisher", current));
    EXPECT_FALSE(AutomaticBookMetadataUpdate::isProtectedField("title", current));

    // Canonically equivalent texts are no change.
    current.title = "Cafe\u0301";
    inferred.title = "Caf\u00e9";
    EXPECT_EQ(AutomaticBookMetadataUpdate(inferred, current).update.title, std::nullopt);

    // A manually verified book is never changed.
    current.details->manuallyVerified = true;
    // The current book was never given subjects, so the inferred one is still a difference. That
    // hasChanges is false comes from the verification flag, not from equal values.
    AutomaticBookMetadataUpdate verified(inferred, current);
    EXPECT_FALSE(verified.hasChanges);
    EXPECT_EQ(verified.effectiveTitle, current.title);
}

} // namespace
} // namespace tomelet::analysis
