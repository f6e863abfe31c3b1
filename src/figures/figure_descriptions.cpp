// Figure descriptions: one request for a batch of kept figures, the strict
// answer check, and the records built from an answer or from OCR alone.
#include "figures/figure_description_analyzer.h"

#include "figures/figure_answer_text.h"
#include "figures/figure_prompt_texts.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include <cstdio>
#include <set>

namespace tomelet {

namespace {

// These limits count grapheme clusters and match the maxLength values 40 and 500 written out in
// descriptionSchema, so change both places together.
constexpr std::size_t kNumberCharacters = 40;
constexpr std::size_t kTitleCharacters = 500;
constexpr std::size_t kPageContextCharacters = 8000;

// Compares exactly, so callers trim first. The three values are also the enum in
// descriptionSchema.
bool isFigureKind(const std::string& kind) { return kind == "図表" || kind == "図" || kind == "表"; }

// Tests the prefix alone, so the longer "human-selected+..." sources written below still count as
// human-selected when such a figure is analysed again.
bool isHumanSelected(const BookFigure& figure) { return figure.source.starts_with("human"); }

// The position within the batch keeps names distinct when one page holds several figures: position
// 2 on page 15 gives "figure-002-p15.jpg".
std::string figureName(std::size_t position, std::int64_t page) {
    char number[32];
    std::snprintf(number, sizeof number, "%03zu", position);
    return "figure-" + std::string(number) + "-p" + std::to_string(page) + ".jpg";
}

// Checks only presence and type; a json::DecodingError raised here becomes
// invalidFigureDescriptions in decodeDescriptionAnswer, which also checks the values.
FigureDescriptionDraft readDescriptionDraft(const json::Reader& r) {
    FigureDescriptionDraft draft;
    draft.id = r.required<std::string>("id");
    draft.kind = r.required<std::string>("kind");
    draft.number = r.required<std::string>("number");
    draft.title = r.required<std::string>("title");
    draft.description = r.required<std::string>("description");
    draft.purpose = r.required<std::string>("purpose");
    draft.confidence = r.required<double>("confidence");
    return draft;
}

} // namespace

// Built once, on the first call, and shared afterwards. Every property is required, so a figure
// without a number or title has to answer with an empty string, which number and title allow but
// description and purpose do not.
const JSONValue& OpenAIFigureDescriptionAnalyzer::descriptionSchema() {
    static const JSONValue schema = [] {
        const json::Json text = {{"type", "string"}};
        json::Json value = {
            {"type", "object"},
            {"additionalProperties", false},
            {"required", {"figures"}},
            {"properties",
             {{"figures",
               {{"type", "array"},
                {"items",
                 {{"type", "object"},
                  {"additionalProperties", false},
                  {"required", {"id", "kind", "number", "title", "description", "purpose", "confidence"}},
                  {"properties",
                   {{"id", {{"type", "string"}, {"minLength", 1}}},
                    {"kind", {{"type", "string"}, {"enum", {"図表", "図", "表"}}}},
                    {"number", {{"type", "string"}, {"maxLength", 40}}},
                    {"title", {{"type", "string"}, {"maxLength", 500}}},
                    {"description", {{"type", "string"}, {"minLength", 1}}},
                    {"purpose", {{"type", "string"}, {"minLength", 1}}},
                    {"confidence", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}}}}}}}}}}};
        return JSONValue::fromJSON(json::Reader(value));
    }();
    return schema;
}

