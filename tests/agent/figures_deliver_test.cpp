// The figures and deliver commands run as the built program against the
// development backend: which source of figures wins, the page and text
// filter, every artefact's bytes, the figure the image comes from, and what
// a failure leaves behind.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "stored_books.h"

#include "embeddings/docling_document_cache.h"
#include "model/processing_results.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::AgentCLI;
using testing::AgentCLIResult;
using testing::StoredBooks;
using testing::StoredBookSpec;

// Describes a figure once for both places it can live in: figureDocument writes it into a document
// and storeFigure saves it as a backend record. Fields left out at the end give page 1, empty
// texts and neither digest nor number.
struct FigureSpec {
    std::string id;
    std::int64_t page = 1;
    std::string title{};
    std::string caption{};
    std::optional<std::string> imageSha256{};
    std::optional<std::string> number{};
};

// A processed book of `pageCount` pages whose pictures carry the figure
// blocks the pipeline writes.
Json figureDocument(const std::string& name, std::int64_t pageCount, const std::vector<FigureSpec>& figures) {
    Json document = {{"schema_name", "DoclingDocument"}, {"version", "1.7.0"}, {"name", name}};
    Json pages = Json::object();
    // Pages are counted from 1 and keyed by their number as text, with the same number repeated
    // inside the entry.
    for (std::int64_t page = 1; page <= pageCount; ++page)
        pages[std::to_string(page)] = {{"page_no", page}, {"size", {{"width", 600}, {"height", 800}}}};
    document["pages"] = pages;
    Json pictures = Json::array();
    Json children = Json::array();
    for (const auto& f : figures) {
        // The reference is built before the picture is added, so the current size is the index it
        // will get: the first figure is #/pictures/0. The number in the reference has to match the
        // position in the array.
        const std::string ref = "#/pictures/" + std::to_string(pictures.size());
        Json block = {{"id", f.id}, {"page_number", f.page}, {"kind", "図"}, {"title", f.title}, {"caption", f.caption}};
        // The digest and the number are left out when not given, so a test can have a figure the
        // document knows without an image.
        if (f.imageSha256) block["image_sha256"] = *f.imageSha256;
        if (f.number) block["number"] = *f.number;
        pictures.push_back({{"self_ref", ref},
                            {"parent", {{"$ref", "#/body"}}},
                            {"children", Json::array()},
                            {"label", "picture"},
                            {"prov", {{{"page_no", f.page},
                                       {"bbox", {{"l", 100}, {"t", 700}, {"r", 500}, {"b", 300}, {"coord_origin", "BOTTOMLEFT"}}},
                                       {"charspan", {0, 0}}}}},
                            {"captions", Json::array()},
                            {"references", Json::array()},
                            {"footnotes", Json::array()},
                            {"annotations", Json::array()},
                            {"meta", {{"tomelet__figure", block}}}});
        // The body points to the picture by its reference, and the picture names the body as its
        // parent, so that the two links agree.
        children.push_back({{"$ref", ref}});
    }
    document["pictures"] = pictures;
    document["body"] = {{"self_ref", "#/body"}, {"children", children}, {"label", "unspecified"}, {"name", "_root_"}};
    return document;
}

// The first eight characters of a UUID, put into titles so that books stored on the same backend
// don't share one.
std::string makeToken() { return makeUUID().substr(0, 8); }

// An entry without an id gives an empty string, which shows up as a difference in the comparison
// instead of an exception.
std::vector<std::string> ids(const Json& figures) {
    std::vector<std::string> out;
    for (const auto& f : figures) out.push_back(f.value("id", ""));
    return out;
}

