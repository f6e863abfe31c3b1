// The DoclingDocument reader on Docling's own files, and the whole road with
// Debian's interpreter running the real script: convert, enrich, encode.
#include "local/docling_document.h"
#include "local/docling_enrichment_documents.h"
#include "local/local_docling_processor.h"
#include "local/local_page_webp_encoder.h"
#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <webp/decode.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {
namespace {

using tomelet::testing::TemporaryDirectory;
using tomelet::testing::testDataPath;

DoclingDocument read(const fs::path& path) { return DoclingDocument::parse(files::readFile(path)); }

// Copies the strings, so the result stays valid after the document that owns the items is gone;
// the pointers passed in do not.
std::vector<std::string> textsOf(const std::vector<const DoclingItem*>& items) {
    std::vector<std::string> out;
    for (const auto* item : items) out.push_back(item->text);
    return out;
}

TEST(DoclingDocumentTest, ReadsEveryDoclingSample) {
    std::size_t documents = 0;
    for (const auto& entry : fs::directory_iterator(testDataPath("docling"))) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto document = read(entry.path());
        EXPECT_FALSE(document.name().empty());
        for (const auto& item : document.items()) {
            for (const auto& prov : item.provenance) {
                // A provenance entry may come without a rectangle, and there is nothing to measure
                // then. Where there is one, its values are fractions of the page, and the checks
                // below let it stick out by 2% of the page at each edge.
                if (!prov.rect) continue;
                EXPECT_GE(prov.rect->x, -0.02);
                EXPECT_LE(prov.rect->x + prov.rect->width, 1.02);
                EXPECT_GE(prov.rect->y, -0.02);
                EXPECT_LE(prov.rect->y + prov.rect->height, 1.02);
            }
        }
        ++documents;
    }
    // The exact count keeps the test from passing on an empty or half-filled folder, where the
    // loop would have little or nothing to check. A new sample in the folder means a new number
    // here.
    EXPECT_EQ(documents, 9u);
}

TEST(DoclingDocumentTest, SampleDetails) {
    auto table = read(testDataPath("docling/2305.03393v1-pg9.json"));
    // Items are looked up by their reference in the document, and an unknown one may give null, so
    // the pointer is checked before the fields are read.
    const auto* t = table.item("#/tables/0");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->numRows, 6);
    EXPECT_EQ(t->numCols, 8);
    EXPECT_EQ(t->cellCount, 41u);
    ASSERT_EQ(t->captions.size(), 1u);
    EXPECT_EQ(table.item(t->captions[0])->label, "caption");
    EXPECT_EQ(table.itemsLabelled("page_header").size(), 2u);
    EXPECT_EQ(table.itemsLabelled("page_header")[0]->contentLayer, "furniture");

    auto book = read(testDataPath("docling/redp5110_sampled.json"));
    EXPECT_EQ(book.pages().size(), 18u);
    EXPECT_EQ(book.itemsLabelled("document_index").size(), 1u);
    EXPECT_EQ(book.itemsLabelled("section_header").size(), 22u);
    const auto* split = book.item("#/texts/223");
    // One text in two places: it has two provenance entries, and the second takes over at
    // character 41 of the text.
    ASSERT_EQ(split->provenance.size(), 2u);
    EXPECT_EQ(split->provenance[1].charStart, 41);

    // Two-page paragraph with top-left boxes on a 512 x 512 page.
    auto paragraph = read(testDataPath("docling/cross_page_paragraph.json"));
    const auto& prov = paragraph.items().front().provenance;
    ASSERT_EQ(prov.size(), 2u);
    ASSERT_TRUE(prov[0].rect);
    EXPECT_GT(prov[0].rect->y, 0.0);
    // The small margin allows for rounding when top and height are added; a box that ends exactly
    // at the page's edge may come out a hair above 1.
    EXPECT_LT(prov[0].rect->y + prov[0].rect->height, 1.0 + 1e-9);

    auto ocr = read(testDataPath("docling/ocr_test.ocrmac.full_page.json"));
    EXPECT_EQ(textsOf(ocr.itemsLabelled("text")),
              std::vector<std::string>{"Docling bundles PDF document conversion to JSON and Markdown in an easy self contained package"});
}