// Accepts an answer only as a whole: one bad entry rejects the batch. Each rejection throws
// invalidFigureDescriptions, the case on which traceFigureDescriptionRequest splits a batch into
// smaller ones. The drafts are returned untrimmed; makeFigureUpsert trims them.
FigureDescriptionBatch OpenAIFigureDescriptionAnalyzer::decodeDescriptionAnswer(const std::string& answer,
                                                                                const Candidates& candidates) {
    FigureDescriptionBatch batch;
    try {
        const auto document = json::parse(figureAnswerJSONText(answer));
        const auto figures = json::Reader(document).member("figures");
        if (!figures.json().is_array()) throw TomeletError::invalidFigureDescriptions();
        for (std::size_t i = 0; i < figures.json().size(); ++i) {
            batch.figures.push_back(readDescriptionDraft(json::Reader(figures.json()[i])));
        }
    } catch (const json::DecodingError&) {
        throw TomeletError::invalidFigureDescriptions();
    }
    std::set<std::string> ids;
    for (const auto& draft : batch.figures) {
        // Duplicates must be caught before the set comparison below, which cannot see them: for
        // candidates a and b, the answer a, a, b would collapse to {a, b} and pass.
        if (!ids.insert(draft.id).second) throw TomeletError::invalidFigureDescriptions();
    }
    std::set<std::string> expected;
    for (const auto& candidate : candidates) expected.insert(candidate.figure.id);
    // The set comparison refuses missing and unknown ids. The size test also refuses candidates
    // that share an id: two candidates named a give an expected set of one, which an answer with a
    // single a would otherwise satisfy.
    if (ids.size() != candidates.size() || ids != expected) throw TomeletError::invalidFigureDescriptions();
    for (const auto& draft : batch.figures) {
        // Kind is trimmed before the test, while number and title are measured with their
        // surrounding spaces. isBlank refuses text made of spaces alone, which the schema's
        // minLength of 1 lets through. The negated range test also refuses a NaN confidence.
        if (!isFigureKind(text::trimmed(draft.kind)) || text::graphemeCount(draft.number) > kNumberCharacters ||
            text::graphemeCount(draft.title) > kTitleCharacters || text::isBlank(draft.description) ||
            text::isBlank(draft.purpose) || !(draft.confidence >= 0 && draft.confidence <= 1)) {
            throw TomeletError::invalidFigureDescriptions();
        }
    }
    return batch;
}

// Combines the model's texts with the id, page, caption and crop of the candidate, so an answer
// cannot move or recrop a figure. There must be a draft for the figure's id, or at() throws
// std::out_of_range; decodeDescriptionAnswer ensures this for requestDescriptions.
BookFigureUpsert OpenAIFigureDescriptionAnalyzer::makeFigureUpsert(
    const FigureAnalysisCandidate& candidate, const std::map<std::string, FigureDescriptionDraft>& drafts,
    const llm::ProviderIdentity& identity) {
    const auto& figure = candidate.figure;
    const auto& draft = drafts.at(figure.id);
    BookFigureUpsert upsert;
    upsert.id = figure.id;
    upsert.pageNumber = figure.pageNumber;
    upsert.caption = figure.caption;
    upsert.crop = figure.crop;
    upsert.kind = text::trimmed(draft.kind);
    upsert.number = text::trimmed(draft.number);
    upsert.title = text::trimmed(draft.title);
    // A title that is empty after trimming gives way to the one the figure already had. An empty
    // number has no such substitute and stays empty.
    if (upsert.title.empty()) upsert.title = figure.title;
    upsert.description = text::trimmed(draft.description);
    upsert.purpose = text::trimmed(draft.purpose);
    upsert.confidence = draft.confidence;
    upsert.provider = identity.provider;
    upsert.model = identity.model;
    upsert.reasoningEffort = identity.reasoningEffort;
    upsert.source = isHumanSelected(figure)
                        ? "human-selected+codex-crop-review+metadata-review+multimodal-figure-analysis"
                        : "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis";
    return upsert;
}