// The tests run through `cli`, which reaches the development backend, or through a command line of
// their own aimed at a closed port, where just the local cache can answer. The static helpers take
// the command line or its result, so they serve both.
class FiguresDeliverTest : public testing::DevBackendTest {
protected:
    // Puts a document into the command line's document cache the way the
    // application stores one; gives its manifest.
    static BookDocumentManifest cacheLocally(const AgentCLI& cli, const std::string& bookId, const std::string& bytes) {
        // The cache takes a file and not bytes, so the text is first written to a folder that goes
        // away when the function returns.
        testing::TemporaryDirectory folder;
        const auto file = folder / "document.json";
        files::writeFileAtomically(file, bytes);
        BookDocumentManifest manifest;
        manifest.bookId = bookId;
        manifest.format = "docling";
        manifest.schemaName = "DoclingDocument";
        manifest.schemaVersion = "1.7.0";
        manifest.source = "test";
        // The digest is computed from the very bytes that are stored, so manifest and file agree.
        // A later test compares the cached document's digest with the one in a delivery.
        manifest.documentSha256 = crypto::sha256Hex(bytes);
        manifest.createdAt = manifest.updatedAt = "2026-01-01T00:00:00Z";
        // The cache is opened on the folder of the given command line, so that its next run finds
        // the document without asking a backend.
        DoclingDocumentCache(cli.doclingRoot()).store(file, manifest);
        return manifest;
    }

    // A book on the backend with `document` as its processed document and,
    // when asked, the default source PDF.
    testing::StoredBook storeRemotely(const std::string& title, const std::string& document, bool withSource = false) {
        testing::TemporaryDirectory folder;
        const auto file = folder / "document.json";
        files::writeFileAtomically(file, document);
        StoredBookSpec spec;
        spec.title = title;
        // A new spec names a default source PDF, so it has to be cleared for a book that should
        // have none.
        if (!withSource) spec.sourcePDF.clear();
        spec.uploadPages = false;
        spec.documentFile = file;
        return books.store(spec);
    }

    // Saves the figure through the backend, with the image's bytes when given. The record that
    // comes back is what the backend holds, and a caller that needs the image's digest takes it
    // from there.
    BookFigureRecord storeFigure(const std::string& bookId, const FigureSpec& f,
                                 const std::optional<std::string>& image = std::nullopt) {
        BookFigureUpsert upsert;
        upsert.id = f.id;
        upsert.pageNumber = f.page;
        upsert.kind = "図";
        // A record states a missing number as an empty string, where the document leaves the key
        // out.
        upsert.number = f.number.value_or("");
        upsert.title = f.title;
        upsert.caption = f.caption;
        upsert.crop = NormalizedRect{0.1, 0.1, 0.5, 0.5};
        upsert.source = "codex";
        upsert.imageSha256 = f.imageSha256;
        return books.storeFigure(bookId, upsert, image);
    }

    // Compares the whole of standard error with one line, so a further diagnostic or a second
    // message fails the test too. Standard output must stay empty, so that a failed command leaves
    // no partial result to a pipe.
    static void expectFailure(const AgentCLIResult& result, int code, const std::string& message) {
        EXPECT_EQ(result.exitCode, code) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "tomelet: " + message + "\n");
    }

    // Gives standard output unchanged, for comparison byte by byte, and expects standard error to
    // be silent. The checks are the non-fatal kind because GoogleTest's fatal ones can't be used
    // in a function that returns a value.
    static std::string success(const AgentCLIResult& result) {
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        return result.standardOutput;
    }

    // Counts by exact method and path, so a request for a figure's image isn't counted as one for
    // the figure list above it.
    std::size_t requests(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& entry : backend().log())
            if (entry["method"] == method && entry["path"] == path) ++n;
        return n;
    }

    StoredBooks books{backend().baseURL()};
    AgentCLI cli{backend().baseURL()};
};

// ------------------------------------------------------------------ figures

