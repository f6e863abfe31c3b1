// The earlier state of a stored book being processed again: its current
// figures, and the enrichment document its last run stored. Neither ever
// fails; what can't be had is empty. The enrichment is downloaded at most
// once per bundle, whatever the outcome. Thread-safe.
#pragma once

#include "model/figure_records.h"
#include "model/ingestion_api.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

class PreviousDoclingBundle {
public:
    PreviousDoclingBundle(std::shared_ptr<IngestionAPI> api, std::string bookId);

    // The book's figures on the backend as upserts; when they can't be
    // fetched, the "figures" of the stored enrichment; else none.
    std::vector<BookFigureUpsert> previousFigures(std::stop_token stop = {});

    // The stored enrichment's bytes; the first call downloads them (and deletes
    // the downloaded file), every later call, or one made while that download
    // runs, answers without asking the backend.
    std::optional<std::string> loadEnrichment(std::stop_token stop = {});

private:
    std::shared_ptr<IngestionAPI> api_;
    std::string bookId_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::string> enrichment_;
};

} // namespace tomelet
