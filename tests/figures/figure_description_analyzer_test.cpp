/*
 * Follows figures from model answers to finished records, first in single steps and then in whole
 * `analyze` runs against the scripted loopback model. A run reviews the crops, verifies those that
 * were kept, describes the figures and encodes their images into a temporary folder that the
 * caller removes afterwards. Figures without a valid description get a record built from their OCR
 * data, up to a bound on the distinct figures affected; beyond it the run fails. Handlers tell the
 * stages apart by the request's schema and pick their answer by figure id. The tests also check
 * that failed and cancelled runs leave the temporary folder empty.
 */
#include "figure_analyzer_support.h"

#include "diagnostics/pipeline_run_log.h"
#include "figures/figure_prompt_texts.h"
#include "model/llm_provider_error.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"

#include <chrono>
#include <thread>

namespace tomelet::testing {
namespace {

using Analyzer = OpenAIFigureDescriptionAnalyzer;

// False means either that nothing was thrown or that the error was another case. Exceptions of
// other types are not caught here and fail the test that called it.
bool isInvalidAnalyzerAnswer(const std::function<void()>& f) {
    try {
        f();
    } catch (const TomeletError& e) {
        return e.errorCase() == TomeletError::Case::invalidFigureDescriptions;
    }
    return false;
}

// Counts the encoder's runs and their workers around the real encoder.
class RecordingEncoder final : public LocalPageImageEncoding {
public:
    // One entry per call, so its size tells how often encoding ran and its values how many workers
    // were asked for.
    std::vector<std::int64_t> workers;
    void encodePages(const std::filesystem::path& input, const std::filesystem::path& output, std::int64_t count,
                     bool lossless) override {
        workers.push_back(count);
        LocalPageWebPEncoder::shared().encodePages(input, output, count, lossless);
    }
};

// Starts from a valid draft and replaces only the given keys, so each case differs from a good
// answer in one respect.
Json draftOf(const std::string& id, Json overrides = Json::object()) {
    Json draft{{"id", id},          {"kind", "図"},          {"number", "1"},      {"title", "題"},
               {"description", "説明。"}, {"purpose", "目的。"}, {"confidence", 0.5}};
    for (auto& [key, value] : overrides.items()) draft[key] = value;
    return draft;
}

TEST(FigureDescriptionAnswerTest, DraftsAreCheckedStrictly) {
    const std::vector<FigureAnalysisCandidate> candidates{figureCandidate("a", 1)};
    struct Case {
        const char* name;
        Json draft;
        bool valid;
    };
    // The title limit counts characters, not bytes: 500 times "図" is 1500 bytes in UTF-8 and still
    // passes. The number is measured with its blanks, so 40 digits and a space are 41 and fail,
    // while the kind is trimmed before it is compared. A full-width space counts as blank.
    // Confidence is neither clamped nor converted from text.
    const std::vector<Case> cases{
        {"kind with spaces around", draftOf("a", {{"kind", " 図 "}}), true},
        {"another kind", draftOf("a", {{"kind", "写真"}}), false},
        {"number of 40", draftOf("a", {{"number", std::string(40, '1')}}), true},
        {"number of 41 with a blank", draftOf("a", {{"number", std::string(40, '1') + " "}}), false},
        {"title of 500", draftOf("a", {{"title", [] { std::string t; for (int i = 0; i < 500; ++i) t += "図"; return t; }()}}), true},
        {"title of 501", draftOf("a", {{"title", [] { std::string t; for (int i = 0; i < 501; ++i) t += "図"; return t; }()}}), false},
        {"blank description", draftOf("a", {{"description", " \n"}}), false},
        {"blank purpose", draftOf("a", {{"purpose", "　"}}), false},
        {"confidence above 1", draftOf("a", {{"confidence", 1.5}}), false},
        {"confidence as text", draftOf("a", {{"confidence", "0.5"}}), false},
        {"other id", draftOf("b"), false},
    };
    for (const auto& c : cases) {
        const bool invalid = isInvalidAnalyzerAnswer(
            [&] { Analyzer::decodeDescriptionAnswer(Json{{"figures", {c.draft}}}.dump(), candidates); });
        EXPECT_EQ(!invalid, c.valid) << c.name;
    }
    // With one candidate, a second draft for the same id makes the answer invalid, even though
    // each draft is sound by itself.
    EXPECT_TRUE(isInvalidAnalyzerAnswer([&] {
        Analyzer::decodeDescriptionAnswer(Json{{"figures", {draftOf("a"), draftOf("a")}}}.dump(), candidates);
    }));
}

TEST(FigureDescriptionRecordTest, RecordsFromAnswersAndFromOCR) {
    auto candidate = figureCandidate("a", 4);
    candidate.figure.title = " OCRの題 ";
    const llm::ProviderIdentity identity{"ollama", "m", std::nullopt};
    // The draft's fields are, in order, id, kind, number, title, description, purpose and
    // confidence. They are trimmed on the way into the record, and the blank title gives way to
    // the OCR title.
    const auto upsert = Analyzer::makeFigureUpsert(
        candidate, {{"a", {"a", " 図 ", " 3-2 ", "  ", " 説明。", "目的。 ", 0.25}}}, identity);
    EXPECT_EQ(upsert.kind, "図");
    EXPECT_EQ(upsert.number, "3-2");
    EXPECT_EQ(upsert.title, " OCRの題 "); // the OCR title, untrimmed
    EXPECT_EQ(upsert.description, "説明。");
    EXPECT_EQ(upsert.purpose, "目的。");
    EXPECT_EQ(upsert.model, "m");
    // The source is a trail joined with "+": where the box came from, how the crop was settled,
    // and then how the text was made.
    EXPECT_EQ(upsert.source, "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis");

    struct Case {
        std::string kind, source, expectedKind, expectedSource;
    };
    // A kind outside the known set, or an empty one, becomes "図表", while a known one is only
    // trimmed. Both "human-edited" and "humanSelected" start the trail with "human-selected", and
    // "detected" starts it with "docling-bbox".
    for (const auto& c : std::vector<Case>{
             {"写真", "detected", "図表", "docling-bbox+codex-crop-review+ocr-only"},
             {"", "human-edited", "図表", "human-selected+codex-crop-review+ocr-only"},
             {" 表 ", "humanSelected", "表", "human-selected+codex-crop-review+ocr-only"},
         }) {
        auto figure = figureCandidate("a", 4);
        figure.figure.kind = c.kind;
        figure.figure.source = c.source;
        figure.figure.number = std::string(45, '9');
        const auto fallback = Analyzer::makeFallbackUpsert(figure);
        EXPECT_EQ(fallback.kind, c.expectedKind) << c.kind;
        EXPECT_EQ(fallback.source, c.expectedSource) << c.source;
        // A fallback has no model to ask again, so a number that is too long is cut to 40
        // characters, where an answer would be refused.
        EXPECT_EQ(fallback.number.size(), 40u);
        // The description stays unset, so readers of the record can tell that no model described
        // the figure.
        EXPECT_FALSE(fallback.description);
    }
    auto human = figureCandidate("a", 4);
    human.figure.source = "human";
    EXPECT_EQ(Analyzer::makeFigureUpsert(human, {{"a", {"a", "図", "", "t", "d", "p", 0}}}, identity).source,
              "human-selected+codex-crop-review+metadata-review+multimodal-figure-analysis");
}

TEST_F(FigureAnalyzerTest, DescriptionRequestSendsFiguresWithTheirNeighbours) {
    const std::vector<FigureAnalysisCandidate> candidates{figureCandidate("a", 12), figureCandidate("b", 12),
                                                          figureCandidate("c", 13)};
    // "c" gets no entry, which is how the test covers a figure without known neighbours.
    std::map<std::string, FigureSequenceContext> contexts{{"a", {1, 2, std::nullopt, "図1"}},
                                                          {"b", {2, 2, "図1", std::nullopt}}};
    ollama.setChatHandler([](const Json& chat) {
        auto answer = descriptionAnswer(promptInput(chat));
        // The answer comes back in reverse, so the records can only be in candidate order if they
        // are matched by id and not by position.
        std::reverse(answer["figures"].begin(), answer["figures"].end());
        return FakeOllamaReply::answer(answer.dump());
    });
    const auto upserts = analyzer().requestDescriptions("本の題", candidates, contexts);
    ASSERT_EQ(upserts.size(), 3u);
    EXPECT_EQ(upserts[0].id, "a");
    EXPECT_EQ(upserts[2].id, "c");
    const auto chat = ollama.chatRequests().at(0);
    const std::string prompt = chat["messages"][1]["content"];
    // Everything up to and including the marker is compared with the title and the fixed
    // instructions; the input after it is checked field by field below.
    EXPECT_EQ(prompt.substr(0, prompt.rfind("入力JSON:\n") + std::string("入力JSON:\n").size()),
              "書籍「本の題" + std::string(figuretexts::descriptionInstructions()));
    EXPECT_EQ(chat["messages"][0]["content"].get<std::string>(), std::string(figuretexts::descriptionSystem()));
    const auto input = promptInput(chat);
    // The name is made of the figure's place in the request, counted from 1, and its page. Third
    // in the list and on page 13, "c" becomes "figure-003-p13.jpg".
    EXPECT_EQ(input[0]["image"], "figure-001-p12.jpg");
    EXPECT_EQ(input[2]["image"], "figure-003-p13.jpg");
    // A missing neighbour is sent as an empty string, but a missing context leaves out the whole
    // "sequence" object.
    EXPECT_EQ(input[0]["sequence"], (Json{{"position", 1}, {"total", 2}, {"previousLabel", ""}, {"nextLabel", "図1"}}));
    EXPECT_EQ(input[1]["sequence"]["nextLabel"], "");
    EXPECT_FALSE(input[2].contains("sequence"));
    EXPECT_EQ(input[0]["ocrLabel"], "図1");
    // One image per figure: unlike a crop request, a description request sends no page images.
    EXPECT_EQ(chat["messages"][1]["images"].size(), 3u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FigureAnalyzerTest, RecordsNameTheProviderThatAnswered) {
    // Both models can see images, so the switch would be a usable choice and only its timing keeps
    // it out of the record.
    ollama.setModels({{"qwen3-vl:latest", {"completion", "vision"}}, {"other-vl:latest", {"completion", "vision"}}});
    ollama.setChatHandler([this](const Json& chat) {
        // The reader picks another model while the request runs.
        settings->set(llm::settingsKeys::ollamaModel, "other-vl:latest");
        return FakeOllamaReply::answer(descriptionAnswer(promptInput(chat)).dump());
    });
    const auto upserts = analyzer().requestDescriptions("本", {figureCandidate("a", 1)}, {});
    // The identity must belong to the request that was answered. Reading the settings again after
    // the answer would name "other-vl:latest".
    EXPECT_EQ(upserts.at(0).model, "qwen3-vl:latest");
    EXPECT_EQ(upserts.at(0).provider, "ollama:qwen3-vl:latest");
}

TEST_F(FigureAnalyzerTest, ImageBundleHoldsJPEGsAndWebPsInCandidateOrder) {
    RecordingEncoder encoder;
    std::vector<FigureAnalysisCandidate> candidates{figureCandidate("x", 1), figureCandidate("y", 1),
                                                    figureCandidate("z", 2)};
    // A size of its own for the middle image shows that width and height are measured for each
    // image and stay with the right id.
    candidates[1].jpeg = grayJPEG(33, 21);
    auto bundle = FigureImageArtifactBundle::make(candidates, false, &encoder, 10);
    EXPECT_EQ(encoder.workers, std::vector<std::int64_t>{3});
    ASSERT_EQ(bundle.images.size(), 3u);
    EXPECT_TRUE(bundle.temporaryDirectory.filename().string().starts_with("Tomelet-FigureArtifacts-"));
    for (int i = 1; i <= 3; ++i) {
        // File names count from 1 with six digits, in candidate order, and the JPEG and the WebP
        // of a figure share the same number. The prefix of five zeros only works here because the
        // numbers stay below 10.
        EXPECT_TRUE(std::filesystem::exists(bundle.temporaryDirectory / "jpeg" / ("00000" + std::to_string(i) + ".jpg")));
        EXPECT_EQ(bundle.images[static_cast<std::size_t>(i - 1)].fileURL,
                  bundle.temporaryDirectory / "webp" / ("00000" + std::to_string(i) + ".webp"));
        EXPECT_TRUE(std::filesystem::exists(bundle.images[static_cast<std::size_t>(i - 1)].fileURL));
    }
    EXPECT_EQ(bundle.images[1].id, "y");
    EXPECT_EQ(bundle.images[1].width, 33);
    EXPECT_EQ(bundle.images[1].height, 21);
    bundle.removeTemporaryDirectory();
    // Removing the folder a second time is an error, not a silent success, so each bundle must be
    // cleaned up exactly once.
    EXPECT_THROW(bundle.removeTemporaryDirectory(), FileError);

    // Workers: the images or the processors, whichever is fewer, at least 1.
    std::vector<FigureAnalysisCandidate> forty(40, figureCandidate("w", 1));
    FigureImageArtifactBundle::make(forty, true, &encoder, 10).removeTemporaryDirectory();
    FigureImageArtifactBundle::make({candidates[0], candidates[1]}, false, &encoder, 10).removeTemporaryDirectory();
    FigureImageArtifactBundle::make({candidates[0]}, false, &encoder, 0).removeTemporaryDirectory();
    // With 10 processors, 3 images give 3 workers, 40 give 10 and 2 give 2. With 0 processors, one
    // image still gives 1.
    EXPECT_EQ(encoder.workers, (std::vector<std::int64_t>{3, 10, 2, 1}));

    // No candidates: an empty "jpeg" folder and no encoding.
    auto empty = FigureImageArtifactBundle::make({}, false, &encoder, 10);
    EXPECT_TRUE(empty.images.empty());
    EXPECT_TRUE(std::filesystem::is_empty(empty.temporaryDirectory / "jpeg"));
    // Still four entries: the empty bundle made no call to the encoder.
    EXPECT_EQ(encoder.workers.size(), 4u);
    empty.removeTemporaryDirectory();

    // A missing WebP or an undecodable JPEG fails and leaves nothing behind.
    // The first: an encoder whose interpreter is a script that skips a file.
    DoclingRuntimeLocations locations;
    locations.resourceDirectory = dir / "share";
    files::writeFileAtomically(*locations.resourceDirectory / "local.py", "# the script\n");
    // The script reads its arguments by position: `$1` is the Python script, `$2` the command,
    // `$4` the input folder and `$6` the output folder. It copies each JPEG under a .webp name
    // except 000002, and still exits normally, so only a check for the files themselves can notice
    // the gap.
    files::writeFileAtomically(*locations.resourceDirectory / "DoclingRuntime/python/bin/python3.12",
                               "#!/bin/sh\n# local.py encode-pages --input IN --output OUT --workers N\n"
                               "mkdir -p \"$6\"\nfor f in \"$4\"/*.jpg; do\n  b=$(basename \"$f\" .jpg)\n"
                               "  [ \"$b\" = 000002 ] || cp \"$f\" \"$6/$b.webp\"\ndone\n",
                               std::filesystem::perms(0755));
    locations.systemPython = dir / "no-python";
    // The script needs a PATH for `mkdir`, `basename` and `cp`, since its environment is given
    // here.
    locations.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}};
    locations.supportBase = dir / "support";
    locations.cacheBase = dir / "cache";
    // Points into the folder that `leftovers` lists, so files the runtime itself leaves behind
    // would be found too.
    locations.temporaryBase = dir / "tmp";
    LocalPageWebPEncoder skipping{DoclingRuntime(locations)};
    // The first WebP was written before the gap is noticed, so the clean-up has to remove a partly
    // filled folder.
    EXPECT_TRUE(isInvalidAnalyzerAnswer([&] { FigureImageArtifactBundle::make(candidates, false, &skipping, 10); }));
    EXPECT_TRUE(leftovers().empty());
    candidates[2].jpeg = {0xFF, 0xD8, 0xFF};
    // Only the failure and the clean-up are fixed here, not the type of the error.
    EXPECT_ANY_THROW(FigureImageArtifactBundle::make(candidates, false, &encoder, 10));
    EXPECT_TRUE(leftovers().empty());
}

TEST(FigureRunOrderTest, FiguresAreOrderedDownEachPageWithTheirNeighbours) {
    auto b = figureCandidate("b", 1, {0.1, 0.6, 0.5, 0.3});
    auto c = figureCandidate("c", 1, {0.1, 0.3, 0.5, 0.2});
    // "a" and "c" share a top edge at 0.5 (0.1 + 0.4 and 0.3 + 0.2), which makes them a tie, while
    // "b" reaches up to 0.9.
    auto a = figureCandidate("a", 1, {0.1, 0.1, 0.5, 0.4});
    auto later = figureCandidate("d", 2, {0.1, 0.9, 0.5, 0.1});
    later.figure.kind = "表";
    later.figure.number = "3-2";
    // "c" goes in before "a" but comes out after it, so the order of a tie doesn't depend on the
    // input. "d" has the highest top edge of all and is still last, because the page counts first.
    const auto sorted = Analyzer::sortForDescription({later, c, a, b});
    std::string order;
    for (const auto& s : sorted) order += s.figure.id;
    EXPECT_EQ(order, "bacd");
    auto contexts = Analyzer::makeSequenceContexts(sorted);
    // Positions count from 1 over all pages, and neighbours are linked across a page break: the
    // next label of "c" is "表3-2" from page 2.
    EXPECT_EQ(contexts["b"], (FigureSequenceContext{1, 4, std::nullopt, "図1"}));
    EXPECT_EQ(contexts["c"], (FigureSequenceContext{3, 4, "図1", "表3-2"}));
    EXPECT_EQ(contexts["d"], (FigureSequenceContext{4, 4, "図1", std::nullopt}));

    // A position or label already set on the candidate wins over the computed one: "a" is second
    // of three here but keeps position 7.
    a.sequencePosition = 7;
    a.previousLabel = "図6";
    contexts = Analyzer::makeSequenceContexts(Analyzer::sortForDescription({c, a, b}));
    EXPECT_EQ(contexts["a"].position, 7);
    EXPECT_EQ(contexts["a"].previousLabel, "図6");

    for (auto [count, bound] : std::vector<std::pair<std::size_t, std::int64_t>>{
             {1, 3}, {12, 3}, {13, 3}, {16, 4}, {20, 5}, {100, 25}}) {
        // The values fit a quarter of the figures, rounded down, with a floor of 3: 13 figures
        // still allow 3 and 16 allow 4.
        EXPECT_EQ(Analyzer::fallbackBound(count), bound) << count;
    }
}

TEST_F(FigureAnalyzerTest, RunRefusesEmptyListsAndBlindModels) {
    EXPECT_TRUE(isInvalidAnalyzerAnswer([&] { analyzer().analyze("本", {}, false); }));
    // No request of any kind was made, so the empty list is refused before the model is even
    // looked up.
    EXPECT_TRUE(ollama.requests().empty());

    // The model exists but lists no vision capability. That must surface as a provider error
    // before any chat request, not as an invalid answer that would lead to retries and fallbacks.
    ollama.setModels({{"qwen3-vl:latest", {"completion"}}});
    try {
        analyzer().analyze("本", {figureCandidate("a", 1)}, false);
        FAIL() << "a model without images was used";
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.errorCase(), LLMProviderError::Case::imageInputUnsupported);
    }
    EXPECT_TRUE(ollama.chatRequests().empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FigureAnalyzerTest, WholeRunKeepsDescribesAndMarksCropFallbacks) {
    // "bad" never gets a valid crop answer but its own crop is sound; "gone"
    // is rejected; "slow" is described last of all.
    std::vector<FigureAnalysisCandidate> candidates{figureCandidate("slow", 1), figureCandidate("bad", 2),
                                                    figureCandidate("gone", 3), figureCandidate("ok", 4)};
    profile.figureAIConcurrency = 3;
    std::atomic<int> described{0};
    ollama.setChatHandler([&](const Json& chat) {
        const auto input = promptInput(chat);
        if (isCropRequest(chat)) {
            if (input[0]["id"] == "bad") return FakeOllamaReply::answer("{}");
            auto answer = cropAnswerAccepting(input);
            if (input[0]["id"] == "gone") answer["figures"][0]["action"] = "reject";
            return FakeOllamaReply::answer(answer.dump());
        }
        if (input[0]["id"] == "slow") {
            // Answers after the others when the governor lets them run
            // beside it; bounded, so a busy machine only weakens the check.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Holding back the first figure makes its description finish last, which would put
            // "slow" at the end if results were collected as they arrive.
            while (described.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ++described;
        return FakeOllamaReply::answer(descriptionAnswer(input).dump());
    });
    RecordingEncoder encoder;
    auto o = options();
    o.encoder = &encoder;
    const auto log = std::make_shared<PipelineRunLog>(std::nullopt, "book-1");
    // The log is bound to this scope, so `scope` must stay alive until `analyze` has returned.
    auto scope = PipelineRunLog::current.bind(log);
    auto result = OpenAIFigureDescriptionAnalyzer(o).analyze("本", candidates, false);
    ASSERT_EQ(result.figures.size(), 3u);
    // Every batch of every stage is one figure request of the run log.
    std::map<std::string, int> requests;
    for (const auto& request : log->snapshot().figureRequests) ++requests[request.stage];
    // The counts are per batch, not per HTTP call: "bad" is asked more than once but counts once
    // in each stage. Without "gone", three figures remain for verification and three for
    // description.
    EXPECT_EQ(requests, (std::map<std::string, int>{{"crop-review", 4}, {"crop-verification", 3}, {"description", 3}}));
    EXPECT_EQ(result.figures[0].id, "slow");
    EXPECT_EQ(result.figures[1].id, "bad");
    EXPECT_EQ(result.figures[2].id, "ok");
    // A crop fallback does not stop the description: "bad" keeps its old crop and still gets a
    // model's text.
    EXPECT_EQ(result.figures[1].source, "docling-bbox+crop-fallback+metadata-review+multimodal-figure-analysis");
    EXPECT_EQ(result.figures[2].source, "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis");
    ASSERT_EQ(result.images.size(), 3u);
    EXPECT_EQ(result.images[1].id, "bad");
    // The same figure appears once for each stage in which it fell back.
    EXPECT_EQ(result.validationFallbacks, (std::vector<FigureValidationFallback>{{"bad", 2, "crop-review"},
                                                                           {"bad", 2, "crop-verification"}}));
    // Verification saw the reviewed crop as the protected content.
    const auto verifications = chats(true);
    bool sawProtected = false;
    for (const auto& chat : verifications) {
        const auto input = promptInput(chat);
        // The candidates start without a content rectangle, so the review request for "ok" can't
        // contain this field; finding it means that the verification request had it.
        if (input[0]["id"] == "ok" && input[0].contains("protectedDoclingContentRect")) sawProtected = true;
    }
    EXPECT_TRUE(sawProtected);
    // After a successful run the folder belongs to the caller, who has to remove it once the
    // images have been used.
    removeTemporaryDirectory(result);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FigureAnalyzerTest, AllRejectedMeansNoFurtherRequests) {
    ollama.setChatHandler([](const Json& chat) {
        auto answer = cropAnswerAccepting(promptInput(chat));
        for (auto& f : answer["figures"]) f["action"] = "reject";
        return FakeOllamaReply::answer(answer.dump());
    });
    RecordingEncoder encoder;
    auto o = options();
    o.encoder = &encoder;
    // Both figures are on one page and fit into one crop request, so a single chat request is the
    // total for the whole run.
    auto result = OpenAIFigureDescriptionAnalyzer(o).analyze("本", {figureCandidate("a", 1), figureCandidate("b", 1)}, false);
    EXPECT_TRUE(result.figures.empty());
    EXPECT_TRUE(result.images.empty());
    // The empty result still has its folder, so callers can clean up in the same way as after a
    // full run.
    EXPECT_TRUE(std::filesystem::is_directory(result.temporaryDirectory / "jpeg"));
    EXPECT_EQ(ollama.chatRequests().size(), 1u);
    EXPECT_TRUE(encoder.workers.empty());
    removeTemporaryDirectory(result);
}

TEST_F(FigureAnalyzerTest, DescriptionFallbacksAreBoundedAndSingleFiguresHaveNone) {
    std::vector<FigureAnalysisCandidate> twelve;
    // Twelve figures allow three fallbacks, and with one page each the handler again sees one
    // figure per request.
    for (int i = 0; i < 12; ++i) twelve.push_back(figureCandidate("f" + std::to_string(i), i + 1));
    twelve[0].figure.kind = "写真";
    std::set<std::string> failing{"f0", "f1", "f2"};
    // The handler runs on the server's side while the test changes `failing` later on, so both
    // take this lock.
    std::mutex mutex;
    ollama.setChatHandler([&](const Json& chat) {
        const auto input = promptInput(chat);
        if (isCropRequest(chat)) {
            // f0 also falls back in both crop passes: still one figure.
            if (input[0]["id"] == "f0") return FakeOllamaReply::answer("{}");
            return FakeOllamaReply::answer(cropAnswerAccepting(input).dump());
        }
        std::lock_guard lock(mutex);
        if (failing.contains(input[0]["id"].get<std::string>())) return FakeOllamaReply::answer(R"({"figures":[]})");
        return FakeOllamaReply::answer(descriptionAnswer(input).dump());
    });
    RecordingEncoder encoder;
    auto o = options();
    o.encoder = &encoder;
    auto result = OpenAIFigureDescriptionAnalyzer(o).analyze("本", twelve, false);
    ASSERT_EQ(result.figures.size(), 12u);
    EXPECT_EQ(result.figures[0].source, "docling-bbox+crop-fallback+ocr-only");
    EXPECT_EQ(result.figures[0].kind, "図表");
    EXPECT_EQ(result.figures[1].source, "docling-bbox+codex-crop-review+ocr-only");
    // "f0" falls back in review, verification and description, and "f1" and "f2" in description
    // only: 3 + 1 + 1 = 5 entries. The bound and the logged count go by distinct figures, which
    // are 3.
    EXPECT_EQ(result.validationFallbacks.size(), 5u);
    EXPECT_EQ(FigureValidationFallback::logMetadata(result.validationFallbacks).at("count"), "3");
    removeTemporaryDirectory(result);

    // A fourth distinct figure ends the run, and leaves no folder behind.
    {
        // The block releases the lock before the next run starts; holding it through `analyze`
        // would leave the handler waiting forever.
        std::lock_guard lock(mutex);
        failing.insert("f3");
    }
    EXPECT_TRUE(isInvalidAnalyzerAnswer([&] { OpenAIFigureDescriptionAnalyzer(o).analyze("本", twelve, false); }));

    // A single figure whose description stays invalid fails the run.
    EXPECT_TRUE(isInvalidAnalyzerAnswer([&] { OpenAIFigureDescriptionAnalyzer(o).analyze("本", {twelve[1]}, true); }));
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace tomelet::testing

namespace tomelet::testing {
namespace {

TEST_F(FigureAnalyzerTest, ACancelledRunStopsBeforeTheNextBatchAndLeavesNothing) {
    std::stop_source stop;
    // One worker and two pages make two crop batches in a row, so the second would have to follow
    // the stop.
    profile.figureAIConcurrency = 1;
    ollama.setChatHandler([&](const Json& chat) {
        // The stop comes while the first request is being answered. The answer itself is valid, so
        // only the cancellation can end the run.
        stop.request_stop();
        return FakeOllamaReply::answer(cropAnswerAccepting(promptInput(chat)).dump());
    });
    // The request under way is given up too: the error is a cancellation,
    // and no fallback hides it.
    try {
        analyzer().analyze("本", {figureCandidate("a", 1), figureCandidate("b", 2)}, false, stop.get_token());
        ADD_FAILURE() << "the cancelled run finished";
    } catch (const Error& e) {
        EXPECT_TRUE(isCancellation(e)) << e.description();
    }
    // One request in total also means that the cancelled one was not sent again.
    EXPECT_EQ(ollama.chatRequests().size(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace tomelet::testing
