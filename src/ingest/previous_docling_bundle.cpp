/*
 * Recovers what an earlier run left behind for a book, from two sources. The figures come from the
 * backend's records, converted one by one, and only when that fetch throws from the enrichment
 * document. Both paths to the enrichment go through loadEnrichment, whose flag and cached bytes
 * are shared under the mutex, so a fallback here also uses up the bundle's single download.
 */
#include "ingest/previous_docling_bundle.h"

#include "model/json_codec.h"
#include "platform/core/files.h"

#include <utility>

namespace tomelet {

namespace {

// Takes the record by value so its strings can be moved instead of copied.
BookFigureUpsert upsertFrom(BookFigureRecord record) {
    BookFigureUpsert upsert;
    upsert.id = std::move(record.id);
    upsert.pageNumber = record.pageNumber;
    upsert.kind = std::move(record.kind);
    upsert.number = std::move(record.number);
    upsert.title = std::move(record.title);
    upsert.caption = std::move(record.caption);
    upsert.crop = record.crop;
    upsert.description = std::move(record.description);
    upsert.purpose = std::move(record.purpose);
    upsert.confidence = record.confidence;
    upsert.provider = std::move(record.provider);
    upsert.model = std::move(record.model);
    upsert.reasoningEffort = std::move(record.reasoningEffort);
    upsert.source = std::move(record.source);
    upsert.imageObject = std::move(record.imageObject);
    upsert.imageSha256 = std::move(record.imageSha256);
    upsert.imageWidth = record.imageWidth;
    upsert.imageHeight = record.imageHeight;
    return upsert;
}

// The "figures" of a stored enrichment; none when it has no such array or an
// element is not a figure.
std::vector<BookFigureUpsert> enrichmentFigures(const std::string& enrichment) {
    try {
        const auto root = json::parse(enrichment);
        if (!root.is_object()) return {};
        const auto figures = root.find("figures");
        if (figures == root.end() || !figures->is_array()) return {};
        // Decoding is all or nothing: with nine good figures and one malformed, the result is
        // empty, not nine.
        return json::decode<std::vector<BookFigureUpsert>>(*figures);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

PreviousDoclingBundle::PreviousDoclingBundle(std::shared_ptr<IngestionAPI> api, std::string bookId)
    : api_(std::move(api)), bookId_(std::move(bookId)) {}

std::vector<BookFigureUpsert> PreviousDoclingBundle::previousFigures(std::stop_token stop) {
    try {
        auto records = api_->fetchFigures(bookId_, stop);
        std::vector<BookFigureUpsert> figures;
        figures.reserve(records.size());
        for (auto& record : records) figures.push_back(upsertFrom(std::move(record)));
        // An empty list is a valid answer and is returned as it is; only an exception leads to the
        // enrichment below.
        return figures;
    } catch (const std::exception&) {
        // The stored enrichment carries the figures of the book's last run.
    }
    const auto enrichment = loadEnrichment(stop);
    if (!enrichment) return {};
    return enrichmentFigures(*enrichment);
}

std::optional<std::string> PreviousDoclingBundle::loadEnrichment(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // One attempt per bundle: a call during the download, or after a
        // failed one, answers with what there is.
        if (loaded_) return enrichment_;
        // Set before the download starts and the lock is released, so a second caller neither
        // waits nor downloads again. Until the bytes are published below, it gets nullopt.
        loaded_ = true;
    }
    std::filesystem::path downloaded;
    try {
        downloaded = api_->downloadDoclingArtifact(bookId_, DoclingArtifactKind::enrichment, stop);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    try {
        bytes = files::readFile(downloaded);
    } catch (const std::exception&) {
    }
    // Reached whether or not the read worked, so the downloaded file does not stay behind; after a
    // failed read, bytes is still empty.
    files::removeQuietly(downloaded);
    // Locked again only to publish the result; the returned copy is made before the lock is
    // released.
    std::lock_guard lock(mutex_);
    enrichment_ = std::move(bytes);
    return enrichment_;
}

} // namespace tomelet
