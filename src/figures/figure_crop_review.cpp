// The two crop passes: requests, the strict answer check, the crop rules and
// the fallback of a candidate no acceptable answer came for.
#include "figures/figure_description_analyzer.h"

#include "figures/figure_answer_text.h"
#include "figures/figure_prompt_texts.h"
#include "figures/figure_request_tracing.h"
#include "local/batch_retry.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/image/bitmap_operations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace tomelet {

namespace {

// Settles every candidate's crop by asking the selected model in two passes, the second working on
// what the first kept. reviewAndVerifyCrops runs cropPass for each of them; cropPass batches the
// candidates by page and hands each batch to reviewCrops, which sends requestCropReview and splits
// the batch or falls back when no acceptable answer comes. An answer is checked twice, first for
// shape, ids and ranges, then for geometry against the figure's protected rectangles, and both
// checks fail with invalidFigureDescriptions, the one case the splitting reacts to. Rectangles
// stay fractions of the page, measured from its bottom left, until croppedPageJPEG turns them into
// pixels.
constexpr double kMinimumCropWidth = 0.04;
// Both minimums are fractions of the page: on a page of 1000 by 1400 pixels a crop has to be at
// least 40 pixels wide and 35 high.
constexpr double kMinimumCropHeight = 0.025;
// Slack for each edge of a protected text rectangle, also in page fractions: 2 pixels on a page
// 1000 pixels wide.
constexpr double kProtectedTolerance = 0.002;
// Share of the content box's area that has to stay inside the crop, so an adjustment may cut off
// up to 15 percent of it.
constexpr double kMinimumContentCoverage = 0.85;

// No stage means no fallback: reviewCrops then leaves its per-figure operation empty. The name
// "crop-review" is also the key analyze uses to find the figures that fell back, so both places
// have to change together.
std::optional<std::string> fallbackStage(FigureCropReviewMode mode) {
    switch (mode) {
    case FigureCropReviewMode::review: return "crop-review";
    case FigureCropReviewMode::verification: return "crop-verification";
    case FigureCropReviewMode::humanSelected: return std::nullopt;
    }
    return std::nullopt;
}

json::Json rectJSON(const NormalizedRect& r) {
    return json::Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// Each edge is tested on its own. With an inner rectangle starting at x 0.100, a crop starting at
// 0.101 still contains it and one starting at 0.103 doesn't.
bool contains(const NormalizedRect& crop, const NormalizedRect& inner) {
    return crop.x <= inner.x + kProtectedTolerance && crop.y <= inner.y + kProtectedTolerance &&
           crop.x + crop.width >= inner.x + inner.width - kProtectedTolerance &&
           crop.y + crop.height >= inner.y + inner.height - kProtectedTolerance;
}

std::string pageName(std::int64_t page) { return "page-p" + std::to_string(page) + ".jpg"; }

// The position keeps several figures of one page apart: position 7 on page 12 gives
// "candidate-007-p12.jpg". Positions above 999 simply take more digits.
std::string candidateName(std::size_t position, std::int64_t page) {
    char number[32];
    std::snprintf(number, sizeof number, "%03zu", position);
    return "candidate-" + std::string(number) + "-p" + std::to_string(page) + ".jpg";
}

// The view borrows the vector's memory, so the vector has to outlive every use of it.
std::string_view bytesOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Only reads the fields. The action, confidence and reason are judged by decodeCropReviewAnswer
// and the rectangle by validatedCrop, which needs the figure to compare with.
FigureCropReviewDraft readCropDraft(const json::Reader& r) {
    FigureCropReviewDraft draft;
    draft.id = r.required<std::string>("id");
    draft.action = r.required<std::string>("action");
    draft.crop = r.required<NormalizedRect>("crop");
    draft.confidence = r.required<double>("confidence");
    draft.reason = r.required<std::string>("reason");
    return draft;
}

} // namespace

// Both schemas are built on first use and live until the program ends, so the returned reference
// stays valid; the initialisation of function statics is also safe when concurrent batches arrive
// here together. Only the review mode offers "reject". The schema goes out with the request, but
// the answer is still checked in full when it comes back.
const JSONValue& OpenAIFigureDescriptionAnalyzer::cropReviewSchema(FigureCropReviewMode mode) {
    auto build = [](bool mayReject) {
        json::Json actions = mayReject ? json::Json::array({"accept", "adjust", "reject"})
                                       : json::Json::array({"accept", "adjust"});
        // Bounds each number by itself and can't express a sum: x 0.7 with width 0.5 fits this
        // schema, and validatedCrop refuses it because it ends at 1.2.
        json::Json unit = {{"type", "number"}, {"minimum", 0}, {"maximum", 1}};
        json::Json schema = {
            {"type", "object"},
            {"additionalProperties", false},
            {"required", {"figures"}},
            {"properties",
             {{"figures",
               {{"type", "array"},
                {"items",
                 {{"type", "object"},
                  {"additionalProperties", false},
                  {"required", {"id", "action", "crop", "confidence", "reason"}},
                  {"properties",
                   {{"id", {{"type", "string"}, {"minLength", 1}}},
                    {"action", {{"type", "string"}, {"enum", actions}}},
                    {"crop",
                     {{"type", "object"},
                      {"additionalProperties", false},
                      {"required", {"x", "y", "width", "height"}},
                      {"properties", {{"x", unit}, {"y", unit}, {"width", unit}, {"height", unit}}}}},
                    {"confidence", unit},
                    {"reason", {{"type", "string"}, {"minLength", 1}}}}}}}}}}}};
        return JSONValue::fromJSON(json::Reader(schema));
    };
    static const JSONValue review = build(true);
    static const JSONValue confirmOnly = build(false);
    return mode == FigureCropReviewMode::review ? review : confirmOnly;
}

// Accepts an answer as a whole or not at all, so one bad figure discards the others as well. The
// drafts keep the answer's order; cropReviewOutcomes puts them back into the candidates' order.
FigureCropReviewBatch OpenAIFigureDescriptionAnalyzer::decodeCropReviewAnswer(const std::string& answer,
                                                                              const Candidates& candidates) {
    FigureCropReviewBatch batch;
    // Decoding errors from the parse and the field reads are turned into
    // invalidFigureDescriptions, because splittingOn in reviewCrops is given that case alone.
    try {
        const auto document = json::parse(figureAnswerJSONText(answer));
        const json::Reader root(document);
        const auto figures = root.member("figures");
        if (!figures.json().is_array()) throw TomeletError::invalidFigureDescriptions();
        for (std::size_t i = 0; i < figures.json().size(); ++i) {
            batch.figures.push_back(readCropDraft(json::Reader(figures.json()[i])));
        }
    } catch (const json::DecodingError&) {
        throw TomeletError::invalidFigureDescriptions();
    }
    // The count, the duplicate check and the set comparison together demand exactly one draft for
    // each candidate. For candidates a and b, the answer a, a has the right count but fails as a
    // duplicate, and a, c fails the comparison. Candidate ids have to be unique within a request,
    // since two candidates sharing an id could never satisfy all three checks.
    if (batch.figures.size() != candidates.size()) throw TomeletError::invalidFigureDescriptions();
    std::set<std::string> ids;
    for (const auto& draft : batch.figures) {
        if (!ids.insert(draft.id).second) throw TomeletError::invalidFigureDescriptions();
    }
    std::set<std::string> expected;
    for (const auto& candidate : candidates) expected.insert(candidate.figure.id);
    if (ids != expected) throw TomeletError::invalidFigureDescriptions();
    for (const auto& draft : batch.figures) {
        const bool knownAction = draft.action == "accept" || draft.action == "adjust" || draft.action == "reject";
        // The range is written as a negated "inside" test so that a NaN confidence is refused too.
        // "reject" counts as a known action in every mode here; whether the mode allows it is
        // decided in cropReviewOutcomes.
        if (!knownAction || !(draft.confidence >= 0 && draft.confidence <= 1) || text::isBlank(draft.reason)) {
            throw TomeletError::invalidFigureDescriptions();
        }
    }
    return batch;
}

// Returns the crop unchanged or nothing. It never clamps or repairs, so the caller knows that an
// accepted rectangle is the one that was proposed.
std::optional<NormalizedRect> OpenAIFigureDescriptionAnalyzer::validatedCrop(const NormalizedRect& crop,
                                                                             const BookFigure& figure) {
    const double x = crop.x, y = crop.y, w = crop.width, h = crop.height;
    // This has to come first: NaN makes every comparison in the next two checks false and would
    // pass them.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    if (x < 0 || y < 0 || w < kMinimumCropWidth || h < kMinimumCropHeight) return std::nullopt;
    if (x + w > 1 || y + h > 1) return std::nullopt;
    // For a content box 0.4 wide and 0.5 high the area is 0.2. A crop that cuts 0.04 off its width
    // keeps 0.18, or 90 percent, and passes; one that cuts 0.08 keeps 80 percent and is refused.
    if (const auto& d = figure.doclingContentRect) {
        const double area = d->width * d->height;
        // A content box without area refuses the crop and keeps the division below away from zero.
        if (!(area > 0)) return std::nullopt;
        // Each side is held at zero because two rectangles apart in both directions would give two
        // negative lengths, whose product would look like a real overlap.
        const double iw = std::max(0.0, std::min(x + w, d->x + d->width) - std::max(x, d->x));
        const double ih = std::max(0.0, std::min(y + h, d->y + d->height) - std::max(y, d->y));
        if (iw * ih / area < kMinimumContentCoverage) return std::nullopt;
    }
    // The caption and supplementary text have to lie inside the crop in full, apart from the edge
    // tolerance; the 15 percent loss allowed for content doesn't apply to them.
    if (figure.captionRect && !contains(crop, *figure.captionRect)) return std::nullopt;
    if (figure.supplementaryTextRect && !contains(crop, *figure.supplementaryTextRect)) return std::nullopt;
    return crop;
}

// Nothing is an ordinary result here: both callers then go on with the JPEG the candidate already
// has.
std::optional<std::vector<std::uint8_t>> OpenAIFigureDescriptionAnalyzer::croppedPageJPEG(
    const std::vector<std::uint8_t>& pageJPEG, const NormalizedRect& rect) {
    const auto page = image::decodeJPEG(pageJPEG);
    if (!page || page->width <= 0 || page->height <= 0) return std::nullopt;
    const double width = page->width, height = page->height;
    // With the page bound as their first argument, std::max and std::min return that bound when
    // the other value is NaN, so a NaN rectangle would come out as the whole page without this
    // check.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
        return std::nullopt;
    }
    // Page units have their origin at the bottom left, pixels at the top left.
    const double left = std::max(0.0, rect.x * width);
    // The rectangle's upper edge is y + height, counted from below. On a page 1000 pixels high, y
    // 0.2 and height 0.3 give the pixel rows from 500 to 800.
    const double top = std::max(0.0, (1 - rect.y - rect.height) * height);
    const double right = std::min(width, (rect.x + rect.width) * width);
    const double bottom = std::min(height, (1 - rect.y) * height);
    // A rectangle wholly outside the page has crossed edges after the clamping and ends here.
    if (right <= left || bottom <= top) return std::nullopt;
    // Rounds outwards so that partly covered pixels are kept: edges at 10.4 and 20.2 become 10 and
    // 21, a cut 11 pixels wide.
    const double x0 = std::floor(left), y0 = std::floor(top), x1 = std::ceil(right), y1 = std::ceil(bottom);
    if (x1 - x0 <= 1 || y1 - y0 <= 1) return std::nullopt;
    const auto cut = image::cropBitmap(*page, image::PixelRect{x0, y0, x1 - x0, y1 - y0});
    if (!cut) return std::nullopt;
    return image::encodeJPEG(*cut, 0.9);
}

