/*
 * Drives the book structure analyzer through complete request rounds and checks the document, the
 * prompts sent and the cleanup. Most tests script the fake Ollama's replies, call `analyze` and
 * then read back the recorded requests; one goes through a fake Codex server instead. Retry pauses
 * are recorded rather than waited for, so the retry tests run at once. The later tests need no
 * server and pin down the input limit, the prompt text, the output schema and the decoding of an
 * answer. Prompt and reason texts are compared exactly, so they change together with the
 * production wording.
 */
#include "analysis/book_structure_analyzer.h"

#include "analysis/book_structure_draft.h"
#include "analysis/book_structure_prompt.h"
#include "analysis/book_structure_prompt_texts.h"
#include "llm/codex_app_server.h"
#include "model/book_structure_validation_error.h"
#include "model/json_codec.h"
#include "model/llm_provider_error.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"

#include "analysis_test_support.h"
#include "fake_codex.h"
#include "fake_ollama.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::analysis {
namespace {

using json::Json;
using tomelet::testing::FakeOllamaReply;

// The analyzer with the production completion against a loopback Ollama
// server scripted per test; its work folders go to the test's own
// temporary folder.
class BookStructureAnalyzerTest : public ::testing::Test {
protected:
    tomelet::testing::TemporaryDirectory dir;
    tomelet::testing::ScopedEnvironment tmp{"TMPDIR", (dir / "tmp").string()};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    tomelet::testing::FakeOllama ollama;
    // Filled by the sleep function handed to the analyzer; an empty list means no retry was
    // attempted.
    std::vector<Duration> pauses;

    void SetUp() override {
        std::filesystem::create_directories(dir / "tmp");
        settings->set(llm::settingsKeys::provider, "ollama");
        settings->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        settings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
    }

    // `codex` is a plain pointer, so the server passed in must outlive the analyzer. It stays null
    // in the tests that use Ollama.
    llm::ProviderSelectionContext context(llm::CodexAppServer* codex = nullptr) {
        llm::ProviderSelectionContext c;
        c.settings = llm::AISettingsSources{Environment::empty(), settings};
        c.keyRing = std::make_shared<llm::MemoryKeyRing>();
        c.codex = codex;
        return c;
    }

    BookStructureAnalyzer analyzer(llm::CodexAppServer* codex = nullptr) {
        return BookStructureAnalyzer(std::make_shared<SelectedProviderBookStructureCompletion>(context(codex)),
                                     llm::defaultTransientRetryDelays(), [this](Duration d, std::stop_token) {
                                         pauses.push_back(d);
                                         return true;
                                     });
    }

    // Answers the chat requests in turn with `replies` (the last repeats).
    void answer(std::vector<FakeOllamaReply> replies) {
        // The list and the position are shared pointers because the handler runs after this
        // function has returned. Each call starts again at the first reply. `replies` must not be
        // empty, as `size() - 1` would wrap around.
        auto shared = std::make_shared<std::vector<FakeOllamaReply>>(std::move(replies));
        auto next = std::make_shared<std::size_t>(0);
        ollama.setChatHandler([shared, next](const Json&) {
            auto index = std::min(*next, shared->size() - 1);
            ++*next;
            return (*shared)[index];
        });
    }

    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        // The user prompt is the last message of a request, so a retry shows up here as a second,
        // longer prompt.
        for (const auto& request : ollama.chatRequests()) out.push_back(request["messages"].back()["content"]);
        return out;
    }

    // Looks for the analyzer's own folder prefix only, so other files in the temporary folder
    // don't count as leftovers.
    bool workFoldersLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
            if (entry.path().filename().string().rfind("tomelet-structure-", 0) == 0) return true;
        }
        return false;
    }
};

// Three headings and one contents page, enough for each rule to have something to refer to: the
// ids `h1` to `h3` are the only valid ones, and 8 is the highest page.
BookStructureEvidence threeHeadings() {
    BookStructureEvidence e;
    e.title = "川のある風景";
    e.pageCount = 8;
    e.headings = {test::heading("h1", 3, 1, "第1章 川の成り立ち", "page_layout", true),
                  test::heading("h2", 5, 1, "第2章 水と田んぼ", "page_layout", true),
                  test::heading("h3", 7, 1, "第3章 川と町の暮らし", "docling", true)};
    e.tableOfContents = {{2, "目次\n第1章 川の成り立ち 1"}};
    return e;
}

