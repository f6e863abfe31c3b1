#include "embeddings/docling_chunk_reembed.h"

#include "embeddings/bge_m3_embedder.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = json::Json;
using testing::TemporaryDirectory;

// The backend, as far as rebuilding a document goes: artifacts are written
// to fresh files in a download folder, uploads recorded.
class FakeBackend final : public DoclingRematerializationAPI {
public:
    explicit FakeBackend(fs::path downloads) : downloads_(std::move(downloads)) { fs::create_directories(downloads_); }

    std::string enrichment;
    std::string base = R"({"schema_name":"DoclingDocument"})";
    // Makes the upload, the last step of a run, throw, so that cleanup is tested with every
    // earlier file already made.
    bool failUpload = false;
    int manifestRequests = 0;
    std::vector<std::string> downloaded;
    // Holds the bundle and the expected digest; stays empty if no upload succeeded.
    std::optional<std::pair<LocalDoclingBundle, std::string>> uploaded;

    BookDocumentManifest fetchDoclingManifest(const std::string& bookId, double timeoutSeconds, std::stop_token) override {
        EXPECT_EQ(timeoutSeconds, 180);
        ++manifestRequests;
        // The digest of 64 'a' characters is what a later upload must hand back as its expected
        // digest.
        return {bookId, "docling", "DoclingDocument", "1", "backend", std::string(64, 'a'), "c", "u"};
    }
    fs::path downloadDoclingArtifact(const std::string&, DoclingArtifactKind kind, std::stop_token) override {
        const std::string artifact(json::rawValue(kind));
        downloaded.push_back(artifact);
        // The running count keeps names apart: a full run gets "enrichment-1.json", then
        // "base-2.json". The caller has to delete them, which ReembedRun::leftovers() checks.
        const fs::path file = downloads_ / (artifact + "-" + std::to_string(downloaded.size()) + ".json");
        files::writeFileAtomically(file, artifact == "base" ? base : enrichment);
        return file;
    }
    std::vector<FigureImageReference> uploadFigureImages(const std::string&, const std::vector<FigureImageArtifact>&,
                                                         std::stop_token) override {
        ADD_FAILURE() << "no figure images are stored";
        return {};
    }
    void uploadDoclingBundle(const std::string&, const LocalDoclingBundle& bundle, std::optional<std::string> expected,
                             std::stop_token) override {
        if (failUpload) throw TomeletError::http(500, "no");
        // A missing digest is kept as an empty string, so it can't pass for the manifest's 64
        // characters.
        uploaded = {bundle, expected.value_or("")};
    }

private:
    fs::path downloads_;
};

// Materialisation into a folder of its own, keeping what it was given.
class FakeDocling final : public LocalDoclingProcessing {
public:
    explicit FakeDocling(fs::path folder) : folder_(std::move(folder)) {}
    std::string enrichment;
    std::string conversion;
    std::string base;
    // Path and permissions are noted during materialize, because the folder is gone by the time a
    // test can look.
    fs::path baseFolder;
    fs::perms baseFolderPermissions = fs::perms::unknown;

    LocalDoclingConversion convert(const fs::path&, const std::string&, const std::function<void(const std::string&)>&,
                                   std::stop_token) override {
        throw TomeletError::localDoclingFailed("unused");
    }
    std::string makeEnrichmentDocument(std::string_view, const BookStructureDocument&, const std::vector<BookFigureUpsert>&,
                                       const std::vector<AppleOCRPage>&, const DoclingPageLayoutRun&) override {
        return {};
    }
    LocalDoclingBundle materialize(const fs::path& baseDocument, std::string_view newEnrichment,
                                   std::string_view newConversion, std::vector<fs::path> temporaryDirectories,
                                   std::stop_token) override {
        EXPECT_TRUE(temporaryDirectories.empty());
        EXPECT_EQ(baseDocument.filename(), "base.json");
        // Read now rather than keeping the path: the file lasts only as long as the run.
        base = files::readFile(baseDocument);
        baseFolder = baseDocument.parent_path();
        baseFolderPermissions = fs::status(baseFolder).permissions();
        enrichment = newEnrichment;
        conversion = newConversion;
        fs::create_directories(folder_);
        LocalDoclingBundle bundle;
        // Naming the folder here hands it to the caller, who must remove it once the upload has
        // succeeded or failed.
        bundle.temporaryDirectories = {folder_};
        return bundle;
    }

private:
    fs::path folder_;
};