// Walks the candidates, not the drafts, so outcomes come in candidate order whatever order the
// model answered in. The first draft that breaks a rule throws away the outcomes collected so far.
// The map points into `drafts` and would keep the last of two equal ids, which
// decodeCropReviewAnswer has already ruled out.
std::vector<FigureCropReviewOutcome> OpenAIFigureDescriptionAnalyzer::cropReviewOutcomes(
    const std::vector<FigureCropReviewDraft>& drafts, const Candidates& candidates, FigureCropReviewMode mode) {
    std::map<std::string, const FigureCropReviewDraft*> byId;
    for (const auto& draft : drafts) byId[draft.id] = &draft;
    std::vector<FigureCropReviewOutcome> outcomes;
    for (const auto& candidate : candidates) {
        const auto found = byId.find(candidate.figure.id);
        if (found == byId.end()) throw TomeletError::invalidFigureDescriptions();
        const auto& draft = *found->second;
        if (draft.action == "reject") {
            // A figure the user picked and a crop already reviewed can't be dropped, even if the
            // answer says so in spite of the schema.
            if (mode != FigureCropReviewMode::review) throw TomeletError::invalidFigureDescriptions();
            // A rejected candidate is handed on with its old crop and image, and the crop in its
            // draft isn't checked.
            outcomes.push_back({candidate, true});
            continue;
        }
        // "accept" and "adjust" share this path: the crop in the answer is validated and taken
        // over in both cases, even if an accepted one differs from the candidate's.
        const auto crop = validatedCrop(draft.crop, candidate.figure);
        if (!crop) throw TomeletError::invalidFigureDescriptions();
        FigureAnalysisCandidate reviewed = candidate;
        reviewed.figure = candidate.figure.replacingCrop(*crop, std::nullopt, true);
        // `reviewed` starts as a copy, so it keeps the candidate's own image when the page can't
        // be cut.
        if (auto cut = croppedPageJPEG(candidate.fullPageJPEG, *crop)) reviewed.jpeg = std::move(*cut);
        outcomes.push_back({std::move(reviewed), false});
    }
    return outcomes;
}

