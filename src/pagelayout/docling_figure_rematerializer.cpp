/*
 * Carries a changed figure list into a stored book's document by feeding the saved base and a
 * rewritten enrichment through Docling again. Both public methods go through one private routine
 * and differ only in whether it gets a progress sink. The steps run strictly in turn, since each
 * needs the one before: image references go into the figures, the figures into the enrichment, and
 * the enrichment into the bundle that is uploaded last.
 */
#include "pagelayout/docling_figure_rematerializer.h"

#include "local/docling_enrichment_documents.h"
#include "pagelayout/main_actor_progress.h"
#include "pagelayout/stored_docling_artifacts.h"
#include "platform/core/localization.h"

namespace tomelet::pagelayout {

DoclingFigureRematerializer::DoclingFigureRematerializer(std::shared_ptr<DoclingRematerializationAPI> api,
                                                         std::shared_ptr<LocalDoclingProcessing> docling,
                                                         std::shared_ptr<Clock> clock, MainActor* mainActor)
    : api_(std::move(api)), docling_(std::move(docling)), clock_(std::move(clock)), mainActor_(mainActor) {}

std::vector<BookFigureUpsert> DoclingFigureRematerializer::rematerializeWithProgress(
    const std::string& bookId, const std::vector<BookFigureUpsert>& figures,
    const std::vector<FigureImageArtifact>& images, RegenerationProgress& progress, std::stop_token stop) const {
    return run(bookId, figures, images, &progress, stop);
}

std::vector<BookFigureUpsert> DoclingFigureRematerializer::rematerialize(const std::string& bookId,
                                                                         const std::vector<BookFigureUpsert>& figures,
                                                                         const std::vector<FigureImageArtifact>& images,
                                                                         std::stop_token stop) const {
    return run(bookId, figures, images, nullptr, stop);
}

std::vector<BookFigureUpsert> DoclingFigureRematerializer::run(const std::string& bookId,
                                                               const std::vector<BookFigureUpsert>& figures,
                                                               const std::vector<FigureImageArtifact>& images,
                                                               RegenerationProgress* progress,
                                                               std::stop_token stop) const {
    // With a null `progress` this does nothing, so the silent call makes the same requests as the
    // reporting one.
    const auto report = [&](const char* message) {
        if (progress) reportProgressOnMainActor(0, 0, localized(message), *progress, mainActor_);
    };
    report("今のDoclingDocumentを読み込んでいます");
    // Read before the base and enrichment are used: its hash is the condition of the final upload,
    // so a document replaced in the meantime isn't overwritten by one built from older parts.
    const BookDocumentManifest manifest = api_->fetchDoclingManifest(bookId, 180, stop);
    StoredDoclingArtifacts stored(*api_, bookId, "Rematerialize", stop);

    report("図表画像を保存しています");
    // Without images no upload request is made, and the figures go on with no new references.
    const std::vector<FigureImageReference> references =
        images.empty() ? std::vector<FigureImageReference>{} : api_->uploadFigureImages(bookId, images, stop);
    std::vector<BookFigureUpsert> written = applyFigureImageReferences(references, figures);

    // Takes `written`, not `figures`, so the enrichment names the images just uploaded.
    const std::string enrichment = rebuildDoclingEnrichment(stored.enrichment(), written, clock_->wallNow());
    report("保存済みのbaseとenrichmentからDoclingDocumentを作り直しています");
    const std::string conversion = doclingCanonicalConversion(enrichment);
    const LocalDoclingBundle& bundle =
        stored.keep(docling_->materialize(stored.baseDocument(), enrichment, conversion, {}, stop));

    report("新しいDoclingDocumentを保存しています");
    // The only step that replaces the stored document; a throw or a stop before it leaves that as
    // it was.
    api_->uploadDoclingBundle(bookId, bundle, manifest.documentSha256, stop);
    return written;
}

} // namespace tomelet::pagelayout
