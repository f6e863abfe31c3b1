// The polished book exports: one Markdown and one HTML file for a whole
// book, written by the selected language model from a deterministic page
// projection of the book's stored DoclingDocument, a run of pages per
// request, with the pipeline record ("tomelet.export.v1") that travels with
// each file.
#pragma once

#include "llm/provider_selection.h"
#include "model/book.h"
#include "model/export_manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::analysis {

// The seam the library store holds its export generator through.
class BookExportGenerating {
public:
    // A progress text and a fraction from 0 to 1, called on the generating
    // thread.
    using Progress = std::function<void(const std::string& text, double fraction)>;

    virtual ~BookExportGenerating() = default;
    // Blocking. One artifact per requested format, HTML first, in a work
    // folder the caller owns from then on (LocalBookExportBundle::
    // removeTemporaryDirectory). A thrown error leaves no folder behind.
    // Throws TomeletError::invalidBookExport (no formats, no pages, a run the
    // model can't get right), the document parser's and the provider's
    // errors, file errors and CancellationError.
    virtual LocalBookExportBundle generate(const Book& book, const BookDocumentManifest& documentManifest,
                                           std::string_view documentData, const std::set<BookExportFormat>& formats,
                                           const Progress& progress, std::stop_token stop = {}) = 0;
};

class CodexBookExportGenerator final : public BookExportGenerating {
public:
    static constexpr std::int64_t kChunkPageCount = 12;
    static constexpr std::int64_t kMaximumConcurrency = 4;

    // Both counts are raised to at least 1. `context` says where the
    // provider choice and its peers come from.
    explicit CodexBookExportGenerator(std::int64_t chunkPageCount = kChunkPageCount,
                                      std::int64_t maximumConcurrency = kMaximumConcurrency,
                                      llm::ProviderSelectionContext context = {});

    std::int64_t chunkPageCount() const { return chunkPageCount_; }
    std::int64_t maximumConcurrency() const { return maximumConcurrency_; }

    // One job per format and chunk, at most maximumConcurrency at a time in
    // batches that are awaited whole; a run rejected twice is split in
    // halves. Works in "tomelet-export-<UUID>" in the temporary folder.
    LocalBookExportBundle generate(const Book& book, const BookDocumentManifest& documentManifest,
                                   std::string_view documentData, const std::set<BookExportFormat>& formats,
                                   const Progress& progress, std::stop_token stop = {}) override;

    // Runs of consecutive pages from 1 to `pageCount`, `chunkPageCount` each
    // (the last one shorter).
    static std::vector<std::vector<std::int64_t>> pageChunks(std::int64_t pageCount, std::int64_t chunkPageCount);

    // One request for a run of pages: writes the run's source file into
    // `workFolder`, asks the provider selected now, and returns the accepted
    // content. No retry of its own. Throws the provider's errors,
    // TomeletError::invalidBookExport for an answer that isn't accepted,
    // file errors and CancellationError.
    std::string generateChunk(BookExportFormat format, const std::vector<std::int64_t>& pages, const Book& book,
                              const nlohmann::json& document, const std::filesystem::path& workFolder,
                              std::stop_token stop = {}) const;

    // The compact, key-sorted "tomelet.export.v1" record of one file.
    static std::string pipelineRecord(BookExportFormat format, const llm::ProviderIdentity& identity,
                                      const std::string& sourceDocumentSha256, std::int64_t chunkPageCount,
                                      std::int64_t chunkCount, const std::string& generatedAt);

private:
    struct Job {
        BookExportFormat format = BookExportFormat::markdown;
        std::vector<std::int64_t> pages;
    };
    // A whole job: its runs, repeated and split on rejected answers, joined
    // by one empty line.
    std::string runJob(const Job& job, const Book& book, const nlohmann::json& document,
                       const std::filesystem::path& workFolder, std::stop_token stop) const;

    std::int64_t chunkPageCount_;
    std::int64_t maximumConcurrency_;
    llm::ProviderSelectionContext context_;
};

} // namespace tomelet::analysis
