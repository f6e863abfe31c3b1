/*
 * Checks the JSON documents that record how a book was enriched: building them, writing them to a
 * file, rebuilding a stored one and taking the conversion back out. The helpers make one small
 * book whose layouts and failures are out of page order and whose strings contain slashes, so
 * sorting and escaping show in the output. The full document is compared with a golden file, and
 * the file writer is held to the same bytes as the version built in memory. The rebuild tests
 * start from stored text and check which parts change and which are kept.
 */
#include "local/docling_enrichment_documents.h"
#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tomelet {
namespace {

// Dereferences the parser's result unchecked, so it may be given only valid ISO 8601 literals.
SystemTime at(std::string_view text) { return *parseISO8601(text); }

BookStructureDocument structure() {
    BookStructureDocument s;
    s.schemaVersion = BookStructureDocument::kSchemaVersion;
    s.title = "川/町";
    s.language = "ja";
    s.pageCount = 9;
    BookSection section;
    section.id = "s1";
    section.title = "第1章";
    section.startPage = 3;
    section.endPage = 9;
    section.confidence = 0.5;
    section.evidence = "見出し";
    s.sections = {section};
    return s;
}

// Line L1 is cut in two at position 3: L1.0 covers 0 to 3 and L1.1 covers 3 to 5. The block refers
// to the whole line L0 and to the first piece of L1.
DoclingPageLayoutRecord layout(std::int64_t page, std::string model) {
    DoclingPageLayoutRecord record;
    record.page = page;
    DoclingPageLayoutBlock block;
    block.id = "b1";
    block.label = "text";
    block.lines = std::vector<std::string>{"L0", "L1.0"};
    record.blocks = {block};
    record.model = std::move(model);
    record.provider = "openai";
    record.reasoningEffort = "low";
    record.segments = std::map<std::string, DoclingPageLayoutSegment>{{"L1.0", {"L1", 0, 3}}, {"L1.1", {"L1", 3, 5}}};
    return record;
}

// Pages come as 5, 2, 9, 5 and failures as 7, 4, so the document has to sort them. Page 5 appears
// twice under different model names, which shows whether entries of the same page keep their
// order.
DoclingPageLayoutRun run() {
    DoclingPageLayoutRun r;
    r.layouts = {layout(5, "first"), layout(2, "m"), layout(9, "m"), layout(5, "second")};
    r.failures = {{7, "bad", "m", "openai", "low"}, {4, "worse", "m", "openai", "low"}};
    r.settings = DoclingPageLayoutModelSettings{"gpt-x", "medium", "openai-codex-app-server", "Codex"};
    return r;
}

std::vector<BookFigureUpsert> figures() {
    BookFigureUpsert figure;
    figure.id = "fig-1";
    figure.pageNumber = 4;
    figure.kind = "chart";
    figure.number = "1";
    figure.title = "図1";
    figure.caption = "長さ/km";
    figure.crop = {0.1, 0.2, 0.5, 0.25};
    figure.source = "docling";
    return {figure};
}

// Returns page 3, which is empty, and then page 4 with its line and chunk, so tests that spoil a
// value do so in pages[1]. The dimension sets the length of the chunk's embedding, from which the
// name of the embedding model is chosen.
std::vector<AppleOCRPage> ocrPages(std::size_t dimension) {
    AppleOCRPage page;
    page.pageNumber = 4;
    page.width = 875;
    page.height = 1240;
    page.text = "信濃川";
    OCRLine line;
    line.text = "信濃川";
    line.confidence = 1;
    line.x = 0.1;
    line.y = 0.5;
    line.width = 0.2;
    line.height = 0.03;
    page.lines = {line};
    PageChunk chunk;
    chunk.text = "信濃川";
    chunk.embedding.assign(dimension, 0.25);
    chunk.metadata = {{"page", "4"}};
    page.chunks = {chunk};
    AppleOCRPage empty;
    empty.pageNumber = 3;
    return {empty, page};
}

// The time is fixed, because a current one would make the output differ from the golden file on
// each run.
DoclingEnrichmentContext context() {
    return {.maximumPageConcurrency = 6, .pageLayoutPromptVersion = "page-layout-v3", .generatedAt = at("2026-03-04T05:06:07Z")};
}

const std::string kConversion = R"({"schema_name":"DoclingDocument","schema_version":"1.10.0","source_filename":"books/川.pdf"})";

TEST(DoclingEnrichmentDocumentTest, MatchesTheGoldenFile) {
    auto document = makeDoclingEnrichmentDocument(kConversion, structure(), figures(), ocrPages(3), run(), context());
    auto golden = files::readFile(testing::testDataPath("local/enrichment-golden.json"));
    // The golden file ends with a line break that the document itself doesn't have.
    EXPECT_EQ(document + "\n", golden);

    auto parsed = json::parse(document);
    std::vector<std::pair<std::int64_t, std::string>> order;
    for (const auto& record : parsed["page_layouts"]) order.emplace_back(record["page"], record["model"]);
    // Sorted by page, and the two entries of page 5 stay in the order in which the run listed
    // them, "first" before "second".
    EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::string>>{{2, "m"}, {5, "first"}, {5, "second"}, {9, "m"}}));
    EXPECT_EQ(parsed["page_layout_failures"][0]["page"], 4);
    // Slashes are written as \/ in the output, and the checks after this one show object keys in
    // alphabetical order. Both matter because documents are compared byte for byte.
    EXPECT_NE(document.find(R"("source_filename":"books\/川.pdf")"), std::string::npos);
    EXPECT_LT(document.find("\"apple_ocr_pages\""), document.find("\"figures\""));
    EXPECT_LT(document.find("\"figures\""), document.find("\"generated_at\""));
}