TEST_F(FiguresDeliverTest, StoredRecordsWinOverTheDocumentAndKeepTheirOrder) {
    // The document has a figure of its own, "doc-1". It must not turn up in the list once the
    // backend has records, not even added to them.
    const auto book = storeRemotely("Harbour maps " + makeToken(),
                                    figureDocument("Harbour maps", 3, {{"doc-1", 1, "Document figure"}}).dump());
    storeFigure(book.id, {"rec-b", 2, "Breakwater", "図2 防波堤", std::nullopt, "2"});
    storeFigure(book.id, {"rec-a", 1, "Anchorage", "図1 錨地", std::nullopt, ""});
    std::vector<std::string> stored;
    // The expected order is read from the backend instead of being written down here, so the test
    // checks that the command keeps that order, whatever it is.
    for (const auto& r : books.api().fetchFigures(book.id)) stored.push_back(r.id);

    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"figures", "--book", book.id}, {"figures", "search", "--book", book.id}}) {
        const auto figures = testing::expectOneJSONDocument(success(cli.run(command)));
        EXPECT_EQ(ids(figures), stored);
        for (const auto& f : figures) {
            // Compares two truths: "rec-b" must have the key and "rec-a", stored with an empty
            // number, must not.
            EXPECT_EQ(f.contains("number"), f["id"] == "rec-b") << f.dump();  // an empty number is left out
            EXPECT_FALSE(f.contains("bookId"));
            EXPECT_FALSE(f.contains("crop"));
        }
    }
}

// An import's bundle: the backend makes a record of every figure of the
// enrichment. The records keep what the document says of each figure, so
// `figures` lists them with their element and a table's cells, as the
// delivery manifest (read from the document) does.
TEST_F(FiguresDeliverTest, RecordsMadeFromAnImportKeepTheElementAndTheTable) {
    // This document goes to the backend in the bundle further down. It holds a picture and a
    // table, so both kinds of element reference are covered.
    Json document = figureDocument("Rivers", 2, {{"fig-1", 1, "図1", "図1 川の長さ"}});
    document["tables"] = {{{"self_ref", "#/tables/0"},
                           {"label", "table"},
                           {"prov", {{{"page_no", 2}}}},
                           {"meta", {{"tomelet__figure", {{"id", "tbl-1"}, {"page_number", 2}, {"kind", "表"}, {"caption", "表1"}}}}},
                           {"data",
                            {{"num_rows", 2},
                             {"num_cols", 2},
                             {"table_cells",
                              {{{"text", "川"}, {"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}},
                               {{"text", "長さ"}, {"start_row_offset_idx", 0}, {"start_col_offset_idx", 1}},
                               {{"text", "信濃川"}, {"start_row_offset_idx", 1}, {"start_col_offset_idx", 0}},
                               {{"text", "367"}, {"start_row_offset_idx", 1}, {"start_col_offset_idx", 1}}}}}}}};
    // The book starts with a document without figures, so what is listed later can come from the
    // uploaded bundle alone.
    const auto book = storeRemotely("Rivers " + makeToken(), figureDocument("Rivers", 2, {}).dump());
    // Describes a figure as the enrichment does, without an element reference or table cells.
    // Those are in the document, under the block with the same id, which is why the ids here
    // repeat "fig-1" and "tbl-1".
    const auto upsert = [](const std::string& id, int page, const std::string& kind, const std::string& caption) {
        return Json{{"id", id},       {"pageNumber", page},  {"kind", kind},     {"number", "1"},
                    {"title", caption}, {"caption", caption}, {"source", "docling"},
                    {"crop", {{"x", 0.1}, {"y", 0.1}, {"width", 0.5}, {"height", 0.5}}}};
    };
    testing::TemporaryDirectory folder;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        files::writeFileAtomically(folder / name, bytes);
        return folder / name;
    };
    LocalDoclingBundle bundle;
    bundle.baseDocumentURL = write("base.json", document.dump());
    bundle.enrichmentURL = write(
        "enrichment.json", Json{{"figures", {upsert("fig-1", 1, "図", "図1 川の長さ"), upsert("tbl-1", 2, "表", "表1")}}}.dump());
    bundle.documentURL = write("document.json", document.dump());
    bundle.analyticsRootURL = write("analytics-root.ndjson", "{}\n");
    bundle.analyticsPagesURL = write("analytics-pages.ndjson", "{}\n");
    bundle.pipeline = "{}";
    bundle.schemaName = "DoclingDocument";
    bundle.schemaVersion = "1.7.0";
    books.api().uploadDoclingBundle(book.id, bundle, std::nullopt);

    // The two commands take different ways to the same figures: this one lists the backend's
    // records, the delivery below reads the document. The loop at the end holds them against each
    // other.
    const auto figures = testing::expectOneJSONDocument(success(cli.run({"figures", "--book", book.id})));
    const auto manifest =
        testing::expectOneJSONDocument(success(cli.run({"deliver", "--book", book.id, "--artifact", "manifest"})));
    ASSERT_EQ(ids(figures), (std::vector<std::string>{"fig-1", "tbl-1"}));
    EXPECT_EQ(figures[0]["elementRef"], "#/pictures/0");
    EXPECT_FALSE(figures[0].contains("table"));
    EXPECT_EQ(figures[1]["elementRef"], "#/tables/0");
    // The cells are listed one by one in the document with row and column offsets. They come out
    // as rows: offsets 0,0 and 0,1 give the first row, 1,0 and 1,1 the second.
    EXPECT_EQ(figures[1]["table"], (Json{{"numRows", 2},
                                          {"numCols", 2},
                                          {"rows", Json::array({Json::array({"川", "長さ"}), Json::array({"信濃川", "367"})})}}));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(figures[i]["elementRef"], manifest["figures"][i]["elementRef"]);
        // A missing table is read as null on both sides, so the picture compares null with null,
        // and a table on just one side is a difference.
        EXPECT_EQ(figures[i].value("table", Json()), manifest["figures"][i].value("table", Json()));
    }
}

