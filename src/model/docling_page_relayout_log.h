// The account of one page-layout run on one book, written as
// "page-layout-log.json" for people and scripts inspecting a run: the
// documents it worked on, the model, timing, token totals and one row per page.
#pragma once

#include "model/json_codec.h"
#include "model/page_layout_records.h"
#include "model/processing_results.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct DoclingPageRelayoutLog {
    // Written when the run's settings don't name a provider (no settings at all).
    static constexpr const char* kDefaultProvider = "openai-codex-app-server";

    std::string bookId;
    std::string generatedAt;
    std::optional<std::string> sourceDocumentSha256{};
    std::string baseDocumentSha256;
    std::string promptVersion;
    std::string provider;
    std::optional<std::string> model{};
    std::optional<std::string> reasoningEffort{};
    std::optional<std::vector<std::int64_t>> requestedPages{};
    DoclingPageLayoutSummary summary{};
    double totalSeconds = 0;
    std::optional<double> codexSecondsPerPage{};
    std::int64_t totalTokens = 0;
    std::vector<DoclingPageLayoutPageLog> pages{};
    std::vector<DoclingPageLayoutFailure> failures{};

    // The record of `run`. `requestedPages` ascending (none: every page);
    // `promptVersion` is the page prompt's version; the provider is the one
    // of the run's settings. Seconds are rounded to 0.1, halves away from zero.
    static DoclingPageRelayoutLog make(std::string bookId, std::optional<std::string> sourceDocumentSha256,
                                       std::string baseDocumentSha256,
                                       std::optional<std::vector<std::int64_t>> requestedPages,
                                       const DoclingPageLayoutRun& run, double totalSeconds, std::string promptVersion,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    friend bool operator==(const DoclingPageRelayoutLog&, const DoclingPageRelayoutLog&) = default;
    static DoclingPageRelayoutLog fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