// Written to a file a page at a time, the document is the golden one byte for
// byte, readable by its owner only; a failure leaves whatever stood there
// before and no partial file.
TEST(DoclingEnrichmentDocumentTest, WrittenToAFileItIsTheSameDocumentOrNothing) {
    testing::TemporaryDirectory folder;
    const auto file = folder / "enrichment.json";
    // The older file is readable by everyone, so the check for 0600 shows that its permissions
    // aren't carried over to the new document.
    files::writeFileAtomically(file, "an older document", std::filesystem::perms(0644));
    writeDoclingEnrichmentDocument(file, kConversion, structure(), figures(), ocrPages(3), run(), context());
    EXPECT_EQ(files::readFile(file) + "\n", files::readFile(testing::testDataPath("local/enrichment-golden.json")));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));

    // Once without pages and once with two, so that both the empty list and the separator between
    // pages match the document built in memory.
    for (const auto& pages : {std::vector<AppleOCRPage>{}, ocrPages(2)}) {
        writeDoclingEnrichmentDocument(file, "{}", structure(), {}, pages, DoclingPageLayoutRun::empty(), context());
        EXPECT_EQ(files::readFile(file),
                  makeDoclingEnrichmentDocument("{}", structure(), {}, pages, DoclingPageLayoutRun::empty(), context()))
            << pages.size();
    }

    const std::string before = files::readFile(file);
    auto pages = ocrPages(3);
    // JSON has no NaN, so encoding fails. The value sits in the second page, so the failure comes
    // after a page that is in order.
    pages[1].lines[0].confidence = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(writeDoclingEnrichmentDocument(file, "{}", structure(), {}, pages, DoclingPageLayoutRun::empty(),
                                                context()),
                 json::EncodingError);
    EXPECT_THROW(writeDoclingEnrichmentDocument(file, "[1]", structure(), {}, {}, DoclingPageLayoutRun::empty(),
                                                context()),
                 TomeletError);
    // Both failures, the number in a page and the conversion that isn't an object, leave the last
    // complete document in place.
    EXPECT_EQ(files::readFile(file), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
    // The complete listing of the folder would also show a leftover temporary file, under whatever
    // name.
    EXPECT_EQ(names, std::vector<std::string>{"enrichment.json"});
}