TEST_F(FiguresDeliverTest, WithoutStoredRecordsTheDocumentThenDetectionIsTheSource) {
    // Nothing listens on the closed port, so a figure in the output can have come from the local
    // cache alone.
    AgentCLI offline(testing::closedPortURL());
    // The backend unreachable and nothing stored: the document's figures,
    // in page order.
    cacheLocally(offline, "walks", figureDocument("Walks", 3, {{"w-2", 3, "Tide"}, {"w-1", 1, "Cliff", "", {}, "1"}}).dump());
    auto figures = testing::expectOneJSONDocument(success(offline.run({"figures", "--book", "walks"})));
    // The document lists "w-2" on page 3 before "w-1" on page 1, so this order shows that the
    // figures are sorted by page and not taken as they stand.
    EXPECT_EQ(ids(figures), (std::vector<std::string>{"w-1", "w-2"}));
    EXPECT_EQ(figures[0]["number"], "1");
    // Sorting doesn't change the reference: "w-1" was written second and is still the picture at
    // index 1.
    EXPECT_EQ(figures[0]["elementRef"], "#/pictures/1");

    // A document without figure blocks: what detection finds in its layout,
    // each without number, element reference or table.
    cacheLocally(offline, "plain", files::readFile(testing::testDataPath("docling/normal_4pages.json")));
    figures = testing::expectOneJSONDocument(success(offline.run({"figures", "--book", "plain"})));
    // Without a figure the loop below would pass without having checked anything.
    ASSERT_FALSE(figures.empty());
    for (const auto& f : figures) {
        EXPECT_FALSE(f.contains("number") || f.contains("elementRef") || f.contains("table")) << f.dump();
        EXPECT_GE(f["pageNumber"].get<int>(), 1);
    }

    // No figures anywhere: an empty list.
    cacheLocally(offline, "bare", figureDocument("Bare", 2, {}).dump());
    // The exact text is compared, so an empty result is still a JSON array and a reader needs no
    // special case for it.
    EXPECT_EQ(success(offline.run({"figures", "--book", "bare"})), "[]\n");
}