std::string sections(const std::vector<std::pair<std::string, int>>& items) {
    Json list = Json::array();
    for (const auto& [id, level] : items) {
        // Title and page are null, so whatever the document shows for them has to come from the
        // evidence behind the heading id. An empty id gives a section with no heading.
        list.push_back({{"heading_ids", id.empty() ? Json::array() : Json::array({id})},
                        {"title", nullptr},
                        {"page", nullptr},
                        {"level", level}});
    }
    return Json{{"sections", list}, {"notes", Json::array({"目次どおり"})}}.dump();
}

TEST_F(BookStructureAnalyzerTest, OneRequestWithTheEvidencesIdsGivesTheDocument) {
    // The fence and the line breaks around it must be stripped before decoding; otherwise this
    // answer would be refused and a second request sent.
    answer({FakeOllamaReply::answer("\n```json\n" + sections({{"h1", 1}, {"h2", 1}, {"h3", 1}}) + "\n```\n")});
    const auto evidence = threeHeadings();
    const auto document = analyzer().analyze(evidence);
    ASSERT_EQ(document.sections.size(), 3u);
    // The answer held no title, so this one was taken from the heading `h3`. The last section has
    // no successor and runs to the book's final page, 8.
    EXPECT_EQ(document.sections[2].title, "第3章 川と町の暮らし");
    EXPECT_EQ(document.sections[2].endPage, 8);
    EXPECT_EQ(document.notes, std::vector<std::string>{"目次どおり"});
    EXPECT_EQ(document.provider, "ollama:qwen3-vl");
    EXPECT_EQ(document.reasoningEffort, "default");

    const auto requests = ollama.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["messages"][0]["content"], std::string(structureDeveloperInstructions()));
    EXPECT_EQ(requests[0]["messages"].back()["content"], BookStructurePrompt::prompt(evidence));
    const auto& format = requests[0]["format"];
    // The schema is built for each evidence: only its own heading ids are admitted, and no page
    // beyond its page count.
    EXPECT_EQ(format["properties"]["sections"]["items"]["properties"]["heading_ids"]["items"]["enum"],
              Json::array({"h1", "h2", "h3"}));
    EXPECT_EQ(format["properties"]["sections"]["items"]["properties"]["page"]["maximum"], 8);
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(BookStructureAnalyzerTest, AnEvidenceWithoutHeadingsOrContentsMakesNoRequest) {
    BookStructureEvidence empty;
    empty.title = "白紙";
    empty.pageCount = 3;
    settings->set(llm::settingsKeys::ollamaModel, "missing");  // not even readiness is asked
    const auto document = analyzer().analyze(empty);
    EXPECT_TRUE(document.sections.empty());
    EXPECT_EQ(document.notes, std::vector<std::string>{"見出しと目次が見つからなかった"});
    // `requests()` also counts calls other than chats, so this is stricter than an empty
    // `chatRequests()`.
    EXPECT_TRUE(ollama.requests().empty());

    // Contents pages without headings still ask, with no id admitted.
    answer({FakeOllamaReply::answer(R"({"sections": [{"heading_ids": [], "title": "序", "page": 2, "level": 1}], "notes": []})")});
    settings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
    empty.tableOfContents = {{1, "目次"}};
    const auto fromContents = analyzer().analyze(empty);
    ASSERT_EQ(fromContents.sections.size(), 1u);
    // With no heading to back it, the section rests on the model's title and page alone and gets
    // the confidence 0.6.
    EXPECT_EQ(fromContents.sections[0].confidence, 0.6);
    const auto requests = ollama.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    // There are no ids to list, so the schema closes the array by length instead of by an enum.
    EXPECT_EQ(requests[0]["format"]["properties"]["sections"]["items"]["properties"]["heading_ids"]["maxItems"], 0)
        << requests[0]["format"].dump();
}

TEST_F(BookStructureAnalyzerTest, ARejectedAnswerIsAskedForOnceMoreWithItsReasons) {
    const auto evidence = threeHeadings();
    // Prose: the second prompt quotes the decoding reason.
    answer({FakeOllamaReply::answer("Here is the structure: " + sections({{"h1", 1}})),
            FakeOllamaReply::answer(sections({{"h1", 1}}))});
    EXPECT_EQ(analyzer().analyze(evidence).sections.size(), 1u);
    auto sent = prompts();
    ASSERT_EQ(sent.size(), 2u);
    const std::string tail = "\n\n前回の出力は次の理由で使えませんでした。すべて直したJSONを返してください。\n"
                             "- 出力がJSON Schemaに一致するJSONではありません";
    // The retry repeats the first prompt unchanged and appends the reasons, so the model gets the
    // rules and the input again.
    EXPECT_EQ(sent[1], sent[0] + tail);
}