// Lets the candidate go on with the crop it has. In review mode that crop has to pass the same
// rules as an answer, or the figure is rejected; in verification it is kept without that test. The
// fallback is recorded before the verdict, so rejected figures count as well, and a null recorder
// only skips the record.
std::vector<FigureCropReviewOutcome> OpenAIFigureDescriptionAnalyzer::cropReviewFallback(
    const FigureAnalysisCandidate& candidate, FigureValidationFallbackRecorder* recorder, const std::string& stage,
    FigureCropReviewMode mode) {
    if (recorder) recorder->record(candidate, stage);
    const bool rejected =
        mode == FigureCropReviewMode::review && !validatedCrop(candidate.figure.crop, candidate.figure);
    return {FigureCropReviewOutcome{candidate, rejected}};
}

// Candidates on pages 5, 3, 5 with two figures per request give one batch with both figures of
// page 5, then one for page 3. Pages are never mixed, even if that leaves batches short.
std::vector<OpenAIFigureDescriptionAnalyzer::Candidates> OpenAIFigureDescriptionAnalyzer::cropReviewBatches(
    const Candidates& candidates, std::int64_t figuresPerRequest) {
    // At least one, because a step of zero would keep the chunk loop below from advancing and a
    // negative value would turn into a huge size.
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(1, figuresPerRequest));
    // Remembers the order of first appearance, which the map loses by sorting its keys.
    std::vector<std::int64_t> pages;
    std::map<std::int64_t, Candidates> byPage;
    for (const auto& candidate : candidates) {
        const auto page = candidate.figure.pageNumber;
        if (!byPage.contains(page)) pages.push_back(page);
        byPage[page].push_back(candidate);
    }
    std::vector<Candidates> batches;
    for (const auto page : pages) {
        const auto& group = byPage[page];
        for (std::size_t start = 0; start < group.size(); start += size) {
            // The last chunk of a page may be shorter: five figures with a size of two give 2, 2
            // and 1.
            const auto end = std::min(group.size(), start + size);
            batches.emplace_back(group.begin() + static_cast<std::ptrdiff_t>(start),
                                 group.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return batches;
}

// Builds one request from the candidates and turns its answer into checked outcomes. The images
// are written to a folder of this call, which has to exist until completeWithRetries returns
// because the request names files in it and a retry sends the same request again.
std::vector<FigureCropReviewOutcome> OpenAIFigureDescriptionAnalyzer::requestCropReview(
    const std::string& bookTitle, const Candidates& candidates, FigureCropReviewMode mode, std::stop_token stop) const {
    files::WorkFolder folder("crop-review");
    std::vector<std::filesystem::path> images;
    std::map<std::int64_t, std::string> pageImages;
    for (const auto& candidate : candidates) {
        const auto page = candidate.figure.pageNumber;
        // A page is written once, from its first candidate, so candidates with the same page
        // number have to carry the same page image.
        if (pageImages.contains(page)) continue;
        const auto name = pageName(page);
        files::writeFileAtomically(folder.path() / name, bytesOf(candidate.fullPageJPEG), std::filesystem::perms(0600));
        pageImages[page] = name;
        images.push_back(folder.path() / name);
    }
    json::Json input = json::Json::array();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& figure = candidates[i].figure;
        const auto name = candidateName(i + 1, figure.pageNumber);
        // The model must see the crop exactly as it stands, without the ink
        // tightening the figure's own image had.
        const auto cut = croppedPageJPEG(candidates[i].fullPageJPEG, figure.crop);
        // When the page can't be cut, the candidate's existing image is sent, so each element
        // still has the file it names.
        files::writeFileAtomically(folder.path() / name, bytesOf(cut ? *cut : candidates[i].jpeg),
                                   std::filesystem::perms(0600));
        images.push_back(folder.path() / name);

        // The file names tie this entry to the attached images, and the id has to come back
        // unchanged because the answer is matched by it. Every page has its entry in pageImages
        // from the loop above.
        json::Json element = {{"id", figure.id},
                              {"pageNumber", figure.pageNumber},
                              {"pageImage", pageImages[figure.pageNumber]},
                              {"candidateImage", name},
                              {"label", figure.kind + figure.number},
                              {"title", figure.title},
                              {"caption", figure.caption},
                              {"candidateCrop", rectJSON(figure.crop)}};
        // These are the rectangles validatedCrop later measures the answer against. An absent one
        // is left out here and isn't checked there.
        if (figure.doclingContentRect) element["protectedDoclingContentRect"] = rectJSON(*figure.doclingContentRect);
        if (figure.captionRect) element["protectedOCRCaptionRect"] = rectJSON(*figure.captionRect);
        if (figure.supplementaryTextRect) {
            element["protectedOCRSupplementaryTextRect"] = rectJSON(*figure.supplementaryTextRect);
        }
        input.push_back(std::move(element));
    }

    // Lists the names in the order the images are attached: pages first, then candidates.
    std::string names;
    for (const auto& image : images) {
        if (!names.empty()) names += ", ";
        names += image.filename().string();
    }
    // The bracket before the names stays open and the common instructions follow directly after
    // them, so these pieces have to be appended in this order. The JSON comes last, behind the
    // closing text.
    std::string prompt = "書籍「" + bookTitle + "」の図表切り抜きを最終確認してください。\n添付画像（" + names;
    prompt += figuretexts::cropCommonInstructions();
    switch (mode) {
    case FigureCropReviewMode::review: prompt += figuretexts::cropReviewCriteria(); break;
    case FigureCropReviewMode::humanSelected: prompt += figuretexts::cropHumanNote(); break;
    case FigureCropReviewMode::verification: prompt += figuretexts::cropVerificationNote(); break;
    }
    prompt += figuretexts::cropClosing();
    prompt += json::write(input, json::WriteOptions{.pretty = false, .escapeSlashes = false});

    llm::StructuredCompletionRequest request;
    request.workingDirectory = folder.path();
    request.prompt = std::move(prompt);
    request.imageURLs = std::move(images);
    request.outputSchema = cropReviewSchema(mode);
    request.developerInstructions = std::string(mode == FigureCropReviewMode::review
                                                    ? figuretexts::cropReviewSystem()
                                                    : figuretexts::cropFinalCheckSystem());
    // Retries cover the sending only; an unacceptable answer is found afterwards and left to the
    // splitting in reviewCrops. No identity is asked for because crop outcomes don't carry one.
    const auto answer = completeWithRetries(request, stop, nullptr);
    const auto batch = decodeCropReviewAnswer(answer, candidates);
    return cropReviewOutcomes(batch.figures, candidates, mode);
}

// Connects a request with its two ways out: smaller batches when the answer is unacceptable, and
// the per-figure fallback where the mode has one. An empty batch returns without a request.
std::vector<FigureCropReviewOutcome> OpenAIFigureDescriptionAnalyzer::reviewCrops(
    const std::string& bookTitle, const Candidates& batch, FigureCropReviewMode mode,
    FigureValidationFallbackRecorder* recorder, std::stop_token stop) const {
    if (batch.empty()) return {};
    const auto stage = fallbackStage(mode);
    FigureOperation<FigureCropReviewOutcome> perFigure;
    // For a figure the user picked the operation stays empty, so no failure is covered by the old
    // crop.
    if (stage) {
        perFigure = [recorder, stage, mode](const FigureAnalysisCandidate& candidate) {
            return cropReviewFallback(candidate, recorder, *stage, mode);
        };
    }
    auto run = [&] {
        try {
            return retryBatchBySplitting<FigureAnalysisCandidate, FigureCropReviewOutcome>(
                std::span<const FigureAnalysisCandidate>(batch), 2, perFigure,
                [&](std::span<const FigureAnalysisCandidate> part) {
                    return requestCropReview(bookTitle, Candidates(part.begin(), part.end()), mode, stop);
                },
                splittingOn(TomeletError::Case::invalidFigureDescriptions));
        } catch (...) {
            // Whatever the splitting lets out arrives here with the whole batch, not just the part
            // that failed.
            return runFigureBatchWithTransientFallback<FigureCropReviewOutcome>(std::current_exception(), batch,
                                                                                perFigure, stop);
        }
    };
    if (mode == FigureCropReviewMode::verification) return traceCropVerificationRequest("crop-verification", batch, run);
    return traceCropReviewRequest("crop-review", batch, run);
}

std::vector<FigureCropReviewOutcome> OpenAIFigureDescriptionAnalyzer::verifyCrops(
    const std::string& bookTitle, const Candidates& batch, FigureValidationFallbackRecorder* recorder,
    std::stop_token stop) const {
    return reviewCrops(bookTitle, batch, FigureCropReviewMode::verification, recorder, stop);
}

// The profile is read once per pass, so a changed setting can take effect between review and
// verification. Each batch works with the token the runner hands it, while the caller's token goes
// in through runOptions.
std::vector<FigureCropReviewOutcome> OpenAIFigureDescriptionAnalyzer::cropPass(
    const std::string& bookTitle, const Candidates& candidates, FigureCropReviewMode mode,
    FigureValidationFallbackRecorder* recorder, std::stop_token stop) const {
    const auto profile = options_.profile();
    const auto batches = cropReviewBatches(candidates, profile.figureReviewFiguresPerRequest);
    if (batches.empty()) return {};
    return runFigureBatches(
        batches, profile.figureAIConcurrency,
        [&](const Candidates& batch, std::stop_token batchStop) {
            return reviewCrops(bookTitle, batch, mode, recorder, batchStop);
        },
        options_.stallLimit(), runOptions(stop));
}

// No candidates at all is an error, but a run that rejects all of them is a normal result: the
// kept list is empty and no verification is sent.
std::pair<OpenAIFigureDescriptionAnalyzer::Candidates, OpenAIFigureDescriptionAnalyzer::Candidates>
OpenAIFigureDescriptionAnalyzer::reviewAndVerifyCrops(const std::string& bookTitle, const Candidates& candidates,
                                                      bool isHumanSelected, FigureValidationFallbackRecorder* recorder,
                                                      std::stop_token stop) const {
    if (candidates.empty()) throw TomeletError::invalidFigureDescriptions();
    const auto reviewed = cropPass(bookTitle, candidates,
                                   isHumanSelected ? FigureCropReviewMode::humanSelected : FigureCropReviewMode::review,
                                   recorder, stop);
    Candidates kept, rejected;
    for (const auto& outcome : reviewed) {
        if (outcome.isRejected) {
            rejected.push_back(outcome.candidate);
            continue;
        }
        // From here on the reviewed crop is the figure's protected content,
        // so the second pass may trim it only a little.
        auto candidate = outcome.candidate;
        // A reviewed crop of 0.5 by 0.4 has an area of 0.2, of which the second pass has to keep
        // 0.17. This also holds for a crop kept by the fallback.
        candidate.figure.doclingContentRect = candidate.figure.crop;
        kept.push_back(std::move(candidate));
    }
    if (kept.empty()) return {Candidates{}, std::move(rejected)};
    const auto verified = cropPass(bookTitle, kept, FigureCropReviewMode::verification, recorder, stop);
    Candidates finalKept;
    // isRejected isn't read here because verification can't set it: a "reject" answer throws and
    // the fallback rejects in review mode only.
    for (const auto& outcome : verified) finalKept.push_back(outcome.candidate);
    return {std::move(finalKept), std::move(rejected)};
}

} // namespace tomelet