TEST_F(FiguresDeliverTest, PagesAndQueryNarrowTheList) {
    AgentCLI offline(testing::closedPortURL());
    cacheLocally(offline, "atlas",
                 figureDocument("Atlas", 5,
                                {{"a", 2, "Lighthouse"}, {"b", 3, "The LIGHTHOUSE at dusk"}, {"c", 3, "Harbour", "lighthouse keeper"},
                                 {"d", 4, "Harbour"}, {"e", 4, "lighthouse"}, {"f", 5, "Lighthouse"}})
                     .dump());
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> kept;
    };
    // In the first case "a" on page 2 and "f" on page 5 fall out by page and "d" by its text,
    // while "c" stays because its caption has the word. The other cases apply one condition at a
    // time.
    const std::vector<Case> cases{
        {{"--pages", "3-4", "--query", "LightHouse"}, {"b", "c", "e"}},
        {{"--pages", "3-4"}, {"b", "c", "d", "e"}},
        {{"--query", "harbour"}, {"c", "d"}},
        {{"--query", "nothing"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{"figures", "search", "--book", "atlas"};
        // The options go behind the fixed part of the command, so the cases differ in nothing but
        // the filters.
        command.insert(command.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(ids(testing::expectOneJSONDocument(success(offline.run(command)))), c.kept) << c.options.back();
    }
    // A page range that can't be read is an error of use and ends with 64; it isn't taken as "no
    // limit" or cut down to page 3.
    expectFailure(offline.run({"figures", "--book", "atlas", "--pages", "3-x"}), 64, "Invalid page range: 3-x");
}

TEST_F(FiguresDeliverTest, ABookWhoseDataIsNoDoclingDocumentFails) {
    // Even with stored figure records, the document is parsed first.
    const auto book = storeRemotely("Broken " + makeToken(), "[1, 2, 3]");
    storeFigure(book.id, {"rec", 1, "Stored"});
    const auto result = cli.run({"figures", "--book", book.id});
    // Data that can't be read ends with 1. The missing option at the end of the test ends with 64,
    // the code for a wrong command line.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(result.standardError.starts_with("tomelet: Invalid DoclingDocument: ")) << result.standardError;
    expectFailure(cli.run({"figures"}), 64, "--book is required");
}

// ------------------------------------------------------------------ deliver

TEST_F(FiguresDeliverTest, DeliveredBytesAreTheStoredOnesExactly) {
    const std::string title = "Coast " + makeToken();
    // The document is written with an indent of two. A command that parsed it and wrote it out
    // again in another layout would change the bytes, which the comparisons below would show.
    const std::string document = figureDocument(title, 3, {{"c-1", 2, "Cove"}}).dump(2);
    const auto book = storeRemotely(title, document, true);

    // The document as cached, byte for byte, nothing appended.
    const auto docling = success(cli.run({"deliver", "--book", book.id, "--artifact", "docling"}));
    // Opened after the first delivery, because that run is what puts the backend's document into
    // the cache.
    DoclingDocumentCache cache(cli.doclingRoot());
    const auto cachedManifest = cache.currentManifest(book.id);
    // Stops the test here, since the manifest is dereferenced below for the document's bytes and
    // its digest.
    ASSERT_TRUE(cachedManifest);
    // Compared twice: with the cached copy here and with the text handed to the backend on the
    // next line, so a change on the way into the cache can't go unnoticed.
    EXPECT_EQ(docling, *cache.documentData(book.id, *cachedManifest));
    EXPECT_EQ(docling, document);

    // Markdown: what the markdown command prints for the same pages; the
    // page options change nothing for the other artefacts.
    for (const std::vector<std::string>& pages : {std::vector<std::string>{}, {"--pages", "2-3"}}) {
        std::vector<std::string> deliver{"deliver", "--book", book.id, "--artifact", "markdown"};
        std::vector<std::string> markdown{"markdown", "--book", book.id};
        deliver.insert(deliver.end(), pages.begin(), pages.end());
        markdown.insert(markdown.end(), pages.begin(), pages.end());
        EXPECT_EQ(success(cli.run(deliver)), success(cli.run(markdown)));
    }
    // A page selection must not shorten the document or be refused: page 1 of 3 still gives the
    // complete file.
    EXPECT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "docling", "--pages", "1"})), document);

    // With polished exports of the current document, markdown and html give
    // what their commands give, failure included.
    for (auto format : {BookExportFormat::markdown, BookExportFormat::html}) {
        // Artefact and command have the same name, so one string serves for both command lines
        // below.
        const std::string name = format == BookExportFormat::markdown ? "markdown" : "html";
        const std::string body = format == BookExportFormat::markdown
                                     ? "<!-- tomelet-page=1 -->\n# Coast\n<!-- tomelet-page=2 -->\nCove\n"
                                     : "<section data-tomelet-page=\"1\"><h1>Coast</h1></section>\n"
                                       "<section data-tomelet-page=\"2\"><p>Cove</p></section>\n";
        // The export is published with the digest of the cached document, which marks it as made
        // from the current document.
        books.publishExport(book.id, format, body, cachedManifest->documentSha256);
        for (const std::vector<std::string>& pages : {std::vector<std::string>{}, {"--pages", "1"}}) {
            std::vector<std::string> deliver{"deliver", "--book", book.id, "--artifact", name};
            std::vector<std::string> command{name, "--book", book.id};
            deliver.insert(deliver.end(), pages.begin(), pages.end());
            command.insert(command.end(), pages.begin(), pages.end());
            const auto delivered = cli.run(deliver);
            const auto printed = cli.run(command);
            // Output, diagnostics and exit code are compared with the plain command's, so the
            // delivery can't have its own wording for an error.
            EXPECT_EQ(delivered.standardOutput, printed.standardOutput) << name;
            EXPECT_EQ(delivered.standardError, printed.standardError) << name;
            EXPECT_EQ(delivered.exitCode, printed.exitCode) << name;
            // Equality alone would also hold if both commands failed in the same way, so success
            // and the text "Coast" are checked too. The word is on page 1 and thus in the output
            // with and without the page option.
            EXPECT_EQ(delivered.exitCode, 0) << delivered.standardError;
            EXPECT_NE(delivered.standardOutput.find("Coast"), std::string::npos) << delivered.standardOutput;
        }
    }

    // The source PDF as stored on the backend.
    const auto source = success(cli.run({"deliver", "--book", book.id, "--artifact", "source"}));
    EXPECT_EQ(source, files::readFile(StoredBookSpec::defaultSource()));
    // Into a file opened for appending, which the kernel's file-to-file copy
    // refuses: the same bytes, after what the file held.
    testing::TemporaryDirectory folder;
    // Gives the file some content beforehand, so that overwriting it or writing from its start
    // would show.
    files::writeFileAtomically(folder / "out.pdf", "kept\n");
    process::Options options;
    // The word after the script becomes the shell's $0, and the arguments added below become "$@",
    // each kept whole. exec puts the program in the shell's place, so the status read afterwards
    // is the program's own.
    options.arguments = {"/bin/sh", "-c", "exec \"$@\" >> \"$TARGET\"", "sh"};
    for (const auto& argument : cli.commandLine({"deliver", "--book", book.id, "--artifact", "source"}))
        options.arguments.push_back(argument);
    // Starts from the command line's own environment, so the program uses the same data folder and
    // backend as the other runs. The target path is added as a variable, which spares quoting it
    // inside the script.
    options.environment = cli.environment();
    (*options.environment)["TARGET"] = (folder / "out.pdf").string();
    const auto appended = process::run(options);
    EXPECT_EQ(appended.status.code, 0) << appended.standardError;
    // One comparison covers both halves: the earlier content is still there and the complete PDF
    // follows it.
    EXPECT_EQ(files::readFile(folder / "out.pdf"), "kept\n" + source);

    // The manifest: the fields of the book as read (the cached document's
    // name and pages by now), the cached manifest's digest, the figures.
    const auto manifest = testing::expectOneJSONDocument(success(cli.run({"deliver", "--book", book.id, "--artifact", "manifest"})));
    EXPECT_EQ(manifest["bookId"], book.id);
    EXPECT_EQ(manifest["title"], title);
    EXPECT_EQ(manifest["pageCount"], 3);
    EXPECT_EQ(manifest["documentSha256"], cachedManifest->documentSha256);
    EXPECT_EQ(ids(manifest["figures"]), (std::vector<std::string>{"c-1"}));
    // The five fields checked above are the whole manifest, so a new field needs a change here.
    EXPECT_EQ(manifest.size(), 5u);
}