TEST_F(BookStructureAnalyzerTest, ASecondRejectionEndsTheAnalysisWithoutAThirdRequest) {
    const auto evidence = threeHeadings();
    // `h7` isn't in the evidence. The single scripted reply repeats, so the second attempt is
    // refused for the same cause.
    answer({FakeOllamaReply::answer(sections({{"h7", 1}}))});
    try {
        analyzer().analyze(evidence);
        FAIL();
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidBookStructure);
    }
    EXPECT_EQ(ollama.chatRequests().size(), 2u);
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(BookStructureAnalyzerTest, OnlyTheFirstThirtyReasonsAreRepeated) {
    // Level 9 lies outside 1 to 6, so each of the forty sections gives a reason, more than the
    // prompt may carry.
    std::vector<std::pair<std::string, int>> bad(40, {"h1", 9});
    answer({FakeOllamaReply::answer(sections(bad)), FakeOllamaReply::answer(sections({{"h1", 1}}))});
    analyzer().analyze(threeHeadings());
    const auto sent = prompts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("- sections[30] の level が1〜6ではありません"), std::string::npos);
    EXPECT_EQ(sent[1].find("sections[31]"), std::string::npos);
    // The prompt has to end with the thirtieth reason, with no further text or line break after
    // it.
    EXPECT_EQ(sent[1].substr(sent[1].size() - std::string("sections[30] の level が1〜6ではありません").size()),
              "sections[30] の level が1〜6ではありません");
}

TEST_F(BookStructureAnalyzerTest, TransientFailuresAreRetriedAndOthersEndTheAnalysis) {
    answer({FakeOllamaReply::failure(503, "service unavailable"), FakeOllamaReply::failure(503, "service unavailable"),
            FakeOllamaReply::answer(sections({{"h2", 2}}))});
    auto document = analyzer().analyze(threeHeadings());
    // The model answered level 2 for the only section. With no parent above it, it is raised to
    // level 1.
    EXPECT_EQ(document.sections[0].level, 1);
    ASSERT_EQ(pauses.size(), 2u);
    using namespace std::chrono_literals;
    // The pauses are spread by chance, so only bounds can be checked. They match 5 seconds give or
    // take a quarter, 3750 to 6250 ms, and for the second pause the lower bound of 15 seconds,
    // 11250 ms.
    EXPECT_GE(pauses[0], 3750ms);
    EXPECT_LE(pauses[0], 6250ms);
    EXPECT_GE(pauses[1], 11250ms);

    pauses.clear();
    // A 400 says the request itself is wrong, and sending it again wouldn't help; the empty list
    // of pauses confirms no retry was tried.
    answer({FakeOllamaReply::failure(400, "bad request")});
    EXPECT_THROW(analyzer().analyze(threeHeadings()), LLMProviderError);
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(workFoldersLeft());

    // A model that isn't installed fails readiness before any chat.
    settings->set(llm::settingsKeys::ollamaModel, "missing");
    const auto chats = ollama.chatRequests().size();
    EXPECT_THROW(analyzer().analyze(threeHeadings()), LLMProviderError);
    EXPECT_EQ(ollama.chatRequests().size(), chats);
}