// Records the texts it is asked for and answers 1024 values per text.
class RecordingEmbedder final : public ChunkEmbedding {
public:
    // Mutable because embed() is const. An empty optional means embed() was never called, which
    // differs from a call with an empty list.
    mutable std::optional<std::vector<std::string>> texts;
    std::vector<EmbeddingVector> embed(const std::vector<std::string>& given, std::stop_token) const override {
        texts = given;
        std::vector<EmbeddingVector> out;
        // Vector i is filled with the number i, so a test can tell which text a stored vector
        // belongs to: the third text gets 1024 times 2.0.
        for (std::size_t i = 0; i < given.size(); ++i) out.emplace_back(1024, static_cast<double>(i));
        return out;
    }
};

class Progress final : public RegenerationProgress {
public:
    std::vector<std::string> lines;
    void report(std::int64_t completed, std::int64_t total, const std::string& message) override {
        // No step of a run gives a count; progress is told by the message alone, with both numbers
        // at 0.
        EXPECT_EQ(completed, 0);
        EXPECT_EQ(total, 0);
        lines.push_back(message);
    }
};

// One run with its fakes and folders. Members are initialised in the order they are declared, so
// `folder` has to come first: the paths of the others are built from it.
struct ReembedRun {
    TemporaryDirectory folder;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(folder / "downloads");
    std::shared_ptr<FakeDocling> docling = std::make_shared<FakeDocling>(folder / "bundle");
    std::shared_ptr<RecordingEmbedder> embedder = std::make_shared<RecordingEmbedder>();
    // One and a half seconds into 2026 (UTC). The odd half second shows that the written timestamp
    // is cut to whole seconds.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
        std::chrono::system_clock::from_time_t(1767225600) + std::chrono::milliseconds(1500));
    Progress progress;
    // The flag itself isn't read; it is a member so that the folder is created during
    // initialisation, before TMPDIR points to it.
    bool made = fs::create_directories(folder / "tmp");
    testing::ScopedEnvironment tmp{"TMPDIR", (folder / "tmp").string()};

    DoclingChunkReembedResult run() {
        return DoclingChunkReembed(backend, docling, embedder, clock).run("book-1", progress);
    }
    // "downloads" and "tmp" exist from the start and must be empty, while "bundle" is made only by
    // materialize and must be gone altogether.
    bool leftovers() const {
        return !fs::is_empty(folder / "downloads") || fs::exists(folder / "bundle") || !fs::is_empty(folder / "tmp");
    }
};

// The 0.5 filling can't be mistaken for the whole numbers RecordingEmbedder answers with. Without
// a text the "text" key is left out, not set to null.
Json chunk(std::optional<std::string> text, std::size_t embeddingLength) {
    Json c{{"lineStart", 0}, {"lineEnd", 0}, {"embedding", std::vector<double>(embeddingLength, 0.5)}};
    if (text) c["text"] = *text;
    return c;
}

// Without a model the whole "source_layers" object is missing, and the conversion record with it.
std::string enrichmentWith(const Json& pages, std::optional<std::string> model) {
    Json document{{"apple_ocr_pages", pages},
                  {"generated_at", "2020-01-01T00:00:00Z"},
                  {"other", {{"kept", true}}}};
    if (model) {
        document["source_layers"] = {{"apple", {{"embedding_model", *model}}},
                                     {"canonical", {{"conversion", {{"b", 1}, {"a", 2}}}}}};
    }
    return json::write(document);
}

