/*
 * Checks how the analyzer has a model review figure crops, from the request to the outcome kept
 * for each candidate. Some tests pass answers straight to the static decoding and rule functions;
 * the others go through the scripted loopback model and inspect the requests it received. A
 * refused answer is asked for again, then its batch is halved until single figures remain, and
 * those fall back to the crop they came with. The review mode decides whether a reject is allowed
 * and whether there is a fallback at all, so the same candidate can end differently in review, in
 * verification and as a human pick.
 */
#include "figure_analyzer_support.h"

#include "figures/figure_prompt_texts.h"
#include "model/tomelet_error.h"
#include "platform/crypto/digest.h"

namespace tomelet::testing {
namespace {

using Analyzer = OpenAIFigureDescriptionAnalyzer;
using Mode = FigureCropReviewMode;

// Only this one error case counts as an invalid answer. Other cases return false, and exceptions
// of other types pass through and fail the calling test.
bool isInvalidAnswer(const std::function<void()>& f) {
    try {
        f();
    } catch (const TomeletError& e) {
        return e.errorCase() == TomeletError::Case::invalidFigureDescriptions;
    }
    return false;
}

TEST_F(FigureAnalyzerTest, CropRequestSendsPageImagesFirstAndTheGoldenPrompt) {
    // Both candidates lie on page 12, so the page image is sent once: one page and two figures
    // make the 3 images expected below. The optional rectangles and the second kind and number put
    // more of the prompt's fields into the golden text.
    auto first = figureCandidate("f1", 12, {0.1, 0.45, 0.5, 0.35});
    first.figure.captionRect = NormalizedRect{0.1, 0.45, 0.3, 0.05};
    first.figure.doclingContentRect = NormalizedRect{0.12, 0.52, 0.4, 0.25};
    auto second = figureCandidate("f2", 12, {0.1, 0.1, 0.6, 0.3});
    second.figure.kind = "表";
    second.figure.number = "2/3";
    second.figure.supplementaryTextRect = NormalizedRect{0.1, 0.1, 0.2, 0.03};
    ollama.setChatHandler([](const Json& chat) { return FakeOllamaReply::answer(cropAnswerAccepting(promptInput(chat)).dump()); });

    const auto outcomes = analyzer().requestCropReview("本のタイトル", {first, second}, Mode::review);
    ASSERT_EQ(outcomes.size(), 2u);
    const auto chat = ollama.chatRequests().at(0);
    // Compared as a whole string, so any change in wording, number format or field order of the
    // prompt means the golden file must change with it.
    EXPECT_EQ(chat["messages"][1]["content"].get<std::string>(),
              files::readFile(testDataPath("figures/crop-review-prompt.txt")));
    EXPECT_EQ(chat["messages"][0]["content"].get<std::string>(), std::string(figuretexts::cropReviewSystem()));
    EXPECT_EQ(chat["messages"][1]["images"].size(), 3u);
    // The schema itself limits the actions, so the model is told what it may answer before the
    // answer is checked.
    EXPECT_EQ(chat["format"]["properties"]["figures"]["items"]["properties"]["action"]["enum"],
              Json::array({"accept", "adjust", "reject"}));
    // The working folder is gone after the request.
    EXPECT_TRUE(leftovers().empty());

    // The same candidates in verification: the final-check text, no "reject".
    ollama.setChatHandler([](const Json& chat) { return FakeOllamaReply::answer(cropAnswerAccepting(promptInput(chat)).dump()); });
    analyzer().requestCropReview("本のタイトル", {first}, Mode::verification);
    // The requests of a test pile up on the one server, so the second call is found at index 1.
    const auto verification = ollama.chatRequests().at(1);
    EXPECT_EQ(verification["messages"][0]["content"].get<std::string>(), std::string(figuretexts::cropFinalCheckSystem()));
    EXPECT_EQ(verification["format"]["properties"]["figures"]["items"]["properties"]["action"]["enum"],
              Json::array({"accept", "adjust"}));
}

TEST(FigureCropAnswerTest, AnswersAreCheckedStrictly) {
    const std::vector<FigureAnalysisCandidate> candidates{figureCandidate("a", 1), figureCandidate("b", 1)};
    // The crop equals the default crop of `figureCandidate`, so no case fails because of its
    // rectangle and only the named difference counts.
    auto draft = [](const std::string& id, const std::string& action) {
        return Json{{"id", id},
                    {"action", action},
                    {"crop", {{"x", 0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.4}}},
                    {"confidence", 0.5},
                    {"reason", "理由"}};
    };
    struct Case {
        const char* name;
        std::string answer;
        Mode mode;
        bool valid;
    };
    // Every candidate must be answered exactly once, in any order; the fenced case lists "b"
    // before "a" and is valid. Actions are matched with their exact case. A reject is valid only
    // in review.
    const std::vector<Case> cases{
        {"both accepted", Json{{"figures", {draft("a", "accept"), draft("b", "adjust")}}}.dump(), Mode::review, true},
        {"in a code fence", "```json\n" + Json{{"figures", {draft("b", "accept"), draft("a", "accept")}}}.dump() + "\n```",
         Mode::review, true},
        {"one id twice", Json{{"figures", {draft("a", "accept"), draft("a", "accept")}}}.dump(), Mode::review, false},
        {"one left out", Json{{"figures", {draft("a", "accept")}}}.dump(), Mode::review, false},
        {"one added", Json{{"figures", {draft("a", "accept"), draft("b", "accept"), draft("c", "accept")}}}.dump(),
         Mode::review, false},
        {"a foreign id", Json{{"figures", {draft("a", "accept"), draft("c", "accept")}}}.dump(), Mode::review, false},
        {"capitalised", Json{{"figures", {draft("a", "Accept"), draft("b", "accept")}}}.dump(), Mode::review, false},
        {"all capitals", Json{{"figures", {draft("a", "ACCEPT"), draft("b", "accept")}}}.dump(), Mode::review, false},
        {"reject in review", Json{{"figures", {draft("a", "reject"), draft("b", "accept")}}}.dump(), Mode::review, true},
        {"reject of a human pick", Json{{"figures", {draft("a", "reject"), draft("b", "accept")}}}.dump(),
         Mode::humanSelected, false},
        {"reject in verification", Json{{"figures", {draft("a", "reject"), draft("b", "accept")}}}.dump(),
         Mode::verification, false},
        {"not JSON", "figures: none", Mode::review, false},
        {"crop missing", R"({"figures":[{"id":"a","action":"accept","confidence":0.5,"reason":"r"}]})", Mode::review,
         false},
    };
    for (const auto& c : cases) {
        // Both steps run inside one check because either may refuse. The decoder isn't given the
        // mode, so refusing a reject that is otherwise well formed falls to `cropReviewOutcomes`.
        const bool invalid = isInvalidAnswer([&] {
            const auto batch = Analyzer::decodeCropReviewAnswer(c.answer, candidates);
            Analyzer::cropReviewOutcomes(batch.figures, candidates, c.mode);
        });
        EXPECT_EQ(!invalid, c.valid) << c.name;
    }

    // A rejecting draft drops the candidate even with a crop off the page.
    auto offPage = draft("a", "reject");
    // The right edge would be at 0.9 + 0.5 = 1.4, which would be refused for a figure that is
    // kept. A rejected figure has no further use for its crop.
    offPage["crop"] = {{"x", 0.9}, {"y", 0.9}, {"width", 0.5}, {"height", 0.5}};
    const auto batch =
        Analyzer::decodeCropReviewAnswer(Json{{"figures", {offPage, draft("b", "accept")}}}.dump(), candidates);
    const auto outcomes = Analyzer::cropReviewOutcomes(batch.figures, candidates, Mode::review);
    EXPECT_TRUE(outcomes[0].isRejected);
    EXPECT_FALSE(outcomes[1].isRejected);
    // A kept figure is marked as reviewed in the outcome's copy; the candidates passed in are
    // const.
    EXPECT_TRUE(outcomes[1].candidate.figure.isCropReviewedByCodex);
}

// The y axis runs upwards: a crop's y is its bottom edge, and y + height is its top. "beyond the
// top" therefore fails because 0.8 + 0.3 = 1.1 passes the page's edge.
TEST(FigureCropRulesTest, CropsMustHoldTheProtectedRectangles) {
    BookFigure figure;
    figure.captionRect = NormalizedRect{0.2, 0.2, 0.3, 0.05};
    BookFigure withContent;
    withContent.doclingContentRect = NormalizedRect{0.2, 0.2, 0.5, 0.5};
    struct Case {
        const char* name;
        NormalizedRect crop;
        const BookFigure* figure;
        bool valid;
    };
    const BookFigure plain;
    // Against the caption at y 0.2, a crop that starts 0.001 too high still passes and one 0.003
    // too high does not, so the tolerance lies between them. For the content of 0.5 × 0.5, a
    // height of 0.43 covers 0.43 / 0.5 = 86 % and passes, while 0.42 covers 84 % and fails.
    const std::vector<Case> cases{
        {"right edge exactly on the page's", {0.5, 0.1, 0.5, 0.3}, &plain, true},
        {"0.039 wide", {0.1, 0.1, 0.039, 0.3}, &plain, false},
        {"0.024 high", {0.1, 0.1, 0.3, 0.024}, &plain, false},
        {"beyond the top", {0.1, 0.8, 0.3, 0.3}, &plain, false},
        {"negative x", {-0.01, 0.1, 0.3, 0.3}, &plain, false},
        {"not a number", {std::nan(""), 0.1, 0.3, 0.3}, &plain, false},
        {"bottom 0.001 above the caption's", {0.1, 0.201, 0.6, 0.5}, &figure, true},
        {"bottom 0.003 above the caption's", {0.1, 0.203, 0.6, 0.5}, &figure, false},
        {"covers all of the content", {0.1, 0.1, 0.8, 0.8}, &withContent, true},
        {"covers 86 % of the content", {0.2, 0.2, 0.5, 0.43}, &withContent, true},
        {"covers 84 % of the content", {0.2, 0.2, 0.5, 0.42}, &withContent, false},
    };
    for (const auto& c : cases) {
        // A refused crop comes back as an empty optional, not as an exception or a corrected
        // rectangle.
        EXPECT_EQ(Analyzer::validatedCrop(c.crop, *c.figure).has_value(), c.valid) << c.name;
    }
}

TEST_F(FigureAnalyzerTest, InvalidBatchesAreRetriedThenHalvedDownToFallbacks) {
    std::vector<FigureAnalysisCandidate> batch;
    // Called directly, `reviewCrops` takes the list as one batch, so five go out together although
    // the profile allows four per request.
    for (int i = 0; i < 5; ++i) batch.push_back(figureCandidate("f" + std::to_string(i), 3));
    batch[4].figure.crop = {0.1, 0.1, 0.03, 0.3}; // breaks the crop rules itself
    ollama.setChatHandler([](const Json&) { return FakeOllamaReply::answer(R"({"figures":[]})"); });

    FigureValidationFallbackRecorder recorder(10);
    const auto review = analyzer().reviewCrops("本", batch, Mode::review, &recorder);
    std::vector<std::size_t> sizes;
    for (const auto& chat : ollama.chatRequests()) sizes.push_back(promptInput(chat).size());
    // Each batch is asked twice before it is split, and the first half is finished before the
    // second begins: 5 becomes 2 and 3, the 2 becomes 1 and 1, the 3 becomes 1 and 2. That makes 9
    // batches with 2 requests each, 18 in all.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5, 2, 2, 1, 1, 1, 1, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1}));
    ASSERT_EQ(review.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(review[static_cast<std::size_t>(i)].isRejected) << i;
    // In review, a fallback keeps a candidate only if its own crop passes the rules. The fifth is
    // 0.03 wide and is dropped, while the other four stay.
    EXPECT_TRUE(review[4].isRejected);
    // The dropped figure is recorded as a fallback as well, so all five ids are there.
    EXPECT_EQ(recorder.figureIDs("crop-review").size(), 5u);

    // The same candidate is kept when it falls back in verification.
    const auto verified = analyzer().verifyCrops("本", {batch[4]}, &recorder);
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_FALSE(verified[0].isRejected);
    // Fallbacks are kept per stage, so the five ids from the review do not appear here.
    EXPECT_EQ(recorder.figureIDs("crop-verification"), std::set<std::string>{"f4"});

    // A figure the user picked has no fallback: the failure ends the pass.
    EXPECT_TRUE(isInvalidAnswer([&] { analyzer().reviewCrops("本", {batch[0]}, Mode::humanSelected, nullptr); }));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FigureAnalyzerTest, ATransientFailureMakesTheWholeBatchFallBack) {
    const std::vector<FigureAnalysisCandidate> batch{figureCandidate("a", 2), figureCandidate("b", 2)};
    ollama.setChatHandler([](const Json& chat) {
        const auto input = promptInput(chat);
        // The invalid answer for the pair forces a split, so that "a" can succeed alone before "b"
        // meets the server error.
        if (input.size() == 2) return FakeOllamaReply::answer(R"({"figures":[]})");
        if (input[0]["id"] == "a") {
            auto answer = cropAnswerAccepting(input);
            // The crop is valid but differs from the candidate's own, so the comparison below
            // would fail if this answer were kept.
            answer["figures"][0]["crop"] = {{"x", 0.05}, {"y", 0.1}, {"width", 0.7}, {"height", 0.6}};
            return FakeOllamaReply::answer(answer.dump());
        }
        return FakeOllamaReply::failure(503, "service unavailable");
    });
    FigureValidationFallbackRecorder recorder(10);
    const auto outcomes = analyzer().reviewCrops("本", batch, Mode::review, &recorder);
    ASSERT_EQ(outcomes.size(), 2u);
    // "a" had been answered, yet falls back with its old crop like "b".
    EXPECT_EQ(outcomes[0].candidate, batch[0]);
    EXPECT_EQ(outcomes[1].candidate, batch[1]);
    EXPECT_EQ(recorder.figureIDs("crop-review"), (std::set<std::string>{"a", "b"}));
    // The scripted sleeper counts the pauses and returns at once, so the retries are verified
    // without waiting for them.
    EXPECT_EQ(pauses.load(), 3);
}

TEST_F(FigureAnalyzerTest, CandidateImagesAreCutFromThePageOrElseTheirOwn) {
    auto cut = figureCandidate("cut", 1);
    auto uncuttable = figureCandidate("own", 2);
    // These bytes can't be decoded as an image, which forces the fallback to the figure's own
    // JPEG.
    uncuttable.fullPageJPEG = {1, 2, 3};
    ollama.setChatHandler([](const Json& chat) {
        auto answer = cropAnswerAccepting(promptInput(chat));
        answer["figures"][0]["action"] = "adjust";
        answer["figures"][0]["crop"] = {{"x", 0.0}, {"y", 0.0}, {"width", 0.5}, {"height", 0.5}};
        return FakeOllamaReply::answer(answer.dump());
    });
    const auto outcomes = analyzer().requestCropReview("本", {uncuttable}, Mode::review);
    const auto images = ollama.chatRequests().at(0)["messages"][1]["images"];
    ASSERT_EQ(images.size(), 2u);
    // The page image comes first, so index 1 is the figure. It must be the original bytes, not a
    // new encoding.
    EXPECT_EQ(images[1].get<std::string>(), crypto::base64(uncuttable.jpeg));
    // The new crop can't be cut either: the candidate keeps its image.
    EXPECT_EQ(outcomes[0].candidate.jpeg, uncuttable.jpeg);
    // The crop follows the answer even though the image couldn't, so here the rectangle and the
    // image no longer match.
    EXPECT_EQ(outcomes[0].candidate.figure.crop, (NormalizedRect{0, 0, 0.5, 0.5}));

    const auto reviewed = analyzer().requestCropReview("本", {cut}, Mode::review);
    const auto pageCut = Analyzer::croppedPageJPEG(cut.fullPageJPEG, {0, 0, 0.5, 0.5});
    ASSERT_TRUE(pageCut);
    EXPECT_EQ(reviewed[0].candidate.jpeg, *pageCut);
    const auto decoded = image::decodeJPEG(*pageCut);
    // Half of the 200 × 300 page is 100 × 150, which differs from the candidate's own 60 × 40 and
    // so proves that the image was cut anew.
    EXPECT_EQ(decoded->width, 100);
    EXPECT_EQ(decoded->height, 150);
}

TEST(FigureCropBatchesTest, BatchesNeverMixPages) {
    std::vector<FigureAnalysisCandidate> candidates;
    // The pages alternate, so a batcher that only watched for a change of page between neighbours
    // would give other groups.
    for (auto [id, page] : std::vector<std::pair<std::string, int>>{{"a", 5}, {"b", 3}, {"c", 5}, {"d", 5}, {"e", 3}}) {
        candidates.push_back(figureCandidate(id, page));
    }
    auto ids = [](const std::vector<std::vector<FigureAnalysisCandidate>>& batches) {
        std::vector<std::string> out;
        for (const auto& batch : batches) {
            std::string joined;
            for (const auto& c : batch) joined += c.figure.id;
            out.push_back(joined);
        }
        return out;
    };
    // Pages come in order of first appearance, 5 before 3, and candidates keep their order within
    // a page. With a size of 2, "d" stays alone instead of being joined with "b" of the next page.
    EXPECT_EQ(ids(Analyzer::cropReviewBatches(candidates, 2)), (std::vector<std::string>{"ac", "d", "be"}));
    // A size of 0 is treated as 1, so each candidate still gets its batch.
    EXPECT_EQ(ids(Analyzer::cropReviewBatches(candidates, 0)), (std::vector<std::string>{"a", "c", "d", "b", "e"}));
}

} // namespace
} // namespace tomelet::testing