TEST_F(FiguresDeliverTest, ArtefactAndBookErrorsComeInTheirOrder) {
    AgentCLI offline(testing::closedPortURL());
    // The book is in the cache alone and has no figures, which is enough to get past the book
    // lookup and to the errors that follow it.
    cacheLocally(offline, "known", figureDocument("Known", 1, {}).dump());
    // The same text is expected for a name in the wrong case and for an unknown one: names are
    // matched exactly, so "Docling" is as wrong as "pdf".
    const std::string artefacts = "--artifact must be docling, markdown, html, source, figure, or manifest";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;
    };
    // The order shows in the cases that have two things wrong. A missing artefact is reported
    // although the book doesn't exist, and a missing book is reported although the artefact's name
    // is wrong.
    const std::vector<Case> cases{
        // No artefact is the first error, whatever the book.
        {{"deliver", "--book", "nothing like it"}, 64, "--artifact is required"},
        {{"deliver", "--book", "known", "--artifact", ""}, 64, "--artifact is required"},
        // The name is checked only once the book is found.
        {{"deliver", "--book", "known", "--artifact", "Docling"}, 64, artefacts},
        {{"deliver", "--book", "known", "--artifact", "pdf"}, 64, artefacts},
        {{"deliver", "--artifact", "Docling"}, 64, "--book is required"},
        {{"deliver", "--book", "known", "--artifact", "figure"}, 64, "--figure is required"},
        {{"deliver", "--book", "known", "--artifact", "figure", "--figure", "f-9"}, 64, "Figure not found: f-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        expectFailure(offline.run(c.arguments), c.code, c.message);
    }
    // The source of a book no copy of which is stored can't be fetched.
    const auto source = offline.run({"deliver", "--book", "known", "--artifact", "source"});
    // The command line is correct here and the fetch is what fails, so the code is 1 and not 64.
    EXPECT_EQ(source.exitCode, 1);
    EXPECT_EQ(source.standardOutput, "");
    testing::expectDiagnosticLines(source.standardError);
}

