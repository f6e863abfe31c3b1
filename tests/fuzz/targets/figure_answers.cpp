#include "figures/figure_description_analyzer.h"
#include "fuzz_target.h"

#include <map>

// The model's answers as the figure analysis reads them: a crop answer for
// two figures of one page in each of the three modes, and a description
// answer turned into the figures' records. A crop that is taken lies on the
// page.
namespace {

using namespace tomelet;
using Analyzer = OpenAIFigureDescriptionAnalyzer;

FigureAnalysisCandidate candidate(const std::string& id, NormalizedRect crop) {
    FigureAnalysisCandidate c;
    c.figure.id = id;
    c.figure.pageNumber = 4;
    c.figure.kind = "図";
    c.figure.number = id == "a" ? "1" : "2";
    c.figure.title = "タイトル" + id;
    c.figure.caption = "図" + c.figure.number + " タイトル" + id;
    c.figure.crop = crop;
    c.figure.source = "detected";
    c.pageContext = "本文";
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Analyzer::Candidates candidates{candidate("a", {0.1, 0.2, 0.5, 0.4}),
                                                 candidate("b", {0.1, 0.65, 0.5, 0.3})};
    const std::string answer(fuzz::bytes(data, size));
    fuzz::acceptTypedErrors([&] {
        const auto batch = Analyzer::decodeCropReviewAnswer(answer, candidates);
        for (const auto mode :
             {FigureCropReviewMode::review, FigureCropReviewMode::humanSelected, FigureCropReviewMode::verification}) {
            fuzz::acceptTypedErrors([&] {
                for (const auto& outcome : Analyzer::cropReviewOutcomes(batch.figures, candidates, mode)) {
                    if (outcome.isRejected) continue;
                    const auto& crop = outcome.candidate.figure.crop;
                    if (!(crop.x >= 0 && crop.y >= 0 && crop.x + crop.width <= 1 && crop.y + crop.height <= 1))
                        __builtin_trap();
                }
            });
        }
    });
    fuzz::acceptTypedErrors([&] {
        const auto batch = Analyzer::decodeDescriptionAnswer(answer, candidates);
        std::map<std::string, FigureDescriptionDraft> drafts;
        for (const auto& draft : batch.figures) drafts[draft.id] = draft;
        for (const auto& c : candidates) {
            if (!drafts.contains(c.figure.id)) continue;
            Analyzer::makeFigureUpsert(c, drafts, {"ollama:model", "model", std::nullopt});
        }
    });
    return 0;
}