// Builds the record without any model answer, leaving description, purpose, confidence and the
// provider fields as BookFigureUpsert initialises them. Unlike decodeDescriptionAnswer, it repairs
// unsuitable values instead of throwing.
BookFigureUpsert OpenAIFigureDescriptionAnalyzer::makeFallbackUpsert(const FigureAnalysisCandidate& candidate) {
    const auto& figure = candidate.figure;
    BookFigureUpsert upsert;
    upsert.id = figure.id;
    upsert.pageNumber = figure.pageNumber;
    upsert.caption = figure.caption;
    upsert.crop = figure.crop;
    const auto kind = text::trimmed(figure.kind);
    upsert.kind = isFigureKind(kind) ? kind : "図表";
    // Trimming comes before cutting so that leading spaces don't use up the limit; a trimmed
    // number of 45 characters keeps its first 40.
    upsert.number = text::graphemePrefix(text::trimmed(figure.number), kNumberCharacters);
    upsert.title = text::graphemePrefix(text::trimmed(figure.title), kTitleCharacters);
    upsert.source = isHumanSelected(figure) ? "human-selected+codex-crop-review+ocr-only"
                                            : "docling-bbox+codex-crop-review+ocr-only";
    return upsert;
}

// Sends all candidates in one request and returns one record per candidate, in candidate order.
// Nothing is returned for part of a batch: a failed request or a refused answer leaves by
// exception.
std::vector<BookFigureUpsert> OpenAIFigureDescriptionAnalyzer::requestDescriptions(
    const std::string& bookTitle, const Candidates& candidates,
    const std::map<std::string, FigureSequenceContext>& contexts, std::stop_token stop) const {
    // The request refers to the images by path, so this folder has to stay in scope until
    // completeWithRetries has returned.
    files::WorkFolder folder("figures");
    std::vector<std::filesystem::path> images;
    json::Json input = json::Json::array();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        const auto& figure = candidate.figure;
        // The same name goes to the file and to the "image" field of the JSON, which is how the
        // model can match a picture to its entry.
        const auto name = figureName(i + 1, figure.pageNumber);
        files::writeFileAtomically(folder.path() / name,
                                   std::string_view(reinterpret_cast<const char*>(candidate.jpeg.data()),
                                                    candidate.jpeg.size()),
                                   std::filesystem::perms(0600));
        images.push_back(folder.path() / name);
        json::Json element = {{"image", name},
                              {"id", figure.id},
                              {"pageNumber", figure.pageNumber},
                              {"ocrLabel", figure.kind + figure.number},
                              {"ocrKind", figure.kind},
                              {"ocrNumber", figure.number},
                              {"ocrTitle", figure.title},
                              {"ocrCaption", figure.caption},
                              {"pageContext", text::graphemePrefix(candidate.pageContext, kPageContextCharacters)}};
        // A figure without a context gets no "sequence" key at all, while a missing neighbour
        // within a sequence is sent as an empty label.
        if (const auto context = contexts.find(figure.id); context != contexts.end()) {
            element["sequence"] = {{"position", context->second.position},
                                   {"total", context->second.total},
                                   {"previousLabel", context->second.previousLabel.value_or("")},
                                   {"nextLabel", context->second.nextLabel.value_or("")}};
        }
        input.push_back(std::move(element));
    }
    // The prompt is joined in a fixed order, title, instructions, input JSON, with no separator
    // added between the parts.
    std::string prompt = "書籍「" + bookTitle;
    prompt += figuretexts::descriptionInstructions();
    prompt += json::write(input, json::WriteOptions{.pretty = false, .escapeSlashes = false});

    llm::StructuredCompletionRequest request;
    request.workingDirectory = folder.path();
    request.prompt = std::move(prompt);
    request.imageURLs = std::move(images);
    request.outputSchema = descriptionSchema();
    request.developerInstructions = std::string(figuretexts::descriptionSystem());
    // The records name the provider whose answer they hold, even when the
    // settings changed while the request ran.
    llm::ProviderIdentity identity;
    const auto answer = completeWithRetries(request, stop, &identity);
    const auto batch = decodeDescriptionAnswer(answer, candidates);
    // Keyed by id because the answer may list the figures in another order: drafts b, a for
    // candidates a, b still give records a, b.
    std::map<std::string, FigureDescriptionDraft> drafts;
    for (const auto& draft : batch.figures) drafts[draft.id] = draft;
    std::vector<BookFigureUpsert> upserts;
    for (const auto& candidate : candidates) upserts.push_back(makeFigureUpsert(candidate, drafts, identity));
    return upserts;
}

} // namespace tomelet
