/*
 * Turns stored records and detected candidates into read-model figures, narrows such a list by
 * page and text, and settles which figure's image is used. The two lookup functions share one test
 * of the image digest. documentFigureWithImage answers from the document alone or gives nothing;
 * deliveredFigure also weighs the backend's records, and throws rather than return a candidate
 * without a usable digest. No state is kept between calls.
 */
#include "agent/cli/figure_listing.h"

#include "model/tomelet_agent_error.h"
#include "platform/core/collation.h"
#include "platform/crypto/digest.h"

#include <algorithm>

namespace tomelet::TomeletAgentCLI {

namespace {

// The image path ends with the digest, which comes from the document or
// the backend: only a plain digest may become a file name.
bool namesImageFile(const std::optional<std::string>& sha256) {
    // The presence test comes first, so a figure without a digest is refused before the optional
    // is dereferenced.
    return sha256 && crypto::isSHA256Hex(*sha256);
}

} // namespace

std::vector<TomeletAgentFigure> figuresFromRecords(const std::vector<BookFigureRecord>& records) {
    std::vector<TomeletAgentFigure> figures;
    figures.reserve(records.size());
    for (const auto& r : records) {
        // Designated initialisers must follow the declaration order of the struct, so a new field
        // has to go in at its own place. An empty number becomes nullopt, while "3.2" stays "3.2".
        figures.push_back(TomeletAgentFigure{
            .id = r.id,
            .pageNumber = r.pageNumber,
            .kind = r.kind,
            .title = r.title,
            .caption = r.caption,
            .description = r.description,
            .purpose = r.purpose,
            .confidence = r.confidence,
            .imageSha256 = r.imageSha256,
            .number = r.number.empty() ? std::nullopt : std::optional<std::string>(r.number),
            .elementRef = r.elementRef,
            .table = r.table,
        });
    }
    return figures;
}

std::vector<TomeletAgentFigure> figuresFromDetected(const std::vector<BookFigure>& candidates) {
    std::vector<TomeletAgentFigure> figures;
    figures.reserve(candidates.size());
    for (const auto& c : candidates) {
        figures.push_back(TomeletAgentFigure{
            .id = c.id,
            .pageNumber = c.pageNumber,
            .kind = c.kind,
            .title = c.title,
            .caption = c.caption,
            .description = c.description,
            .purpose = c.purpose,
            .confidence = c.confidence,
            .imageSha256 = c.imageSha256,
            .number = std::nullopt,
            .elementRef = std::nullopt,
            .table = std::nullopt,
        });
    }
    return figures;
}

std::vector<TomeletAgentFigure> filterFigures(const std::vector<TomeletAgentFigure>& figures,
                                              const PageSelection& pages, const std::optional<std::string>& query) {
    std::vector<TomeletAgentFigure> kept;
    for (const auto& figure : figures) {
        // The cheaper test goes first: with pages 3 to 5 selected, a figure on page 9 is dropped
        // before its searchable text is built.
        if (!isSelected(pages, figure.pageNumber)) continue;
        if (query && !text::localizedCaseInsensitiveContains(figure.searchableText(), *query)) continue;
        kept.push_back(figure);
    }
    return kept;
}

std::optional<FigureCandidate> documentFigureWithImage(const std::vector<TomeletAgentFigure>& documentFigures,
                                                       const std::string& figureId) {
    auto it = std::find_if(documentFigures.begin(), documentFigures.end(),
                           [&](const TomeletAgentFigure& f) { return f.id == figureId; });
    // Only the first figure with this id counts; if its digest is unusable, a later duplicate
    // isn't tried.
    if (it == documentFigures.end() || !namesImageFile(it->imageSha256)) return std::nullopt;
    return FigureCandidate{it->id, it->imageSha256};
}

FigureCandidate deliveredFigure(const std::vector<TomeletAgentFigure>& documentFigures,
                                const std::optional<std::vector<BookFigureRecord>>& backendRecords,
                                const std::string& figureId) {
    std::optional<FigureCandidate> candidate;
    auto local = std::find_if(documentFigures.begin(), documentFigures.end(),
                              [&](const TomeletAgentFigure& f) { return f.id == figureId; });
    if (local != documentFigures.end()) candidate = FigureCandidate{local->id, local->imageSha256};
    // The records are searched in two cases: the document has no such figure, or its figure has no
    // usable digest.
    if (!namesImageFile(candidate ? candidate->imageSha256 : std::nullopt) && backendRecords) {
        auto remote = std::find_if(backendRecords->begin(), backendRecords->end(),
                                   [&](const BookFigureRecord& r) { return r.id == figureId; });
        // The record replaces the candidate even when its own digest is unusable. If there is no
        // such record, the document's figure stays and the checks below decide.
        if (remote != backendRecords->end()) candidate = FigureCandidate{remote->id, remote->imageSha256};
    }
    // An unknown id is reported before a missing image, so the second error means that the figure
    // itself was found.
    if (!candidate) throw TomeletAgentError::figureNotFound(figureId);
    // Past this check the digest is present, which is why deliverFigure can dereference it without
    // a test.
    if (!namesImageFile(candidate->imageSha256)) throw TomeletAgentError::localArtifactMissing("Figure image");
    return *candidate;
}

} // namespace tomelet::TomeletAgentCLI