TEST_F(FiguresDeliverTest, AFigureImageComesFromTheDocumentsDigestOrTheBackendsRecord) {
    const std::string token = makeToken();
    const auto book = storeRemotely("Figures " + token, figureDocument("Figures", 2, {}).dump());
    // The two images have different bytes, so the output itself tells whose image was delivered.
    const std::string inDocument = "RIFF image of the document's figure";
    const std::string onlyRemote = "RIFF image only the backend lists";
    // The records are stored before the document that refers to them is published, because the
    // digest written into that document is the one the backend returns here.
    const auto documentRecord = storeFigure(book.id, {"fig-doc", 1, "Doc"}, inDocument);
    const auto remoteRecord = storeFigure(book.id, {"fig-remote", 2, "Remote"}, onlyRemote);
    // The first digest goes into the document below; without it "fig-doc" would be a figure
    // without an image and the test would check something else.
    ASSERT_TRUE(documentRecord.imageSha256 && remoteRecord.imageSha256);
    // The document knows fig-doc with its digest, fig-bare without one.
    books.publishDocument(book.id, figureDocument("Figures", 2, {{"fig-doc", 1, "Doc", "", documentRecord.imageSha256},
                                                                 {"fig-bare", 2, "Bare"}})
                                       .dump());
    const std::string listPath = "/books/" + book.id + "/figures";

    // With the document's digest the figure list isn't asked for.
    backend().clearLog();
    // The digest in the document is enough to name the image, so one request for the image does
    // and the list isn't needed.
    EXPECT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "figure", "--figure", "fig-doc"})), inDocument);
    EXPECT_EQ(requests("GET", listPath), 0u);
    EXPECT_EQ(requests("GET", listPath + "/fig-doc/image"), 1u);
    // Once cached, not even the image is asked for again.
    backend().clearLog();
    EXPECT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "figure", "--figure", "fig-doc"})), inDocument);
    // The digest names the image in the local cache, so a second delivery finds it there and gives
    // the same bytes.
    EXPECT_EQ(requests("GET", listPath + "/fig-doc/image"), 0u);

    // Only the backend lists it: its record's digest.
    backend().clearLog();
    // "fig-remote" isn't in the document, so the list has to be fetched once to learn its digest
    // before the image can be asked for.
    EXPECT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "figure", "--figure", "fig-remote"})), onlyRemote);
    EXPECT_EQ(requests("GET", listPath), 1u);

    // Known without a digest anywhere, or nowhere at all.
    expectFailure(cli.run({"deliver", "--book", book.id, "--artifact", "figure", "--figure", "fig-bare"}), 1,
                  "Figure image is not cached. Download the book in Tomelet first.");
    // The figure above is known but has no image, which ends with 1; an id that neither side knows
    // is a wrong argument and ends with 64.
    expectFailure(cli.run({"deliver", "--book", book.id, "--artifact", "figure", "--figure", "fig-none"}), 64,
                  "Figure not found: fig-none");
}

