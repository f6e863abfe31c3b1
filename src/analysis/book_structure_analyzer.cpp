/*
 * Runs the exchange that turns a book's evidence into its structure document: prompt and schema
 * are built from the evidence, the answer text is parsed into a draft, and the assembler makes the
 * document from it. Parsing and assembling reject an answer with the same exception type, whose
 * reasons go into the next prompt. The production completion keeps only the selection context and
 * resolves the provider again on each call.
 */
#include "analysis/book_structure_analyzer.h"

#include "analysis/book_structure_assembler.h"
#include "analysis/book_structure_draft.h"
#include "analysis/book_structure_prompt.h"
#include "analysis/book_structure_prompt_texts.h"
#include "model/book_structure_validation_error.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"

#include <optional>

namespace tomelet::analysis {

SelectedProviderBookStructureCompletion::SelectedProviderBookStructureCompletion(llm::ProviderSelectionContext context)
    : context_(std::move(context)) {}

void SelectedProviderBookStructureCompletion::ensureReady(std::stop_token stop) {
    llm::selectedStructuredCompletionProvider(context_)->ensureReady(stop);
}

llm::ProviderIdentity SelectedProviderBookStructureCompletion::identity() const {
    return llm::selectedStructuredCompletionProvider(context_)->identity();
}

std::string SelectedProviderBookStructureCompletion::complete(const std::string& prompt, const JSONValue& outputSchema,
                                                              std::stop_token stop) {
    // Removed with its content on every way out.
    files::WorkFolder folder("structure");
    llm::StructuredCompletionRequest request;
    request.workingDirectory = folder.path();
    request.prompt = prompt;
    request.outputSchema = outputSchema;
    request.developerInstructions = std::string(structureDeveloperInstructions());
    return llm::selectedStructuredCompletionProvider(context_)->complete(request, stop);
}

BookStructureAnalyzer::BookStructureAnalyzer(std::shared_ptr<BookStructureCompleting> completion,
                                             std::vector<Duration> transientRetryDelays, llm::RetrySleeper sleeper)
    : completion_(std::move(completion)), transientRetryDelays_(std::move(transientRetryDelays)),
      sleeper_(std::move(sleeper)) {}

BookStructureDocument BookStructureAnalyzer::analyze(const BookStructureEvidence& evidence, std::stop_token stop) {
    auto identity = completion_->identity();
    if (!identity.reasoningEffort) identity.reasoningEffort = "default";
    // The model is not asked here: an empty draft passes the assembler and gives a document with
    // no sections and this one note.
    if (evidence.headings.empty() && evidence.tableOfContents.empty()) {
        return BookStructureAssembler::assemble({{}, {"見出しと目次が見つからなかった"}}, evidence, identity);
    }
    completion_->ensureReady(stop);
    // Both answers are held to this schema; only the prompt changes between them.
    const auto schema = BookStructurePrompt::outputSchema(evidence);
    auto prompt = BookStructurePrompt::prompt(evidence);

    llm::TransientRetryOptions retries;
    retries.delays = transientRetryDelays_;
    retries.sleeper = sleeper_;
    retries.stop = stop;
    // The first answer and one corrected answer, never a third.
    for (int answer = 1;; ++answer) {
        if (stop.stop_requested()) throw CancellationError();
        // The retries wrap the provider call alone, so a failed call doesn't use up one of the two
        // answers, and a rejected answer is never repeated with the same prompt.
        auto text = llm::withTransientRetries(retries, [&] { return completion_->complete(prompt, schema, stop); });
        try {
            return BookStructureAssembler::assemble(BookStructureDraft::parse(text), evidence, identity);
        } catch (const BookStructureValidationError& rejection) {
            // After a first rejection the loop goes round with the reasons added, for example that
            // "h99" is not among the headings.
            if (answer >= 2) throw TomeletError::invalidBookStructure();
            prompt = BookStructurePrompt::prompt(evidence, rejection.reasons());
        }
    }
}

} // namespace tomelet::analysis