const std::string kModel = "mlx-community/bge-m3-mlx-fp16";

TEST(DoclingChunkReembed, ABookWithSidecarVectorsIsLeftAlone) {
    ReembedRun r;
    // The second page has no "chunks" key. It still counts as a page but doesn't keep the book
    // from being done.
    r.backend->enrichment = enrichmentWith(
        Json::array({{{"pageNumber", 1}, {"chunks", {chunk("a", 1024), chunk("b", 1024)}}}, {{"pageNumber", 2}}}), kModel);
    EXPECT_EQ(r.run(), (DoclingChunkReembedResult{2, 2, true}));
    EXPECT_EQ(r.backend->manifestRequests, 1);
    EXPECT_EQ(r.backend->downloaded, std::vector<std::string>{"enrichment"});
    EXPECT_EQ(r.progress.lines, std::vector<std::string>{"今のDoclingDocumentを読み込んでいます"});
    EXPECT_FALSE(r.embedder->texts);
    EXPECT_FALSE(r.leftovers());
}

TEST(DoclingChunkReembed, NewVectorsAreWrittenBackAndTheRebuiltDocumentUploaded) {
    ReembedRun r;
    // Covers a chunk without text and a page whose "chunks" isn't a list. That page adds to the
    // page count but gives no chunks, hence 3 pages and 3 chunks.
    const Json pages = Json::array({{{"pageNumber", 1}, {"chunks", {chunk("一", 256), chunk(std::nullopt, 256)}}},
                                    {{"pageNumber", 2}, {"chunks", "not a list"}},
                                    {{"pageNumber", 3}, {"chunks", {chunk("三", 1024)}}}});
    // Sidecar-length vectors with the local embedder's name are embedded again.
    r.backend->enrichment = enrichmentWith(pages, "local-hashed-character-ngram-v1");
    EXPECT_EQ(r.run(), (DoclingChunkReembedResult{3, 3, false}));
    // A chunk without text is sent as an empty string, not skipped, so that the vectors still line
    // up with the chunks.
    EXPECT_EQ(r.embedder->texts, (std::vector<std::string>{"一", "", "三"}));
    EXPECT_EQ(r.progress.lines, (std::vector<std::string>{
                                    "今のDoclingDocumentを読み込んでいます",
                                    "3個のチャンクをBGE-M3でベクトルにしています（初回はモデルを取得します）",
                                    "保存済みのbaseとenrichmentからDoclingDocumentを作り直しています",
                                    "新しいDoclingDocumentを保存しています"}));

    const Json rewritten = json::parse(r.docling->enrichment);
    // Vectors are numbered across pages: page 1 takes 0 and 1, page 2 takes none, and page 3 takes
    // 2.
    EXPECT_EQ(rewritten["apple_ocr_pages"][0]["chunks"][1]["embedding"], Json(std::vector<double>(1024, 1.0)));
    EXPECT_EQ(rewritten["apple_ocr_pages"][2]["chunks"][0]["embedding"][0], 2.0);
    EXPECT_EQ(rewritten["apple_ocr_pages"][1]["chunks"], "not a list");
    EXPECT_EQ(rewritten["generated_at"], "2026-01-01T00:00:01Z");
    EXPECT_EQ(rewritten["source_layers"]["apple"]["embedding_model"], kModel);
    EXPECT_EQ(rewritten["other"]["kept"], true);
    // The conversion record stored under "canonical" is passed on with its keys sorted.
    EXPECT_EQ(r.docling->conversion, R"({"a":2,"b":1})");
    EXPECT_EQ(r.docling->base, r.backend->base);

    ASSERT_TRUE(r.backend->uploaded);
    // The digest from the manifest comes back with the upload, naming the document this rebuild
    // started from.
    EXPECT_EQ(r.backend->uploaded->second, std::string(64, 'a'));
    EXPECT_EQ(r.backend->uploaded->first.chunkEmbedding, (ChunkEmbeddingRecord{kModel, 1024}));
    EXPECT_FALSE(r.leftovers());
}