TEST_F(FiguresDeliverTest, ADigestThatIsNoFileNameIsNoImage) {
    const auto book = storeRemotely("Escape " + makeToken(), figureDocument("Escape", 1, {}).dump());
    // The backend's record and the document each carry a digest that would
    // name a path outside the image cache.
    storeFigure(book.id, {"remote-escape", 1, "Remote", "", std::string("../../x")});
    // The last digest has 63 characters, one fewer than a SHA-256 in hexadecimal, so the length is
    // checked as well as the characters. It would make a harmless file name and still counts as no
    // image.
    books.publishDocument(book.id, figureDocument("Escape", 1, {{"doc-escape", 1, "Doc", "", std::string("../../../victim")},
                                                               {"doc-short", 1, "Short", "", std::string(63, 'a')}})
                                       .dump());
    const fs::path data = cli.applicationSupport();
    for (const char* figure : {"remote-escape", "doc-escape", "doc-short"}) {
        SCOPED_TRACE(figure);
        // Cleared for each figure, so the check below sees the requests of this run and not those
        // of the set-up or an earlier figure.
        backend().clearLog();
        expectFailure(cli.run({"deliver", "--book", book.id, "--artifact", "figure", "--figure", figure}), 1,
                      "Figure image is not cached. Download the book in Tomelet first.");
        EXPECT_EQ(backend().logFor("GET", "/books/" + book.id + "/figures/" + figure).size(), 0u);  // no image download
    }
    // Nothing was written for them, inside the image cache or beside it.
    EXPECT_FALSE(fs::exists(data / "OfflineBooks" / "FigureImages"));
    EXPECT_FALSE(fs::exists(data / "OfflineBooks" / "x.webp"));
    EXPECT_FALSE(fs::exists(data / "x.webp"));
}

} // namespace
} // namespace tomelet