TEST(DoclingEnrichmentDocumentTest, LanguageModelFallbacksAndEmbeddingModel) {
    auto withoutProvider = json::parse(
        makeDoclingEnrichmentDocument("{}", structure(), {}, ocrPages(1024), DoclingPageLayoutRun::empty(), context()));
    // The structure names no provider, model or effort, so the defaults stand in for all three.
    // Further down, values set in the structure replace them.
    EXPECT_EQ(withoutProvider["source_layers"]["llm"],
              json::parse(R"({"execution_location":"local-codex-app-server","model":"account-default","provider":"openai-codex-app-server","reasoning_effort":"high","role":"semantic-enrichment-only"})"));
    // The name follows from the embedding's length: 1024 numbers give this model, while 256, or no
    // pages at all, give the hashed one.
    EXPECT_EQ(withoutProvider["source_layers"]["apple"]["embedding_model"], "mlx-community/bge-m3-mlx-fp16");
    // A run without settings gets no layer of its own, but the lists of layouts and failures are
    // still written as empty arrays, so a reader finds them in either case.
    EXPECT_FALSE(withoutProvider["source_layers"].contains("page_layout"));
    EXPECT_EQ(withoutProvider["page_layouts"], json::Json::array());
    EXPECT_EQ(withoutProvider["page_layout_failures"], json::Json::array());

    auto s = structure();
    s.provider = "anthropic";
    s.model = "claude";
    s.reasoningEffort = "low";
    auto withProvider = json::parse(makeDoclingEnrichmentDocument("{}", s, {}, {}, DoclingPageLayoutRun::empty(), context()));
    EXPECT_EQ(withProvider["source_layers"]["llm"]["provider"], "anthropic");
    EXPECT_EQ(withProvider["source_layers"]["llm"]["model"], "claude");
    EXPECT_EQ(withProvider["source_layers"]["llm"]["reasoning_effort"], "low");
    EXPECT_EQ(withProvider["source_layers"]["apple"]["embedding_model"], "local-hashed-character-ngram-v1");
    EXPECT_EQ(chunkEmbeddingModelName(ocrPages(256)), "local-hashed-character-ngram-v1");
}

TEST(DoclingEnrichmentDocumentTest, RefusesWhatIsNotAnObjectOrNotFinite) {
    // Takes any callable and is true only for the one expected case. Running without an error
    // gives false; an exception of another type passes through and fails the test.
    auto invalidDocument = [](auto&& f) {
        try {
            f();
        } catch (const TomeletError& e) {
            return e.errorCase() == TomeletError::Case::invalidDoclingDocument;
        }
        return false;
    };
    auto empty = DoclingPageLayoutRun::empty();
    EXPECT_TRUE(invalidDocument([&] { makeDoclingEnrichmentDocument("[1]", structure(), {}, {}, empty, context()); }));
    EXPECT_THROW(makeDoclingEnrichmentDocument("{", structure(), {}, {}, empty, context()), json::DecodingError);
    // Both parts of the pipeline must be objects: here the enrichment is a string, in the next
    // line the conversion is a number.
    EXPECT_TRUE(invalidDocument([] { makeDoclingPipelineDocument("{}", "\"text\""); }));
    EXPECT_TRUE(invalidDocument([] { makeDoclingPipelineDocument("7", "{}"); }));
    // A stored enrichment needs an object under "structure"; an array there is refused, and so is
    // a document without the key.
    EXPECT_TRUE(invalidDocument([] { rebuildDoclingEnrichment(R"({"structure":[]})", {}, at("2026-01-01T00:00:00Z")); }));
    EXPECT_TRUE(invalidDocument([] { rebuildDoclingEnrichment(R"({"figures":[]})", {}, at("2026-01-01T00:00:00Z")); }));
    EXPECT_TRUE(invalidDocument([] { doclingCanonicalConversion("[]"); }));

    auto pages = ocrPages(3);
    pages[1].lines[0].confidence = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(makeDoclingEnrichmentDocument("{}", structure(), {}, pages, empty, context()), json::EncodingError);
}