// The stored base document waits in a work folder of the shared temporary
// folder while the document is rebuilt: only its owner may look inside.
TEST(DoclingChunkReembed, TheWorkFolderIsPrivateWhateverTheUmask) {
    ReembedRun r;
    r.backend->enrichment = enrichmentWith(Json::array({{{"pageNumber", 1}, {"chunks", {chunk("一", 256)}}}}),
                                           "local-hashed-character-ngram-v1");
    // With 022 a plainly created folder would be readable by group and others, so owner-only
    // permissions must come from the code itself. The umask belongs to the whole process and is
    // put back after the run.
    const mode_t previous = ::umask(022);
    r.run();
    ::umask(previous);
    EXPECT_EQ(r.docling->baseFolder.parent_path(), r.folder / "tmp");
    EXPECT_TRUE(r.docling->baseFolder.filename().string().starts_with("Tomelet-Reembed-"));
    EXPECT_EQ(r.docling->baseFolderPermissions, fs::perms::owner_all);
    EXPECT_FALSE(r.leftovers());
}

TEST(DoclingChunkReembed, WithoutChunksOrModelNameTheDocumentIsStillRebuilt) {
    ReembedRun r;
    // With no chunks there is no vector to judge by, and no model name either, so the book isn't
    // taken as done: 1 page, 0 chunks, rebuilt.
    r.backend->enrichment = enrichmentWith(Json::array({{{"pageNumber", 1}}}), std::nullopt);
    // The real sidecar client: an empty list starts no process.
    const auto sidecar = std::make_shared<BGEM3Embedder>(r.folder / "no-such-program");
    // Points the data folder into the test's own, so that the last check can tell that the
    // embedder created nothing there.
    testing::ScopedEnvironment xdg("XDG_DATA_HOME", (r.folder / "data").string());
    EXPECT_EQ(DoclingChunkReembed(r.backend, r.docling, sidecar, r.clock).run("b", r.progress),
              (DoclingChunkReembedResult{1, 0, false}));
    EXPECT_EQ(r.progress.lines[1], "0個のチャンクをBGE-M3でベクトルにしています（初回はモデルを取得します）");
    EXPECT_TRUE(r.backend->uploaded);
    // The model name goes only into a "source_layers" that was there before; none is added for it.
    EXPECT_FALSE(json::parse(r.docling->enrichment).contains("source_layers"));
    EXPECT_FALSE(fs::exists(r.folder / "data"));
}

TEST(DoclingChunkReembed, FailuresLeaveNothingBehind) {
    {
        ReembedRun r;
        // Valid JSON but without "apple_ocr_pages": reported as an invalid document. Text that
        // isn't JSON, as in the next block, lets the parser's DecodingError through instead.
        r.backend->enrichment = R"({"pages":[]})";
        try {
            r.run();
            FAIL();
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidDoclingDocument);
        }
        EXPECT_FALSE(r.leftovers());
    }
    {
        ReembedRun r;
        r.backend->enrichment = "not json";
        EXPECT_THROW(r.run(), json::DecodingError);
        EXPECT_FALSE(r.leftovers());
    }
    {
        ReembedRun r;
        // A vector of 3 values can't count as done, so the run goes on to the upload.
        r.backend->enrichment = enrichmentWith(Json::array({{{"chunks", {chunk("a", 3)}}}}), std::nullopt);
        r.backend->failUpload = true;
        EXPECT_THROW(r.run(), TomeletError);
        EXPECT_FALSE(r.leftovers());
        // Shows that the run got past the embedding and fetched the base before the upload failed.
        EXPECT_EQ(r.backend->downloaded, (std::vector<std::string>{"enrichment", "base"}));
    }
}

} // namespace
} // namespace tomelet