TEST(DoclingDocumentTest, RefusesBrokenDocuments) {
    // True only for a TomeletError of the one expected case. A document that is accepted gives
    // false, and an exception of another type leaves the lambda and fails the test, so a refusal
    // for a different reason doesn't count.
    auto invalid = [](std::string_view text) {
        try {
            DoclingDocument::parse(text);
        } catch (const TomeletError& e) {
            return e.errorCase() == TomeletError::Case::invalidDoclingDocument;
        }
        return false;
    };
    // A complete text item that names the body as its parent. The documents below put it into
    // different trees, so what varies is how it is referred to.
    const std::string text = R"({"self_ref":"#/texts/0","parent":{"$ref":"#/body"},"children":[],"label":"text","orig":"a","text":"a"})";
    EXPECT_TRUE(invalid("[]"));
    EXPECT_TRUE(invalid(R"({"schema_name":"Other","name":"x"})"));
    EXPECT_TRUE(invalid(R"({"schema_name":"DoclingDocument"})"));
    // The body points to text 4, but the list of texts is empty.
    EXPECT_TRUE(invalid(R"({"name":"x","body":{"children":[{"$ref":"#/texts/4"}]},"texts":[]})"));
    // The same text is listed twice among the body's children, which would put it into the reading
    // order twice.
    EXPECT_TRUE(invalid(R"({"name":"x","body":{"children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/0"}]},"texts":[)" + text + "]}"));
    // The group lists the text as its child while the text itself names the body as its parent.
    EXPECT_TRUE(invalid(R"({"name":"x","body":{"children":[{"$ref":"#/groups/0"}]},"groups":[{"self_ref":"#/groups/0","children":[{"$ref":"#/texts/0"}]}],"texts":[)" + text + "]}"));
    // The child is given under the key "cref" where the other documents here use "$ref".
    EXPECT_TRUE(invalid(R"({"name":"x","body":{"children":[{"cref":"#/texts/0"}]},"texts":[)" + text + "]}"));
    // The box has only its left and top edges; without the other two no rectangle can be computed.
    EXPECT_TRUE(invalid(R"({"name":"x","texts":[{"label":"text","prov":[{"page_no":1,"bbox":{"l":1,"t":2}}]}]})"));
    // A page size that is not an object of numbers.
    for (const char* size : {R"("size":5)", R"("size":"A4")", R"("size":{"width":"100","height":200})",
                             R"("size":{"width":100,"height":[200]})", R"("size":{"width":true})"}) {
        EXPECT_TRUE(invalid(std::string(R"({"name":"x","pages":{"1":{)") + size + "}}}")) << size;
    }
    // Text that isn't JSON at all fails one step earlier, in the JSON codec, and keeps that
    // codec's own error type.
    EXPECT_THROW(DoclingDocument::parse("{"), json::DecodingError);
    // Lenient where readers must be: missing self_ref, origin and layer.
    auto lenient = DoclingDocument::parse(
        R"({"name":"x","pages":{"1":{"size":{"width":100,"height":200}}},"body":{"children":[{"$ref":"#/texts/0"}]},)"
        R"("texts":[{"parent":{"$ref":"#/body"},"label":"TEXT","text":"a","prov":[{"page_no":1,"bbox":{"l":10,"t":50,"r":30,"b":10},"charspan":[0,1]}]}]})");
    // The text has no self_ref, so its reference comes from its place: entry 0 of "texts" becomes
    // "#/texts/0", and the body's child finds it.
    ASSERT_EQ(lenient.readingOrder(), std::vector<std::string>{"#/texts/0"});
    const auto& item = lenient.items()[0];
    // The label is written "TEXT" in the document and comes out in lower case, so lookups by label
    // need only one spelling.
    EXPECT_EQ(item.label, "text");
    EXPECT_EQ(item.contentLayer, "body");
    // On a page 200 high, a box with t 50 and b 10 gives y = 10 / 200 = 0.05 and a height of (50 -
    // 10) / 200 = 0.2.
    EXPECT_DOUBLE_EQ(item.provenance[0].rect->y, 0.05);
    EXPECT_DOUBLE_EQ(item.provenance[0].rect->height, 0.2);
}

// The real script under Debian's interpreter, writing below a private
// temporary folder.
class DocumentScriptTest : public ::testing::Test {
protected:
    // The folders are redirected before the first DoclingRuntime is built from them. With the
    // temporary base below root_, a test can demand that it be empty at the end, since nothing
    // else writes there. Skipping here also skips the test's body, so the tests need no check of
    // their own for an interpreter.
    void SetUp() override {
        locations_ = DoclingRuntimeLocations::current();
        locations_.supportBase = root_ / "support";
        locations_.cacheBase = root_ / "cache";
        locations_.temporaryBase = root_ / "tmp";
        files::createDirectories(locations_.temporaryBase);
        if (!DoclingRuntime(locations_).pythonURL()) GTEST_SKIP() << "no Python interpreter";
    }
    // Builds a new processor from locations_ as it stands at the call. A test that changes the
    // environment or the resource folder has to do so before calling this.
    LocalDoclingProcessor processor() {
        LocalProcessingProfile profile(2, 8ULL << 30, {});
        profile.doclingThreads = 2;
        return LocalDoclingProcessor(profile, DoclingRuntime(locations_), [] { return "v1"; });
    }
    TemporaryDirectory root_;
    DoclingRuntimeLocations locations_;
};

TEST_F(DocumentScriptTest, ConvertsAndMaterialisesTheTextBook) {
    auto runner = processor();
    EXPECT_NO_THROW(runner.verifyRuntime());
    // The title begins with a hyphen, which a command line could take for an option. The name of
    // the converted document shows that it arrives as plain text.
    auto conversion = runner.convert(testDataPath("fixtures/text-book-ja.pdf"), "-川のある風景", {});
    auto base = read(conversion.baseDocumentURL);
    EXPECT_EQ(base.name(), "-川のある風景");
    auto headings = textsOf(base.itemsLabelled("section_header"));
    for (const char* chapter : {"第1章 川の成り立ち", "第2章 水と田んぼ", "第3章 川と町の暮らし"}) {
        EXPECT_NE(std::find(headings.begin(), headings.end(), chapter), headings.end()) << chapter;
    }
    // Follows the first item with this label to its first caption. A missing item or caption gives
    // an empty string, so the comparison fails with a readable message where indexing an empty
    // list would be undefined.
    auto captionOf = [&](const char* label) {
        auto items = base.itemsLabelled(label);
        return items.empty() || items[0]->captions.empty() ? std::string() : base.item(items[0]->captions[0])->text;
    };
    EXPECT_EQ(captionOf("picture"), "図1 主な川の長さ（km）");
    EXPECT_EQ(captionOf("table"), "表1 地域別の水田面積と収穫量（架空のデータ）");
    auto footers = base.itemsLabelled("page_footer");
    // Seven footers on eight pages: one page has none, and the first number is Roman, so the
    // footers can't be used as page indexes.
    EXPECT_EQ(textsOf(footers), (std::vector<std::string>{"ii", "1", "2", "3", "4", "5", "6"}));
    for (const auto* footer : footers) EXPECT_EQ(footer->contentLayer, "furniture");
    auto metadata = json::parse(files::readFile(conversion.metadataURL));
    EXPECT_EQ(metadata["schema_name"], "DoclingDocument");
    EXPECT_EQ(metadata["schema_version"], base.version());

    // The metadata file's bytes are passed on unparsed, first into the enrichment and then into
    // the bundle, and the pipeline is compared with them further down.
    auto conversionObject = files::readFile(conversion.metadataURL);
    BookStructureDocument structure;
    structure.schemaVersion = BookStructureDocument::kSchemaVersion;
    structure.title = "川のある風景";
    structure.language = "ja";
    structure.pageCount = 8;
    auto enrichment = runner.makeEnrichmentDocument(conversionObject, structure, {}, {}, DoclingPageLayoutRun::empty());
    // The conversion's work folder is handed over here, so that the bundle's cleanup removes it
    // together with the bundle's own folders. The base document lies in that folder and must still
    // exist at this point.
    auto bundle = runner.materialize(conversion.baseDocumentURL, enrichment, conversionObject, {conversion.temporaryDirectory});
    EXPECT_EQ(files::readFile(bundle.enrichmentURL), enrichment);
    EXPECT_EQ(bundle.schemaName, "DoclingDocument");
    EXPECT_EQ(bundle.schemaVersion, base.version());
    auto merged = read(bundle.documentURL);
    // Enrichment is added as metadata below the body and adds no items, so the count stays that of
    // the base document.
    EXPECT_EQ(merged.items().size(), base.items().size());
    auto document = json::parse(files::readFile(bundle.documentURL));
    EXPECT_EQ(document["body"]["meta"]["tomelet__enrichment"]["schema_version"], "tomelet.docling-enrichment.v2");
    EXPECT_TRUE(fs::exists(bundle.analyticsRootURL));
    EXPECT_TRUE(fs::exists(bundle.analyticsPagesURL));
    auto pipeline = json::parse(bundle.pipeline);
    EXPECT_EQ(pipeline["conversion"], json::parse(conversionObject));
    EXPECT_EQ(pipeline["enrichment"]["schema_name"], "DoclingDocument");
    EXPECT_EQ(bundle.temporaryDirectories.front(), conversion.temporaryDirectory);
    // This comes last because the files checked above are deleted by it. An empty temporary base
    // then shows that neither the conversion nor the bundle left a folder that isn't in the list.
    bundle.removeTemporaryDirectories();
    EXPECT_TRUE(fs::is_empty(locations_.temporaryBase));
}

// A file name of raw Shift-JIS bytes (an old archive's), which no UTF-8
// text can hold: the file converts, and its name comes out with its readable
// part.
TEST_F(DocumentScriptTest, AFileNameThatIsNotUTF8Converts) {
    // A hex escape runs on as long as hex digits follow. Here the blank and the dot end the two
    // sequences; a letter from a to f in their place would be taken into the number.
    const fs::path pdf = root_ / "\x96\x7b \x82\xa0.pdf"; // "本 あ.pdf" in Shift-JIS
    fs::copy_file(testDataPath("fixtures/text-book-ja.pdf"), pdf);
    auto conversion = processor().convert(pdf, "", {});
    auto base = read(conversion.baseDocumentURL);
    EXPECT_EQ(base.pages().size(), 8u);
    auto metadata = json::parse(files::readFile(conversion.metadataURL));
    const std::string name = metadata["source_filename"].get<std::string>();
    EXPECT_TRUE(text::isValidUTF8(name));
    // Each of the two bytes of the last character becomes one replacement character, while the
    // blank and the extension survive. Only the end of the name is compared.
    EXPECT_TRUE(name.ends_with(" \uFFFD\uFFFD.pdf")) << name;
    // A successful conversion leaves its work folder to the caller, since the result's paths point
    // into it.
    fs::remove_all(conversion.temporaryDirectory);
}

// The stack size (ulimit -s) the children started while it lives begin with;
// false set() when the hard limit allows none that large.
class ChildStackSize {
public:
    // Changes only the soft limit, which child processes inherit, and leaves the hard limit alone
    // so that the old value can be put back. A request above the hard limit is given up before
    // setrlimit is called. With a hard limit of 16 MiB, for example, 64 MiB leaves set() false and
    // the process unchanged.
    explicit ChildStackSize(rlim_t bytes) {
        ::getrlimit(RLIMIT_STACK, &previous_);
        if (previous_.rlim_max != RLIM_INFINITY && previous_.rlim_max < bytes) return;
        rlimit wanted = previous_;
        wanted.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_STACK, &wanted) == 0;
    }
    // Restores the limit only if it was changed. The limit belongs to the whole process, so
    // without this the later tests would start their children with it too.
    ~ChildStackSize() {
        if (set_) ::setrlimit(RLIMIT_STACK, &previous_);
    }
    bool set() const { return set_; }

private:
    rlimit previous_{};
    bool set_ = false;
};

// Structures nested far deeper than a book's: the script neither crashes
// (the outline) nor fails without a word (the page tree) nor calls a page its
// library can't interpret a damaged page tree (a glyph that draws itself);
// their pages are read, and the conversion says which structure it could not
// read. How deep the library's recursion gets depends on the stack it is
// given: Debian's 8 MiB, or the 32 MiB a thread sanitizer gives a runner
// without a limit, and more; the outcome may not.
TEST_F(DocumentScriptTest, DeeplyNestedStructuresAreReadToTheirPages) {
    const fs::path folder = root_ / "deep";
    files::createDirectories(folder);
    process::Options options;
    options.arguments = {"/usr/bin/python3", testDataPath("fixtures/make-deep-structures.py").string(), folder.string()};
    const auto made = process::run(options);
    // Stops the test if the PDFs could not be made; otherwise every conversion below would fail
    // for want of its file and hide the real cause.
    ASSERT_EQ(made.status.code, 0) << made.standardError;
    struct Case {
        const char* file;
        const char* firstPage;
        std::optional<std::string> tooDeep;
        std::vector<rlim_t> stacks;  // none: as the test runs
    };
    const std::vector<rlim_t> stacks = {8ULL << 20, 64ULL << 20};
    // The two nested files run once with each stack size and must give the same outcome. The other
    // three have no stack list and no structure to report, so they run once with the inherited
    // limit.
    for (const auto& c : {Case{"deep-outline.pdf", "Deep outline, page one", "outline", stacks},
                          Case{"deep-page-tree.pdf", "Deep page tree, page one", "page tree", stacks},
                          Case{"recursive-type3-font.pdf", "Recursive font, page one", std::nullopt, {}},
                          Case{"recursive-type3-colour-font.pdf", "Recursive font, page one", std::nullopt, {}},
                          Case{"self-drawing-form.pdf", "Self-drawing form, page one", std::nullopt, {}}}) {
        // An empty list of stacks becomes a single run without a value, so that the loop below
        // still converts the file once.
        std::vector<std::optional<rlim_t>> runs(c.stacks.begin(), c.stacks.end());
        if (runs.empty()) runs.push_back(std::nullopt);
        for (const auto& stack : runs) {
            SCOPED_TRACE(std::string(c.file) + (stack ? ", stack of " + std::to_string(*stack >> 20) + " MiB" : ""));
            // Lives until the end of this pass, so the converter starts under the new limit and
            // the old one is back before the next size is tried.
            std::optional<ChildStackSize> limit;
            if (stack) {
                limit.emplace(*stack);
                // A machine whose hard limit is lower can't run this size; the other sizes are
                // still tested.
                if (!limit->set()) continue;
            }
            auto conversion = processor().convert(folder / c.file, "t", {});
            auto base = read(conversion.baseDocumentURL);
            EXPECT_EQ(base.pages().size(), 2u);
            auto texts = json::parse(files::readFile(conversion.baseDocumentURL))["texts"];
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts[0]["text"], c.firstPage);
            auto metadata = json::parse(files::readFile(conversion.metadataURL));
            // The default "" makes a missing key fail the comparison. For the files without a
            // reported structure the key must be absent, not merely empty.
            if (c.tooDeep) {
                EXPECT_EQ(metadata.value("structure_too_deep", ""), *c.tooDeep);
            } else {
                EXPECT_FALSE(metadata.contains("structure_too_deep"));
            }
            fs::remove_all(conversion.temporaryDirectory);
        }
    }
}

TEST_F(DocumentScriptTest, ConversionFailureCarriesTheScriptsOneLineMessage) {
    // A missing file, and a truncated one (the first 1,500 bytes of a book)
    // that the PDF library would otherwise "repair" into empty pages.
    for (auto [pdf, expected] : std::vector<std::pair<fs::path, std::string>>{
             {root_ / "missing.pdf", "missing.pdf"},
             {testDataPath("fixtures/corrupt.pdf"), "damaged or truncated"}}) {
        SCOPED_TRACE(pdf.string());
        try {
            processor().convert(pdf, "t", {});
            ADD_FAILURE() << "no error";
        } catch (const TomeletError& error) {
            EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingFailed);
            EXPECT_NE(error.text().find(expected), std::string::npos) << error.text();
            // Exactly one line break means two lines in all. A Python traceback in the message
            // would bring more.
            EXPECT_EQ(std::count(error.text().begin(), error.text().end(), '\n'), 1) << error.text();
        }
        // Unlike a successful conversion, a failed one has no result to hand its folder over with,
        // so it has to clear it away itself.
        EXPECT_TRUE(fs::is_empty(locations_.temporaryBase));
    }
}

// Page images of a conversion live in its work folder: a cancel midway leaves
// nothing behind, neither there nor in the child's temporary folder.
TEST_F(DocumentScriptTest, CancelDuringRecognitionLeavesNoPageImages) {
    auto childTemporary = root_ / "child-tmp";
    files::createDirectories(childTemporary);
    auto started = root_ / "recognition-started";
    auto tesseract = root_ / "bin/tesseract";
    files::createDirectories(tesseract.parent_path());
    // Stands in for the recognizer: it leaves a file as a sign that it was started, then stays
    // busy. With exec, the sleep takes over the shell's process, so ending that process leaves no
    // sleeping child behind. The file must be executable, hence the mode.
    files::writeFileAtomically(tesseract, "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 60\n",
                               fs::perms(0755));
    locations_.environment["TMPDIR"] = childTemporary.string();
    locations_.environment["TOMELET_TESSERACT_PATH"] = tesseract.string();
    auto runner = processor();
    std::stop_source stop;
    // Carries the worker's exception to the test's thread. It is read only after join(), which
    // makes the worker's write visible here.
    std::exception_ptr failure;
    auto worker = spawnThread([&] {
        try {
            runner.convert(testDataPath("fixtures/scanned-horizontal-ja.pdf"), "t", {}, stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
        Clock::shared()->sleepFor(std::chrono::milliseconds(20));
    }
    // EXPECT and not ASSERT: the worker must still be stopped and joined even if recognition
    // didn't start.
    EXPECT_TRUE(fs::exists(started));
    std::size_t images = 0;
    for (const auto& entry : fs::recursive_directory_iterator(locations_.temporaryBase)) {
        // The page images the script writes for the recognizer.
        const auto extension = entry.path().extension();
        if (extension == ".pgm" || extension == ".ppm" || extension == ".png") ++images;
    }
    // Shows that there were images to clean up while the conversion was held. Without it the empty
    // folders at the end would prove little.
    EXPECT_GT(images, 0u);
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
    EXPECT_TRUE(fs::is_empty(locations_.temporaryBase));
    EXPECT_TRUE(fs::is_empty(childTemporary));
}

// The self-test imports the converter's libraries: an interpreter that starts
// but can't import them is no usable runtime.
TEST_F(DocumentScriptTest, SelfTestNeedsTheConvertersLibraries) {
    auto share = root_ / "share";
    files::createDirectories(share);
    // Asked for before resourceDirectory is changed, while the locations still lead to the real
    // script. The copies below give the new folder the script and its package, so that only the
    // interpreter differs.
    auto script = DoclingRuntime(locations_).scriptURL();
    fs::copy_file(script, share / "local.py");
    fs::copy(script.parent_path() / "tomelet_local", share / "tomelet_local", fs::copy_options::recursive);
    locations_.resourceDirectory = share;
    auto interpreter = share / "DoclingRuntime/python/bin/python3.12";
    files::createDirectories(interpreter.parent_path());
    // The blank after "-S" separates it from the arguments that follow it in the wrapper's command
    // line. Both runs write the same file, the second replacing the first.
    for (auto [options, usable] : {std::pair{"", true}, std::pair{"-S ", false}}) {
        SCOPED_TRACE(options);
        // Debian's interpreter behind the runtime's name; "-S" leaves out the
        // folders where the libraries are installed.
        files::writeFileAtomically(interpreter,
                                   std::string("#!/bin/sh\nunset PYTHONHOME\nexec /usr/bin/python3 ") + options + "\"$@\"\n",
                                   fs::perms(0755));
        auto runner = processor();
        // Asking for help succeeds with both interpreters, so the failure below comes from the
        // self-test's imports and not from an interpreter that doesn't start.
        EXPECT_NO_THROW(runner.runScript({"--help"}));
        if (usable) {
            EXPECT_NO_THROW(runner.verifyRuntime());
        } else {
            try {
                runner.verifyRuntime();
                ADD_FAILURE() << "no error";
            } catch (const TomeletError& error) {
                EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingRuntimeUnavailable);
            }
        }
    }
}

TEST_F(DocumentScriptTest, EncodesJpegPagesAsWebP) {
    auto input = root_ / "jpeg";
    // The test doesn't create this folder or its parent; encodePages has to.
    auto output = root_ / "out/webp";
    files::createDirectories(input);
    fs::copy_file(testDataPath("local/page-a.jpg"), input / "000001.jpg");
    fs::copy_file(testDataPath("local/page-b.jpg"), input / "000012.jpg");
    LocalPageWebPEncoder encoder{DoclingRuntime(locations_)};
    encoder.encodePages(input, output, 0, false);
    // The sizes are read from the WebP data itself. The file names keep their page numbers, gap
    // included: 000012 stays 000012 although it is the second file.
    for (auto [name, width, height] : {std::tuple{"000001.webp", 124, 175}, std::tuple{"000012.webp", 300, 90}}) {
        auto data = files::readFile(output / name);
        int w = 0, h = 0;
        ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &w, &h)) << name;
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
    // A file that is no image fails the run with the script's message.
    files::writeFileAtomically(input / "000002.jpg", "not a jpeg");
    try {
        encoder.encodePages(input, output, 2, true);
        FAIL() << "no error";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::localDoclingFailed);
        EXPECT_NE(error.text().find("000002.jpg"), std::string::npos);
    }
}

} // namespace
} // namespace tomelet