// The stored document has the older schema version and a key the builder doesn't know. A rebuild
// sets version, time and figures anew, while the unknown key and the old page layout layer come
// through unchanged.
TEST(DoclingEnrichmentDocumentTest, RebuildsKeepEverythingElse) {
    std::string stored = R"({"schema_version":"tomelet.docling-enrichment.v1","generated_at":"2020-01-01T00:00:00Z",)"
                         R"("structure":{"title":"t"},"extra":{"kept":[1,2]},"figures":[],)"
                         R"("source_layers":{"canonical":{"conversion":{"a":1}},"page_layout":{"model":"old"}}})";
    auto time = at("2026-05-06T07:08:09Z");
    auto rebuilt = json::parse(rebuildDoclingEnrichment(stored, figures(), time));
    EXPECT_EQ(rebuilt["schema_version"], "tomelet.docling-enrichment.v2");
    EXPECT_EQ(rebuilt["generated_at"], "2026-05-06T07:08:09Z");
    EXPECT_EQ(rebuilt["figures"][0]["id"], "fig-1");
    EXPECT_EQ(rebuilt["extra"], json::parse(R"({"kept":[1,2]})"));
    EXPECT_EQ(rebuilt["source_layers"]["page_layout"]["model"], "old");

    // An empty run takes the old page layout layer away, since its model no longer describes
    // anything in the document. The canonical conversion beside it and the figures stay.
    auto relaid = json::parse(rebuildDoclingEnrichmentReplacingPageLayouts(stored, DoclingPageLayoutRun::empty(), time, "v"));
    EXPECT_FALSE(relaid["source_layers"].contains("page_layout"));
    EXPECT_EQ(relaid["source_layers"]["canonical"]["conversion"]["a"], 1);
    EXPECT_EQ(relaid["page_layouts"], json::Json::array());
    EXPECT_EQ(relaid["figures"], json::Json::array());

    auto withSettings = json::parse(rebuildDoclingEnrichmentReplacingPageLayouts(stored, run(), time, "v9"));
    // Model, provider and effort come from the run's settings and the prompt version from the
    // argument; nothing of the old layer, whose model was "old", is left.
    EXPECT_EQ(withSettings["source_layers"]["page_layout"],
              json::parse(R"({"execution_location":"local-codex-app-server","model":"gpt-x","prompt_version":"v9","provider":"openai-codex-app-server","reasoning_effort":"medium","role":"page-assembly-by-apple-ocr-line-reference"})"));
}

TEST(DoclingEnrichmentDocumentTest, PageLayoutLayerNamesTheProviderThatAssembledIt) {
    // Where the layouts ran stays as it was written; only the provider follows
    // the run's settings.
    for (const char* provider : {"openai-codex-app-server", "ollama:qwen2.5vl:7b", "anthropic:claude-x"}) {
        auto assembled = run();
        assembled.settings->provider = provider;
        // Starts as an empty object, so source_layers has to be created on the way; the rebuild
        // below takes a stored document without that key as well.
        json::Json enrichment = json::Json::object();
        applyPageLayoutsToEnrichment(assembled, enrichment, "v1");
        EXPECT_EQ(enrichment["source_layers"]["page_layout"]["provider"], provider);
        EXPECT_EQ(enrichment["source_layers"]["page_layout"]["execution_location"], "local-codex-app-server");
        auto stored = rebuildDoclingEnrichmentReplacingPageLayouts(R"({"structure":{}})", assembled,
                                                                   at("2026-01-01T00:00:00Z"), "v1");
        EXPECT_EQ(json::parse(stored)["source_layers"]["page_layout"]["provider"], provider);
    }
}

TEST(DoclingEnrichmentDocumentTest, CanonicalConversion) {
    struct Case {
        const char* enrichment;
        const char* conversion;
    };
    // The first case shows that the conversion is written anew, with its keys sorted and the slash
    // escaped. The other three have no conversion object where one is looked for: no layers, an
    // array, and a string one level higher. Each gives "{}" and no error, whereas an enrichment
    // that is itself no object is refused.
    for (const auto& c : std::vector<Case>{
             {R"({"source_layers":{"canonical":{"conversion":{"z":1,"a":"x/y"}}}})", R"({"a":"x\/y","z":1})"},
             {R"({"structure":{}})", "{}"},
             {R"({"source_layers":{"canonical":{"conversion":[1]}}})", "{}"},
             {R"({"source_layers":{"canonical":"docling"}})", "{}"},
         }) {
        EXPECT_EQ(doclingCanonicalConversion(c.enrichment), c.conversion) << c.enrichment;
    }
    // Both documents are nested as objects and not as quoted strings, next to the pipeline's own
    // version and place of execution.
    EXPECT_EQ(makeDoclingPipelineDocument(R"({"b":1})", R"({"schema_name":"DoclingDocument","schema_version":"1.10.0"})"),
              R"({"conversion":{"b":1},"enrichment":{"schema_name":"DoclingDocument","schema_version":"1.10.0"},"execution_location":"local-mac","schema_version":"tomelet.docling-pipeline.v2"})");
}

} // namespace
} // namespace tomelet