TEST_F(BookStructureAnalyzerTest, ACancelWhileTheModelWorksLeavesNoWorkFolder) {
    std::stop_source stop;
    ollama.setChatHandler([&stop](const Json&) {
        // The stop is requested before the reply leaves, so the analyzer sees a failure it would
        // normally retry, with cancellation already in force. Cancellation has to win.
        stop.request_stop();
        return FakeOllamaReply::failure(503, "service unavailable");
    });
    EXPECT_THROW(analyzer().analyze(threeHeadings(), stop.get_token()), Error);
    EXPECT_EQ(ollama.chatRequests().size(), 1u);  // no retry once cancelled
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(BookStructureAnalyzerTest, TheCodexProviderGetsTheRequestInItsWorkFolder) {
    TomeletActivityLog activityLog(dir / "events.ndjson");
    settings->set(llm::settingsKeys::provider, "codex");
    // The script gives the fake an account and a turn whose agent message is the structure answer,
    // in the same JSON as for Ollama.
    const Json script{{"account", {{"type", "chatgpt"}, {"email", "reader@example.com"}}},
                      {"turn", {{"items", Json::array({{{"type", "agentMessage"}, {"text", sections({{"h1", 1}})}}})}}}};
    llm::CodexAppServer codex(tomelet::testing::fakeCodexOptions(dir, script, activityLog, settings));
    const auto document = analyzer(&codex).analyze(threeHeadings());
    ASSERT_EQ(document.sections.size(), 1u);
    // The provider is recorded without a model name here, unlike `ollama:qwen3-vl`.
    EXPECT_EQ(document.provider, "openai-codex-app-server");
    EXPECT_FALSE(workFoldersLeft());
}

TEST(BookStructurePromptTest, TheInputLimitComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::int64_t expected;
    };
    // Readable numbers are clamped to 20000 through 1000000, so 0 and -5 give 20000 and 5000000
    // gives 1000000. Unreadable ones give the default of 160000, and a number too large to hold
    // counts as unreadable, not as the maximum. Spaces around the number and one plus sign are
    // allowed; a trailing newline is not.
    const std::vector<Case> cases{{" 50000 ", 50000}, {"abc", 160000},  {std::nullopt, 160000}, {"+30000", 30000},
                                  {"0", 20000},        {"-5", 20000},    {"5000000", 1000000},  {"50000\n", 160000},
                                  {"", 160000},        {"+-5", 160000},  {"99999999999999999999", 160000}};
    for (const auto& c : cases) {
        auto environment = c.value ? Environment({{"TOMELET_STRUCTURE_MAX_INPUT_CHARS", *c.value}}) : Environment::empty();
        EXPECT_EQ(BookStructurePrompt::maximumInputCharacters(environment), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(BookStructurePromptTest, ThePromptFramesTheRulesAndTheInput) {
    auto evidence = threeHeadings();
    const auto prompt = BookStructurePrompt::prompt(evidence);
    EXPECT_EQ(prompt.rfind("書籍「川のある風景」（全8ページ）の章・節の階層を決めてください。\n"
                           "ファイルは読まず、下の入力JSONだけを使ってください。\n\n- `headings` は、",
                           0),
              0u);
    const auto tail = "\n\n入力JSON:\n" + BookStructurePrompt::inputJSON(evidence);
    EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
    EXPECT_NE(prompt.find("（3件まで）。\n\n入力JSON:"), std::string::npos);
    EXPECT_NE(prompt.find("PDFのページ番号 \u2212 offset"), std::string::npos);
    // An empty list of reasons must not add the retry heading; the result equals a first prompt.
    EXPECT_EQ(BookStructurePrompt::prompt(evidence, std::vector<std::string>{}), prompt);

    evidence.pageCount = 1;
    const auto schema = BookStructurePrompt::outputSchema(evidence).toJSON();
    // A one-page book gives equal bounds, and null stays allowed for sections without a page.
    EXPECT_EQ(schema["properties"]["sections"]["items"]["properties"]["page"],
              (Json{{"type", {"integer", "null"}}, {"minimum", 1}, {"maximum", 1}}));
    EXPECT_EQ(schema["properties"]["sections"]["items"]["required"], (Json{"heading_ids", "title", "page", "level"}));
    EXPECT_EQ(schema["additionalProperties"], false);
}

// Each unreadable text breaks the shape in its own way: a missing `notes`, a missing `level`, a
// list in place of the object, bytes that aren't UTF-8. The 600 nested brackets are balanced JSON,
// so decoding must turn them down without failing on the depth. All give the same single reason,
// which the retry prompt can quote.
TEST(BookStructureDraftTest, AnswersMustHaveTheDraftsShape) {
    const std::vector<std::string> unreadable{
        "", "{}", R"({"sections": []})", R"({"sections": [{"heading_ids": [], "title": null, "page": null}], "notes": []})",
        "[1,2]", "\xff\xfe", std::string(600, '[') + std::string(600, ']')};
    for (const auto& text : unreadable) {
        try {
            BookStructureDraft::parse(text);
            ADD_FAILURE() << text.substr(0, 40);
        } catch (const BookStructureValidationError& error) {
            EXPECT_EQ(error.reasons(), std::vector<std::string>{"出力がJSON Schemaに一致するJSONではありません"});
        }
    }
    // Decoding is looser than the schema sent to the model: `title` and `page` may be left out
    // altogether and unknown keys are ignored, while `level` stays required.
    auto draft = BookStructureDraft::parse(" ```json\n{\"sections\": [{\"heading_ids\": [\"h1\"], \"level\": 2, "
                                           "\"extra\": 1}], \"notes\": [\"n\"]}\n``` ");
    EXPECT_EQ(draft.sections[0].headingIDs, std::vector<std::string>{"h1"});
    EXPECT_EQ(draft.sections[0].title, std::nullopt);
    EXPECT_EQ(draft.sections[0].level, 2);
}

} // namespace
} // namespace tomelet::analysis
