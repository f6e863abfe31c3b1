// The application's single gateway to the document script: conversion of a
// PDF into its base DoclingDocument, the enrichment document, and the
// materialisation of the merged document as a bundle, each script run in a
// child process. Stateless between calls; several children may run at once.
#pragma once

#include "local/docling_runtime.h"
#include "local/local_processing_profile.h"
#include "model/book_structure_document.h"
#include "model/figure_records.h"
#include "model/ocr_page.h"
#include "model/page_character_boxes.h"
#include "model/page_layout_records.h"
#include "model/processing_results.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct DoclingEnrichmentContext;

// How the pipeline and the re-run tools hold the processor.
class LocalDoclingProcessing {
public:
    virtual ~LocalDoclingProcessing() = default;

    // Converts the PDF; `progress` is called on the main actor (the call waits
    // for it). The work folder belongs to the caller once returned.
    virtual LocalDoclingConversion convert(const fs::path& pdf, const std::string& title,
                                           const std::function<void(const std::string&)>& progress,
                                           std::stop_token stop = {}) = 0;
    // Converts the PDF as convert does, laying out its pages without a text
    // layer from the lines in `recognisedLines` (see recognised_lines.h)
    // instead of recognising them again. The file may not exist yet: the
    // conversion waits for it when it reaches such a page. A processor
    // without a document script of its own converts as usual.
    virtual LocalDoclingConversion convertUsingRecognisedLines(const fs::path& pdf, const std::string& title,
                                                               const fs::path& recognisedLines,
                                                               const std::function<void(const std::string&)>& progress,
                                                               std::stop_token stop = {}) {
        (void)recognisedLines;
        return convert(pdf, title, progress, stop);
    }
    // Writes the PDF again into `folder` with each scan holding two facing
    // pages as two pages in binding order (the document script's
    // "split-spreads"): the new PDF, or nothing when no page is such a spread.
    // A processor without a document script of its own splits nothing.
    virtual std::optional<fs::path> splitSpreads(const fs::path& pdf, const fs::path& folder,
                                                 std::stop_token stop = {}) {
        (void)pdf;
        (void)folder;
        (void)stop;
        return std::nullopt;
    }
    virtual std::string makeEnrichmentDocument(std::string_view conversion, const BookStructureDocument& structure,
                                               const std::vector<BookFigureUpsert>& figures,
                                               const std::vector<AppleOCRPage>& ocrPages,
                                               const DoclingPageLayoutRun& run) = 0;
    // Merges the base document and the enrichment document. The bundle lists
    // `temporaryDirectories` followed by its own work folder.
    virtual LocalDoclingBundle materialize(const fs::path& baseDocument, std::string_view enrichment,
                                           std::string_view conversion, std::vector<fs::path> temporaryDirectories,
                                           std::stop_token stop = {}) = 0;

    // The enrichment document of makeEnrichmentDocument written into
    // `destination` (0600). A processor of its own writes it a page at a
    // time, never holding a book's pages as one document in memory; by
    // default the document is made whole and written. The boxes of pages set
    // aside in `characterBoxes` are read back into the pages written.
    virtual void writeEnrichmentDocument(const fs::path& destination, std::string_view conversion,
                                         const BookStructureDocument& structure,
                                         const std::vector<BookFigureUpsert>& figures,
                                         const std::vector<AppleOCRPage>& ocrPages, const DoclingPageLayoutRun& run,
                                         const PageCharacterBoxes* characterBoxes = nullptr);
    // As materialize, the enrichment document written into the bundle's
    // file by `writeEnrichment` rather than handed over in memory. By default
    // it is written into a work folder of its own, read back and handed to
    // materialize.
    using EnrichmentWriter = std::function<void(const fs::path& enrichmentFile)>;
    virtual LocalDoclingBundle materializeWritten(const fs::path& baseDocument, const EnrichmentWriter& writeEnrichment,
                                                  std::string_view conversion,
                                                  std::vector<fs::path> temporaryDirectories,
                                                  std::stop_token stop = {});
};

