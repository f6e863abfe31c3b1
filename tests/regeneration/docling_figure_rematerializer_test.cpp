// Rebuilding a stored book's document around a new figure list, against the
// development backend and the real document processor.
#include "pagelayout/docling_figure_rematerializer.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"

#include "stored_book_fixture.h"

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using pagelayout::DoclingFigureRematerializer;

BookFigureUpsert figure(const std::string& id, std::int64_t page) {
    BookFigureUpsert f;
    f.id = id;
    f.pageNumber = page;
    f.kind = "図";
    f.number = id;
    f.title = "図" + id;
    f.caption = "説明" + id;
    f.crop = {0.1, 0.2, 0.5, 0.4};
    f.description = "川の図";
    f.source = "detected";
    return f;
}

std::vector<std::string> figureIds(const nlohmann::json& enrichment) {
    std::vector<std::string> ids;
    for (const auto& f : enrichment.at("figures")) ids.push_back(f.at("id"));
    return ids;
}

class DoclingFigureRematerializerTest : public testing::StoredBookTest {
protected:
    FigureImageArtifact image(const std::string& id) {
        const fs::path file = folder / (id + ".webp");
        files::writeFileAtomically(file, "RIFF....WEBPVP8 image of " + id);
        return FigureImageArtifact{id, file, 40, 30};
    }
    DoclingFigureRematerializer rematerializer() {
        return DoclingFigureRematerializer(api, docling, Clock::shared(), &mainActor);
    }
};

// The whole path: requests in their order, one image stored and referenced,
// the figure without an image passed through, the document rebuilt with
// exactly the given figures, every step reported, nothing left behind.
TEST_F(DoclingFigureRematerializerTest, StoresTheImagesThenSavesTheRebuiltDocument) {
    const std::vector<BookFigureUpsert> figures{figure("f2", 5), figure("f1", 3)};
    const auto written = rematerializer().rematerializeWithProgress(book.id, figures, {image("f1")}, progress);

    EXPECT_EQ(bookRequests(), (std::vector<std::string>{"manifest", "base", "enrichment", "figure-images", "bundle"}));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], figures[0]);
    EXPECT_EQ(written[1].id, "f1");
    EXPECT_TRUE(written[1].imageObject.has_value());
    EXPECT_EQ(written[1].imageWidth, 40);

    const auto enrichment = storedEnrichment();
    EXPECT_EQ(figureIds(enrichment), (std::vector<std::string>{"f2", "f1"}));
    EXPECT_EQ(enrichment.at("figures")[1].at("imageObject"), *written[1].imageObject);
    EXPECT_EQ(enrichment.at("schema_version"), "tomelet.docling-enrichment.v2");
    EXPECT_TRUE(enrichment.at("structure").is_object());
    EXPECT_EQ(progress.messages(), (std::vector<std::string>{"今のDoclingDocumentを読み込んでいます", "図表画像を保存しています",
                                                             "保存済みのbaseとenrichmentからDoclingDocumentを作り直しています",
                                                             "新しいDoclingDocumentを保存しています"}));
    for (const auto& [completed, total, message] : progress.lines) EXPECT_EQ(completed + total, 0) << message;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Without images nothing is uploaded but the list still reaches the
// enrichment; an empty list empties "figures"; the quiet form sends the
// same requests and reports nothing.
TEST_F(DoclingFigureRematerializerTest, EmptyListsAndTheQuietFormSendOnlyWhatIsNeeded) {
    struct Case {
        std::vector<BookFigureUpsert> figures;
        bool withProgress;
    };
    const Case cases[] = {{{figure("a", 1), figure("b", 2)}, true}, {{figure("a", 1), figure("b", 2)}, false}, {{}, false}};
    for (const auto& c : cases) {
        backend().clearLog();
        progress.lines.clear();
        const auto written = c.withProgress ? rematerializer().rematerializeWithProgress(book.id, c.figures, {}, progress)
                                            : rematerializer().rematerialize(book.id, c.figures, {});
        EXPECT_EQ(written, c.figures);
        EXPECT_EQ(bookRequests(), (std::vector<std::string>{"manifest", "base", "enrichment", "bundle"}));
        std::vector<std::string> ids;
        for (const auto& f : c.figures) ids.push_back(f.id);
        EXPECT_EQ(figureIds(storedEnrichment()), ids);
        EXPECT_EQ(progress.lines.size(), c.withProgress ? 4u : 0u);
    }
    mainActor.runUntilIdle();
    EXPECT_EQ(progress.lines.size(), 0u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A stored enrichment without a structure fails after the images were stored;
// the current document stays and no file is left.
TEST_F(DoclingFigureRematerializerTest, AnEnrichmentWithoutStructureFailsAfterTheImagesAndSavesNothing) {
    auto enrichment = storedEnrichment();
    enrichment.erase("structure");
    const auto before = storeEnrichment(enrichment);
    try {
        rematerializer().rematerialize(book.id, {figure("f1", 3)}, {image("f1")});
        FAIL() << "rebuilt";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidDoclingDocument);
    }
    EXPECT_EQ(bookRequests(), (std::vector<std::string>{"manifest", "base", "enrichment", "figure-images"}));
    EXPECT_EQ(api->fetchDoclingManifest(book.id, 180), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Another writer stores a document after the manifest was read: the save is
// refused, the newer document stays, and nothing is left behind.
TEST_F(DoclingFigureRematerializerTest, ADocumentChangedMeanwhileIsNotOverwritten) {
    const auto hold = backend().hold({{"method", "GET"}, {"path", "/books/" + book.id + "/documents/docling/file"}});
    std::optional<TomeletError::Case> failure;
    auto worker = spawnThread([&] {
        try {
            rematerializer().rematerialize(book.id, {figure("f1", 3)}, {});
        } catch (const TomeletError& error) {
            failure = error.errorCase();
        }
    });
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    auto enrichment = storedEnrichment();
    enrichment["marker"] = "the other writer";
    // The hold caught the run's base download, after its manifest.
    const auto newer = storeEnrichment(enrichment);
    backend().release(hold);
    worker.join();
    EXPECT_EQ(failure, TomeletError::Case::documentConflict);
    EXPECT_EQ(api->fetchDoclingManifest(book.id, 180), newer);
    EXPECT_EQ(storedEnrichment().at("marker"), "the other writer");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace tomelet
