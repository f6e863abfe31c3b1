// The backend operations of the tools that rebuild a stored book's
// DoclingDocument from its stored base document and enrichment. The backend
// client implements both interfaces; tests put recorders in its place.
//
// Every operation blocks its caller; cancellation comes through the stop token.
#pragma once

#include "model/export_manifest.h"
#include "model/figure_records.h"
#include "model/ingestion_api.h"
#include "model/processing_results.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

class DoclingRematerializationAPI {
public:
    virtual ~DoclingRematerializationAPI() = default;

    // The manifest of the book's current stored document; its documentSha256
    // is the precondition of a later save.
    virtual BookDocumentManifest fetchDoclingManifest(const std::string& bookId, double timeoutSeconds,
                                                      std::stop_token stop = {}) = 0;
    // A stored artifact downloaded to a local file that the caller then owns,
    // moves or deletes.
    virtual std::filesystem::path downloadDoclingArtifact(const std::string& bookId, DoclingArtifactKind artifact,
                                                          std::stop_token stop = {}) = 0;
    // One reference per stored image; an empty list makes no request.
    virtual std::vector<FigureImageReference> uploadFigureImages(const std::string& bookId,
                                                                 const std::vector<FigureImageArtifact>& images,
                                                                 std::stop_token stop = {}) = 0;
    // Replaces the book's document set, provided its current document is
    // still `expectedDocumentSha256`; otherwise TomeletError::documentConflict.
    virtual void uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                                     std::optional<std::string> expectedDocumentSha256, std::stop_token stop = {}) = 0;
};

// What the page relayout, structure rebuild and figure restage need beyond
// rebuilding: the book's stored source PDF.
class DoclingPageRelayoutAPI : public DoclingRematerializationAPI {
public:
    // The stored source PDF as a downloaded file the caller owns.
    virtual std::filesystem::path downloadSource(const std::string& bookId, std::stop_token stop = {}) = 0;
};

} // namespace tomelet