class LocalDoclingProcessor final : public LocalDoclingProcessing {
public:
    // `pageLayoutPromptVersion` gives the page-layout prompt's version for the
    // enrichment's provenance.
    LocalDoclingProcessor(LocalProcessingProfile profile, DoclingRuntime runtime = DoclingRuntime(),
                          std::function<std::string()> pageLayoutPromptVersion = {});

    // The application-wide processor, made on first use from this machine's
    // profile.
    static LocalDoclingProcessor& shared();

    LocalDoclingConversion convert(const fs::path& pdf, const std::string& title,
                                   const std::function<void(const std::string&)>& progress,
                                   std::stop_token stop = {}) override;
    LocalDoclingConversion convertUsingRecognisedLines(const fs::path& pdf, const std::string& title,
                                                       const fs::path& recognisedLines,
                                                       const std::function<void(const std::string&)>& progress,
                                                       std::stop_token stop = {}) override;
    std::optional<fs::path> splitSpreads(const fs::path& pdf, const fs::path& folder,
                                         std::stop_token stop = {}) override;
    std::string makeEnrichmentDocument(std::string_view conversion, const BookStructureDocument& structure,
                                       const std::vector<BookFigureUpsert>& figures,
                                       const std::vector<AppleOCRPage>& ocrPages,
                                       const DoclingPageLayoutRun& run) override;
    LocalDoclingBundle materialize(const fs::path& baseDocument, std::string_view enrichment,
                                   std::string_view conversion, std::vector<fs::path> temporaryDirectories,
                                   std::stop_token stop = {}) override;
    void writeEnrichmentDocument(const fs::path& destination, std::string_view conversion,
                                 const BookStructureDocument& structure, const std::vector<BookFigureUpsert>& figures,
                                 const std::vector<AppleOCRPage>& ocrPages, const DoclingPageLayoutRun& run,
                                 const PageCharacterBoxes* characterBoxes = nullptr) override;
    LocalDoclingBundle materializeWritten(const fs::path& baseDocument, const EnrichmentWriter& writeEnrichment,
                                          std::string_view conversion, std::vector<fs::path> temporaryDirectories,
                                          std::stop_token stop = {}) override;

    // Runs local.py with `arguments` behind the script path. Throws
    // TomeletError.localDoclingRuntimeUnavailable, .localDoclingFailed (with
    // the output's tail), CancellationError, or a folder or launch error.
    void runScript(const std::vector<std::string>& arguments, std::stop_token stop = {}) const;
    // The launch self-test: the script's "self-test" command with the runtime
    // interpreter, which imports the converter's libraries. Throws
    // TomeletError.localDoclingRuntimeUnavailable when there is no interpreter
    // or the command fails.
    void verifyRuntime(std::stop_token stop = {}) const;

    // The command line and environment `runScript` would use.
    DoclingLaunch scriptLaunch(const std::vector<std::string>& arguments) const;
    // The arguments of a conversion.
    std::vector<std::string> convertArguments(const fs::path& pdf, const std::string& title, const fs::path& base,
                                              const fs::path& metadata) const;

    // A conversion may run `base` plus `perPage` for each page of the PDF as
    // poppler counts them, then it is ended and fails (10 minutes plus 30 s a
    // page by default: far beyond a real book, yet a hang ends). Tests shorten it.
    struct ConversionTimeLimit {
        std::chrono::seconds base{600};
        std::chrono::seconds perPage{30};
    };
    void setConversionTimeLimit(ConversionTimeLimit limit) { conversionTimeLimit_ = limit; }
    std::chrono::seconds conversionTimeLimit(const fs::path& pdf) const;

    const LocalProcessingProfile& profile() const { return profile_; }
    const DoclingRuntime& runtime() const { return runtime_; }

private:
    DoclingEnrichmentContext enrichmentContext() const;
    LocalDoclingConversion convertWith(const fs::path& pdf, const std::string& title,
                                       const std::vector<std::string>& moreArguments,
                                       const std::function<void(const std::string&)>& progress,
                                       std::stop_token stop);

    LocalProcessingProfile profile_;
    DoclingRuntime runtime_;
    ConversionTimeLimit conversionTimeLimit_;
    std::function<std::string()> pageLayoutPromptVersion_;
};

} // namespace tomelet
