// The reading commands (outline, sections, markdown, html, search, context)
// and how they find their book, run as the built program against the
// development backend: books cached on this computer, books only the backend
// holds, and the backend's request log as the witness of what was asked.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "stored_books.h"

#include "agent/readmodel/agent_library.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/kept_markdown.h"
#include "agent/readmodel/page_markdown.h"
#include "model/deep_link.h"
#include "embeddings/docling_document_cache.h"
#include "offline/book_export_cache.h"
#include "platform/core/checked_file_note.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"

#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <csignal>
#include <fstream>

#include <tuple>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::AgentCLI;
using testing::AgentCLIResult;
using testing::StoredBooks;
using testing::StoredBookSpec;

struct SectionSpec {
    std::string id;
    std::string title;
    std::int64_t level = 1;
    std::int64_t startPage = 1;
    std::int64_t endPage = 1;
};

struct ChunkSpec {
    std::int64_t page = 1;
    std::string text;
    std::string sectionId{};
};

// A processed book as the pipeline writes it: numbered pages, sections as
// groups, and the enrichment's semantic chunks.
Json bookDocument(const std::string& name, std::int64_t pageCount, const std::vector<SectionSpec>& sections,
                  const std::vector<ChunkSpec>& chunks) {
    Json document = {{"schema_name", "DoclingDocument"}, {"version", "1.7.0"}, {"name", name}};
    Json pages = Json::object();
    for (std::int64_t page = 1; page <= pageCount; ++page)
        pages[std::to_string(page)] = {{"page_no", page}, {"size", {{"width", 600}, {"height", 800}}}};
    document["pages"] = pages;
    Json groups = Json::array();
    Json children = Json::array();
    for (const auto& section : sections) {
        const std::string ref = "#/groups/" + std::to_string(groups.size());
        groups.push_back({{"self_ref", ref},
                          {"parent", {{"$ref", "#/body"}}},
                          {"children", Json::array()},
                          {"label", "chapter"},
                          {"name", section.title},
                          {"meta",
                           {{"tomelet__section",
                             {{"id", section.id},
                              {"level", section.level},
                              {"title", section.title},
                              {"start_page", section.startPage},
                              {"end_page", section.endPage}}}}}});
        children.push_back({{"$ref", ref}});
    }
    document["groups"] = groups;
    Json semantic = Json::array();
    for (const auto& chunk : chunks) {
        Json entry = {{"text", chunk.text}, {"pages", {chunk.page}}};
        if (!chunk.sectionId.empty()) entry["section_id"] = chunk.sectionId;
        semantic.push_back(entry);
    }
    document["body"] = {{"self_ref", "#/body"},
                        {"children", children},
                        {"meta",
                         {{"tomelet__enrichment",
                           {{"schema_version", "tomelet.docling-enrichment.v2"}, {"semantic_chunks", semantic}}}}}};
    return document;
}

// Twelve pages along a coast: the lighthouse on pages 4 and 10, the zebra
// crab on page 12, two chapters. The filler is Japanese so that no Latin
// query shares a two-character sequence with it (any shared one is a hit).
Json coastDocument(const std::string& name = "Coastal walks") {
    std::vector<ChunkSpec> chunks;
    for (std::int64_t page = 1; page <= 12; ++page) {
        std::string text = "崖の道を歩く。";
        if (page == 4 || page == 10) text = "lighthouse";
        if (page == 12) text = "zebra crab";
        chunks.push_back({page, text, page <= 6 ? "s1" : "s2"});
    }
    return bookDocument(name, 12, {{"s1", "Cliffs", 1, 1, 6}, {"s2", "Harbours", 1, 7, 12}}, chunks);
}

std::string makeToken() { return makeUUID().substr(0, 8); }

class ReadingCommandsTest : public testing::DevBackendTest {
protected:
    // Puts a document into the command line's document cache the way the
    // application stores one, under `bookId`.
    static void cacheLocally(const AgentCLI& cli, const std::string& bookId, const std::string& bytes) {
        testing::TemporaryDirectory folder;
        const auto file = folder / "document.json";
        files::writeFileAtomically(file, bytes);
        BookDocumentManifest manifest;
        manifest.bookId = bookId;
        manifest.format = "docling";
        manifest.schemaName = "DoclingDocument";
        manifest.schemaVersion = "1.7.0";
        manifest.source = "test";
        manifest.documentSha256 = crypto::sha256Hex(bytes);
        manifest.createdAt = manifest.updatedAt = "2026-01-01T00:00:00Z";
        DoclingDocumentCache(cli.doclingRoot()).store(file, manifest);
    }
    static void cacheLocally(const AgentCLI& cli, const std::string& bookId, const Json& document) {
        cacheLocally(cli, bookId, document.dump());
    }

    // Puts an export into the command line's export cache.
    static void cacheExport(const AgentCLI& cli, const std::string& bookId, BookExportFormat format,
                            const std::string& bytes, const std::string& sourceDocumentSha256) {
        testing::TemporaryDirectory folder;
        const auto file = folder / "export";
        files::writeFileAtomically(file, bytes);
        BookExportManifest manifest;
        manifest.bookId = bookId;
        manifest.format = format;
        manifest.sha256 = crypto::sha256Hex(bytes);
        manifest.sourceDocumentSha256 = sourceDocumentSha256;
        manifest.contentType = format == BookExportFormat::markdown ? "text/markdown" : "text/html";
        manifest.size = static_cast<std::int64_t>(bytes.size());
        manifest.createdAt = manifest.updatedAt = "2026-01-01T00:00:00Z";
        BookExportCache(cli.applicationSupport() / "OfflineBooks" / "BookExports").store(file, manifest);
    }

    // A book only the backend holds, with `document` as its processed document.
    testing::StoredBook storeRemotely(const std::string& title, const std::string& document) {
        testing::TemporaryDirectory folder;
        const auto file = folder / "document.json";
        files::writeFileAtomically(file, document);
        StoredBookSpec spec;
        spec.title = title;
        spec.sourcePDF.clear();
        spec.documentFile = file;
        return books.store(spec);
    }

    // A failure: nothing on standard output, one "tomelet: " line, the code.
    static void expectFailure(const AgentCLIResult& result, int code, const std::string& message) {
        EXPECT_EQ(result.exitCode, code) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "tomelet: " + message + "\n");
    }

    static std::string success(const AgentCLIResult& result) {
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        return result.standardOutput;
    }

    std::size_t requestCount() const { return backend().log().size(); }
    std::size_t requests(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& entry : backend().log())
            if (entry["method"] == method && entry["path"] == path) ++n;
        return n;
    }

    StoredBooks books{backend().baseURL()};
    AgentCLI cli{backend().baseURL()};
};

TEST_F(ReadingCommandsTest, ACachedBookIsReadWithoutAnyRequestEvenWithTheBackendGone) {
    AgentCLI offline(testing::closedPortURL());
    for (const AgentCLI* reader : {&cli, &offline}) {
        cacheLocally(*reader, "b-17", coastDocument());
        backend().clearLog();
        // The identifier in any case, or a piece of the title.
        for (const char* selector : {"b-17", "B-17", "coastal"}) {
            SCOPED_TRACE(selector);
            auto outline = testing::expectOneJSONDocument(success(reader->run({"outline", "--book", selector})));
            ASSERT_EQ(outline.size(), 2u);
            EXPECT_EQ(outline[0]["title"], "Cliffs");
            EXPECT_EQ(outline[1]["startPage"], 7);
        }
        EXPECT_EQ(requestCount(), 0u);
    }
}

// A query with an ill-formed byte finds what its well-formed part finds, and
// the hit's link selects the query as the search read it (U+FFFD for the
// byte), in every locale.
TEST_F(ReadingCommandsTest, AnIllFormedQueryLinksToTheQueryAsTheSearchReadIt) {
    cacheLocally(cli, "b-17", coastDocument());
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        cli.setEnvironment("LC_ALL", std::nullopt);
        cli.setEnvironment("LANG", std::string(locale));
        auto hits = testing::expectOneJSONDocument(success(cli.run({"search", "--book", "b-17", "--query", "zebra\xC3"})));
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits[0]["pageNumber"], 12);
        const std::string link = hits[0]["deepLink"];
        EXPECT_TRUE(link.ends_with("/page/12?select=zebra%EF%BF%BD")) << link;
        // The reader's link parser (which wants a real book identifier) reads it back.
        const auto target = parseDeepLink("tomelet://book/8F2A7C1E-0000-4000-8000-000000000001/page/12" +
                                          link.substr(link.find("?select=")));
        ASSERT_TRUE(target) << link;
        EXPECT_EQ(target->query, "zebra\uFFFD");
    }
}

TEST_F(ReadingCommandsTest, AnUncachedBookCostsTheListManifestAndFileOnceAndIsThenFoundLocally) {
    const auto book = storeRemotely("Tidal pools " + makeToken(), coastDocument("Tidal pools").dump());
    backend().clearLog();
    const auto first = success(cli.run({"outline", "--book", book.id}));
    EXPECT_EQ(requests("GET", "/books"), 1u);
    EXPECT_EQ(backend().logFor("GET", "/books/" + book.id + "/documents/docling/manifest").size(), 1u);
    EXPECT_EQ(backend().logFor("GET", "/books/" + book.id + "/documents/docling/file").size(), 1u);

    backend().clearLog();
    EXPECT_EQ(success(cli.run({"outline", "--book", book.id})), first);
    EXPECT_EQ(requestCount(), 0u);
}

// The text book as the real pipeline stores it, read and searched through
// its processed document.
TEST_F(ReadingCommandsTest, TheProcessedTextBookIsReadAndSearched) {
    const auto book = books.store();
    AgentCLI fresh(backend().baseURL());
    const auto markdown = success(fresh.run({"markdown", "--book", book.id, "--pages", "2"}));
    EXPECT_TRUE(markdown.starts_with("<!-- tomelet book=" + book.id + " pages=2 -->\n# 川のある風景\n")) << markdown;
    for (const char* chapter : {"第1章 川の成り立ち", "第2章 水と田んぼ", "第3章 川と町の暮らし"})
        EXPECT_NE(markdown.find(chapter), std::string::npos) << chapter;
    EXPECT_EQ(markdown.find("<!-- tomelet-page=3 -->"), std::string::npos);

    auto hits = testing::expectOneJSONDocument(success(fresh.run({"search", "--book", book.id, "--query", "水田"})));
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0]["pageNumber"], 6);
    EXPECT_NE(hits[0]["text"].get<std::string>().find("水田"), std::string::npos);
    // The same document cached where no backend answers: the same text.
    AgentCLI offline(testing::closedPortURL());
    cacheLocally(offline, book.id, book.documentData);
    EXPECT_EQ(success(offline.run({"markdown", "--book", book.id, "--pages", "2"})), markdown);
}

// Two runs loading the same uncached book at once: both print the book, and
// the cache holds one intact copy.
TEST_F(ReadingCommandsTest, TwoRunsLoadingOneBookAtOnceBothSucceed) {
    const auto book = storeRemotely("Salt flats " + makeToken(), coastDocument("Salt flats").dump());
    const auto hold = backend().hold({{"method", "GET"}, {"path", "/books/" + book.id + "/documents/docling/file"},
                                      {"count", 2}});
    process::Options options;
    options.arguments = cli.commandLine({"outline", "--book", book.id});
    options.environment = cli.environment();
    options.standardInput = process::Redirect::discard;
    process::Subprocess first(options);
    process::Subprocess second(options);
    ASSERT_TRUE(backend().waitUntilHeld(hold, 2));
    backend().release(hold);
    std::vector<std::string> outputs;
    for (auto* child : {&first, &second}) {
        outputs.push_back(child->readAll(process::Stream::standardOutput));
        EXPECT_TRUE(child->wait().success()) << child->readAll(process::Stream::standardError);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(testing::expectOneJSONDocument(outputs[0]).size(), 2u);
    auto stored = DoclingDocumentCache(cli.doclingRoot()).storedDocument(book.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, book.documentData);
}

// Stopped while the document downloads: nothing on standard output, no
// document in the cache and no download left in the temporary folder (the
// fixture checks it); the next run loads the book.
TEST_F(ReadingCommandsTest, AnInterruptedLoadLeavesNothingBehind) {
    const auto book = storeRemotely("Dunes " + makeToken(), coastDocument("Dunes").dump());
    const auto hold = backend().hold({{"method", "GET"}, {"path", "/books/" + book.id + "/documents/docling/file"}});
    process::Options options;
    options.arguments = cli.commandLine({"outline", "--book", book.id});
    options.environment = cli.environment();
    options.standardInput = process::Redirect::discard;
    process::Subprocess child(options);
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    ::kill(child.pid(), SIGTERM);
    auto status = child.wait();
    backend().release(hold);
    EXPECT_EQ(child.readAll(process::Stream::standardOutput), "");
    testing::expectDiagnosticLines(child.readAll(process::Stream::standardError));
    EXPECT_FALSE(status.exited() && status.code == 0);
    EXPECT_FALSE(DoclingDocumentCache(cli.doclingRoot()).storedDocument(book.id));
    EXPECT_EQ(testing::expectOneJSONDocument(success(cli.run({"outline", "--book", book.id}))).size(), 2u);
}

TEST_F(ReadingCommandsTest, ASelectorAmbiguousAmongCachedBooksResolvesThroughTheRemoteList) {
    const std::string word = "Physics" + makeToken();
    cacheLocally(cli, "local-1", coastDocument(word + " I"));
    cacheLocally(cli, "local-2", coastDocument(word + " II"));
    const auto remote = storeRemotely(word + " for poets",
                                      bookDocument(word + " for poets", 2, {{"p1", "Forces", 1, 1, 2}}, {}).dump());
    auto outline = testing::expectOneJSONDocument(success(cli.run({"outline", "--book", word})));
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0]["title"], "Forces");
    // Its document is cached now: the selector is a local ambiguity still,
    // but the identifier is found without a request.
    backend().clearLog();
    success(cli.run({"outline", "--book", remote.id}));
    EXPECT_EQ(requestCount(), 0u);

    // Unknown everywhere, and ambiguous remotely (an identifier match doesn't
    // beat a title match).
    expectFailure(cli.run({"outline", "--book", "no such book " + word}), 64, "Book not found: no such book " + word);
    const auto other = storeRemotely("Notes on " + remote.id, coastDocument().dump());
    AgentCLI fresh(backend().baseURL());
    auto ambiguous = fresh.run({"outline", "--book", remote.id});
    EXPECT_EQ(ambiguous.exitCode, 64);
    EXPECT_EQ(ambiguous.standardOutput, "");
    EXPECT_TRUE(ambiguous.standardError.starts_with("tomelet: Book selector is ambiguous (" + remote.id + "): "))
        << ambiguous.standardError;
    for (const auto& candidate : {word + " for poets [" + remote.id + "]", "Notes on " + remote.id + " [" + other.id + "]"})
        EXPECT_NE(ambiguous.standardError.find(candidate), std::string::npos) << candidate;
}

TEST_F(ReadingCommandsTest, MarkdownPrintsTheProjectionOfTheSelectedPagesExactly) {
    cacheLocally(cli, "b-17", coastDocument());
    const auto markdown = success(cli.run({"markdown", "--book", "b-17", "--pages", "3,4"}));
    EXPECT_EQ(markdown, files::readFile(testing::testDataPath("agent-cli/coast-pages-3-4.md")));

    // The page options.
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17", "--chapters", "2"})),
              success(cli.run({"markdown", "--book", "b-17", "--pages", "7-12"})));
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17", "--pages", ""})),
              success(cli.run({"markdown", "--book", "b-17"})));
    for (const auto& pages : {std::string(""), std::string("1")}) {
        expectFailure(cli.run({"markdown", "--book", "b-17", "--chapters", "1", "--pages", pages}), 64,
                      "Use either --pages or a section/chapter range, not both");
    }
    expectFailure(cli.run({"markdown", "--book", "b-17", "--pages", "0-2"}), 64, "Invalid page range: 0-2");
    expectFailure(cli.run({"markdown"}), 64, "--book is required");
}

TEST_F(ReadingCommandsTest, ACurrentMarkdownExportIsCutByItsMarkersAndAnOutdatedOneIgnored) {
    const auto document = coastDocument().dump();
    cacheLocally(cli, "b-17", document);
    const std::string polished =
        "# Coastal walks, polished\n\n<!-- tomelet-page=3 -->\nThe third page.\n\n<!-- tomelet-page=4 -->\n"
        "The fourth page.\n\n<!-- tomelet-page=5 -->\nThe fifth page.";
    cacheExport(cli, "b-17", BookExportFormat::markdown, polished, crypto::sha256Hex(document));
    backend().clearLog();
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17", "--pages", "3,4"})),
              "# Coastal walks, polished\n\n<!-- tomelet-page=3 -->\nThe third page.\n\n<!-- tomelet-page=4 -->\n"
              "The fourth page.\n");
    // Every page: the export exactly as stored, no line feed added.
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17"})), polished);
    expectFailure(cli.run({"markdown", "--book", "b-17", "--pages", "9"}), 64,
                  "No generated Markdown exists in the requested page range");
    EXPECT_EQ(requestCount(), 0u);

    // Made from another document: the projection, as if there were no export.
    cacheExport(cli, "b-17", BookExportFormat::markdown, polished, crypto::sha256Hex("an older document"));
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17", "--pages", "3,4"})),
              files::readFile(testing::testDataPath("agent-cli/coast-pages-3-4.md")));
    // A manifest that can't be read: no export either.
    const auto manifestFile = BookExportCache(cli.applicationSupport() / "OfflineBooks" / "BookExports")
                                  .bookDirectory("b-17") / "current-markdown.json";
    ASSERT_TRUE(fs::exists(manifestFile));
    files::writeFileAtomically(manifestFile, "{");
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17", "--pages", "3,4"})),
              files::readFile(testing::testDataPath("agent-cli/coast-pages-3-4.md")));
}

// Two commands at once print a book's export, each checking it while the
// other notes it as checked (or reads that note): both print the export as
// stored. Altered in place with its note beside it (the same size, the
// modification time set back), neither prints the altered bytes.
TEST_F(ReadingCommandsTest, TwoMarkdownCommandsAtOnceOnOneBookPrintOnlyCheckedExportBytes) {
    const auto document = coastDocument().dump();
    cacheLocally(cli, "b-17", document);
    const auto projected = success(cli.run({"markdown", "--book", "b-17"}));
    const std::string polished =
        "# Coastal walks, polished\n\n<!-- tomelet-page=3 -->\nThe third page.\n\n<!-- tomelet-page=4 -->\n"
        "The fourth page.";
    cacheExport(cli, "b-17", BookExportFormat::markdown, polished, crypto::sha256Hex(document));
    BookExportCache exports(cli.applicationSupport() / "OfflineBooks" / "BookExports");
    BookExportManifest manifest;
    manifest.format = BookExportFormat::markdown;
    manifest.sha256 = crypto::sha256Hex(polished);
    const fs::path file = exports.fileURL("b-17", manifest);
    const fs::path note = files::checkedNoteFile(file);
    ASSERT_TRUE(fs::exists(file));

    const auto twoAtOnce = [&] {
        std::array<AgentCLIResult, 2> results;
        {
            auto other = spawnThread([&] { results[1] = cli.run({"markdown", "--book", "b-17"}); });
            results[0] = cli.run({"markdown", "--book", "b-17"});
        }
        return results;
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Without the note each command checks the bytes and writes one.
        if (round % 2 == 0) fs::remove(note);
        for (const auto& result : twoAtOnce()) EXPECT_EQ(success(result), polished);
        EXPECT_TRUE(fs::exists(note));
    }

    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(2);
        out << "X";
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(fs::exists(note));
    for (const auto& result : twoAtOnce()) EXPECT_EQ(success(result), projected);
}

// The whole book's Markdown is written from the copy kept beside the
// projection; whatever state that copy is in, the command prints the page
// Markdown of the document itself, and leaves a sound copy behind.
TEST_F(ReadingCommandsTest, TheWholeBooksMarkdownIsTheDocumentsWhateverStateItsKeptCopyIsIn) {
    namespace P = TomeletDoclingProjection;
    const auto document = coastDocument().dump();
    const auto whole = P::pageMarkdown("b-17", P::parseDocument(document), std::nullopt);
    const auto book = [&] {
        for (auto& listed : TomeletAgentLibrary(cli.doclingRoot()).books()) {
            if (listed.id == "b-17") return listed;
        }
        ADD_FAILURE() << "b-17 is not listed";
        return TomeletAgentBook{};
    };
    const auto rewrite = [](const fs::path& file, const std::function<void(std::string&)>& edit) {
        auto bytes = files::readFile(file);
        edit(bytes);
        files::writeFileAtomically(file, bytes);
    };
    struct Change {
        std::string name;
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Change> cases{
        {"as written", [](const fs::path&) {}},
        {"missing", [](const fs::path& kept) { fs::remove(kept); }},
        {"empty", [](const fs::path& kept) { files::writeFileAtomically(kept, ""); }},
        {"a header alone", [&](const fs::path& kept) { rewrite(kept, [](std::string& b) { b.resize(b.find('\n') + 1); }); }},
        {"truncated", [&](const fs::path& kept) { rewrite(kept, [](std::string& b) { b.resize(b.size() * 2 / 3); }); }},
        {"one byte changed, same size",
         [&](const fs::path& kept) { rewrite(kept, [](std::string& b) { b[b.size() - 2] ^= 1; }); }},
        {"its header naming another document",
         [&](const fs::path& kept) {
             rewrite(kept, [](std::string& b) {
                 const auto at = b.find("\"documentSha256\":\"") + 18;
                 b[at] = b[at] == '0' ? '1' : '0';
             });
         }},
        {"made for another book",
         [&](const fs::path& kept) {
             rewrite(kept, [](std::string& b) { b.replace(b.find("page-markdown.2 b-17"), 20, "page-markdown.2 b-18"); });
         }},
        {"of another layout", [&](const fs::path& kept) {
             rewrite(kept, [](std::string& b) { b.replace(b.find("page-markdown.2"), 15, "page-markdown.0"); });
         }},
        // Opened without waiting for a writer that never comes.
        {"a pipe in its place", [](const fs::path& kept) {
             fs::remove(kept);
             ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
         }},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.name);
        AgentCLI fresh(backend().baseURL());
        cacheLocally(fresh, "b-17", document);
        const auto kept = [&] {
            for (auto& listed : TomeletAgentLibrary(fresh.doclingRoot()).books()) {
                if (listed.id == "b-17") return P::keptBookMarkdown(listed);
            }
            return std::optional<StreamedIndexBytes>();
        };
        // Kept when the document was stored, and exactly the projection's.
        ASSERT_TRUE(kept().has_value());
        EXPECT_EQ(kept()->bytes, whole);
        std::optional<fs::path> path;
        for (const auto& entry : fs::recursive_directory_iterator(fresh.doclingRoot())) {
            if (entry.path().filename() == P::kKeptMarkdownFileName) path = entry.path();
        }
        ASSERT_TRUE(path.has_value());
        change.change(*path);
        if (change.name != "as written") {
            EXPECT_FALSE(kept().has_value());
        }
        EXPECT_EQ(success(fresh.run({"markdown", "--book", "b-17"})), whole);
        // Made again by the command, and believed from then on.
        ASSERT_TRUE(kept().has_value());
        EXPECT_EQ(kept()->bytes, whole);
    }

    // A made-up copy that names this document is what gets printed: the
    // command really reads the kept copy rather than the projection.
    cacheLocally(cli, "b-17", document);
    P::keepBookMarkdown(book(), "made up\n");
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17"})), "made up\n");
    // Page options still read the projection.
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17", "--pages", "3,4"})),
              files::readFile(testing::testDataPath("agent-cli/coast-pages-3-4.md")));
    // A document replaced under a new digest is printed afresh.
    auto changed = coastDocument();
    changed["name"] = "coast, second edition";
    cacheLocally(cli, "b-17", changed.dump());
    EXPECT_EQ(success(cli.run({"markdown", "--book", "b-17"})),
              P::pageMarkdown("b-17", P::parseDocument(changed.dump()), std::nullopt));
}

TEST_F(ReadingCommandsTest, ASelectionOfMorePagesThanOneWidestRangeIsRefusedWithoutOutput) {
    const auto document = coastDocument().dump();
    cacheLocally(cli, "b-17", document);
    // 2,000 ranges of 20,001 pages each: every range allowed, their sum not.
    std::string wide;
    for (int i = 0; i < 2000; ++i)
        wide += (i ? "," : "") + std::to_string(i * 20001 + 1) + "-" + std::to_string(i * 20001 + 20001);
    const std::string refusal = "Invalid page range: " + wide;
    const std::string polished = "# Coastal walks, polished\n\n<!-- tomelet-page=3 -->\nThe third page.";
    // The projection (no export), an export of another document (the
    // projection again) and the current export.
    for (const auto& exportDocument : {std::string(), std::string("an older document"), document}) {
        if (!exportDocument.empty())
            cacheExport(cli, "b-17", BookExportFormat::markdown, polished, crypto::sha256Hex(exportDocument));
        expectFailure(cli.run({"markdown", "--book", "b-17", "--pages", wide}), 64, refusal);
        expectFailure(cli.run({"markdown", "--book", "b-17", "--chapters", wide}), 64, refusal);
    }
    expectFailure(cli.run({"figures", "--book", "b-17", "--pages", wide}), 64, refusal);
    // As many pages as one widest range still pass, and a short list is
    // still listed page by page.
    cacheExport(cli, "b-17", BookExportFormat::markdown, polished, crypto::sha256Hex("an older document"));
    EXPECT_TRUE(success(cli.run({"markdown", "--book", "b-17", "--pages", "1-10000,30001-40001"}))
                    .starts_with("<!-- tomelet book=b-17 pages=1,2,3,"));
    EXPECT_TRUE(success(cli.run({"markdown", "--book", "b-17", "--pages", "1,3-5"}))
                    .starts_with("<!-- tomelet book=b-17 pages=1,3,4,5 -->\n"));
}

TEST_F(ReadingCommandsTest, HTMLNeedsAnExportOfTheCurrentDocument) {
    const std::string missing =
        "The polished HTML export is missing or outdated. Markdown remains available through the canonical "
        "DoclingDocument; generate HTML from 文書構成 > Export when HTML is required.";
    cacheLocally(cli, "b-17", coastDocument());
    expectFailure(cli.run({"html", "--book", "b-17"}), 1, missing);

    const auto book = storeRemotely("Estuaries " + makeToken(), coastDocument("Estuaries").dump());
    const std::string html = "<html><body><section data-tomelet-page=\"1\">one</section>\n"
                             "<section data-tomelet-page=\"2\">two</section></body></html>";
    books.publishExport(book.id, BookExportFormat::html, html, book.document->documentSha256);
    EXPECT_EQ(success(cli.run({"html", "--book", book.id, "--pages", "2"})),
              "<html><body><section data-tomelet-page=\"2\">two</section></body></html>");
    EXPECT_EQ(success(cli.run({"html", "--book", book.id, "--chapters", "1"})), html);
    // An export of an older document is no export; neither is one the
    // backend can't give.
    books.publishExport(book.id, BookExportFormat::html, html, crypto::sha256Hex("an older document"));
    expectFailure(cli.run({"html", "--book", book.id}), 1, missing);
    AgentCLI fresh(backend().baseURL());
    backend().addFault({{"method", "GET"}, {"pathPrefix", "/books/" + book.id + "/exports"}, {"status", 500}});
    expectFailure(fresh.run({"html", "--book", book.id}), 1, missing);
}

TEST_F(ReadingCommandsTest, OutlineAndSearchPrintEmptyListsAndCheckTheirOptionsInOrder) {
    EXPECT_EQ(success(cli.run({"search", "--query", "x"})), "[]\n");
    cacheLocally(cli, "bare", bookDocument("Bare", 1, {}, {}));
    EXPECT_EQ(success(cli.run({"outline", "--book", "bare"})), "[]\n");

    cacheLocally(cli, "b-17", coastDocument());
    const std::vector<std::tuple<std::vector<std::string>, std::string>> refused{
        {{"search", "--query", "x", "--kind", "Text"}, "--kind must be all, text, or figure"},
        {{"search", "--query", "x", "--limit", "101"}, "--limit must be in 1...100"},
        {{"search", "--query", "x", "--limit", "0"}, "--limit must be in 1...100"},
        {{"search", "--query", "x", "--pages", "x", "--kind", "Text"}, "Invalid page range: x"},
        {{"search", "--query", "x", "--kind", "Text", "--limit", "0"}, "--kind must be all, text, or figure"},
        {{"search", "--book", "nowhere"}, "--query is required"},
        {{"sections", "--book", "nowhere"}, "--query is required"},
        {{"context", "--book", "nowhere"}, "--query is required"},
        {{"sections"}, "--query is required"},
        {{"context", "--query", "x", "--book", "b-17", "--around", "11"}, "--around must be in 0...10"},
        {{"context", "--query", "x", "--book", "b-17", "--limit", "31"}, "--limit must be in 1...30"},
    };
    for (const auto& [arguments, message] : refused) {
        SCOPED_TRACE(arguments[0] + " " + message);
        expectFailure(cli.run(arguments), 64, message);
    }
    auto hits = testing::expectOneJSONDocument(
        success(cli.run({"search", "--query", "lighthouse", "--limit", "100", "--kind", "text"})));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["bookId"], "b-17");
}

TEST_F(ReadingCommandsTest, SearchMergesBooksByScoreAndKeepsTitleOrderForEqualScores) {
    // The same passage in two books: equal scores, title order. The
    // identifiers sort the other way, so the cache's folder order can't decide.
    for (const auto& [id, title] : {std::pair{"a-second", "Beta"}, std::pair{"z-first", "Alpha"}}) {
        cacheLocally(cli, id, bookDocument(title, 2, {}, {{1, "Salt marsh birds at dawn."}, {2, "潮だまり"}}));
    }
    auto hits = testing::expectOneJSONDocument(success(cli.run({"search", "--query", "salt marsh birds"})));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["title"], "Alpha");
    EXPECT_EQ(hits[1]["title"], "Beta");
    EXPECT_EQ(hits[0]["score"], hits[1]["score"]);

    // Limit 1 over both: the best of all, not one per book.
    auto one = testing::expectOneJSONDocument(success(cli.run({"search", "--query", "salt marsh birds", "--limit", "1"})));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["title"], "Alpha");

    // A remote book whose document isn't a DoclingDocument: search finds
    // nothing in it, outline fails.
    const auto broken = storeRemotely("Broken " + makeToken(), R"({"schema_name":"Other"})");
    EXPECT_EQ(success(cli.run({"search", "--query", "salt", "--book", broken.id})), "[]\n");
    auto outline = cli.run({"outline", "--book", broken.id});
    EXPECT_EQ(outline.exitCode, 1);
    EXPECT_EQ(outline.standardOutput, "");
    testing::expectDiagnosticLines(outline.standardError);
}

TEST_F(ReadingCommandsTest, ContextPrintsTheMarkdownOfTheWindowsAroundTheBestHits) {
    cacheLocally(cli, "b-17", coastDocument());
    auto markdown = [&](const std::string& pages) { return success(cli.run({"markdown", "--book", "b-17", "--pages", pages})); };
    auto context = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments{"context", "--book", "b-17"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return cli.run(arguments);
    };
    EXPECT_EQ(success(context({"--query", "lighthouse", "--around", "1"})), markdown("3-5,9-11"));
    EXPECT_EQ(success(context({"--query", "lighthouse", "--around", "0"})), markdown("4,10"));
    EXPECT_EQ(success(context({"--query", "lighthouse", "--around", "0", "--pages", "10-12"})), markdown("10"));
    // The last page: the window stops there.
    EXPECT_EQ(success(context({"--query", "zebra crab", "--around", "2", "--limit", "1"})), markdown("10-12"));
    // Any kind is handed to the search.
    EXPECT_EQ(success(context({"--query", "lighthouse", "--kind", "foo"})), markdown("3-5,9-11"));
    expectFailure(context({"--query", "qqqq"}), 64, "No matching context found");
    expectFailure(context({"--query", "   "}), 64, "No matching context found");
}

TEST_F(ReadingCommandsTest, SectionsMatchTheQueryAndTheirMarkdownIsBounded) {
    cacheLocally(cli, "b-17", coastDocument());
    auto matches = testing::expectOneJSONDocument(success(cli.run({"sections", "--book", "b-17", "--query", "lighthouse"})));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(success(cli.run({"sections", "--book", "b-17", "--query", "zebra crab", "--markdown"})),
              success(cli.run({"markdown", "--book", "b-17", "--pages", "7-12"})));
    EXPECT_EQ(success(cli.run({"sections", "--book", "b-17", "--query", "qqqq"})), "[]\n");
    expectFailure(cli.run({"sections", "--book", "b-17", "--query", "qqqq", "--markdown"}), 64,
                  "No matching sections found");

    // A section whose end page is absurd contributes its start and the next
    // 20,000 pages; one ending before it starts contributes nothing; one
    // starting on page 0 is refused as a page list.
    const std::int64_t far = 1'000'000'000'000;
    cacheLocally(cli, "endless",
                 bookDocument("Endless", 3,
                              {{"e", "Endless", 1, 1, far}, {"r", "Reversed", 1, 5, 2}, {"z", "Zero", 1, 0, 1}},
                              {{20001, "kelp", "e"}, {20002, "kelp", "e"}, {5, "driftwood", "r"}, {1, "seagrass", "z"}}));
    const auto bounded = success(cli.run({"sections", "--book", "endless", "--query", "kelp", "--markdown"}));
    EXPECT_NE(bounded.find("<!-- tomelet-page=20001 -->"), std::string::npos);
    EXPECT_EQ(bounded.find("<!-- tomelet-page=20002 -->"), std::string::npos);
    expectFailure(cli.run({"sections", "--book", "endless", "--query", "driftwood", "--markdown"}), 64,
                  "No matching sections found");
    auto zero = cli.run({"sections", "--book", "endless", "--query", "seagrass", "--markdown"});
    expectFailure(zero, 64, "Invalid page range: 0,1");
}

// A cached document or source that no longer has the bytes it was stored
// with is not served: the command fetches it again, and what it writes is
// the backend's.
TEST_F(ReadingCommandsTest, ATruncatedCachedDocumentOrSourceIsFetchedAgain) {
    const std::string document = coastDocument("Tidal pools").dump();
    testing::TemporaryDirectory folder;
    const auto file = folder / "document.json";
    files::writeFileAtomically(file, document);
    StoredBookSpec spec;
    spec.title = "Tidal pools " + makeToken();
    spec.documentFile = file;
    spec.uploadPages = false;
    const auto book = books.store(spec);
    const std::string source = files::readFile(spec.sourcePDF);
    ASSERT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "docling"})), document);
    ASSERT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "source"})), source);

    const auto bookFolder = cli.doclingRoot() / crypto::sha256Hex(book.id);
    const auto cachedDocument = bookFolder / (crypto::sha256Hex(document) + ".json");
    const auto cachedSource =
        cli.applicationSupport() / "OfflineBooks" / "SourcePDF" / crypto::sha256Hex(book.id) / "source.pdf";
    ASSERT_TRUE(fs::exists(cachedDocument));
    ASSERT_TRUE(fs::exists(cachedSource));
    fs::resize_file(cachedDocument, document.size() / 2);
    fs::resize_file(cachedSource, source.size() / 2);
    // Listed as not cached, not as ready to read.
    for (const auto& row : testing::expectOneJSONDocument(success(cli.run({"library"})))) {
        if (row["id"] == book.id) {
            EXPECT_EQ(row["doclingCached"], false) << row.dump();
        }
    }

    backend().clearLog();
    EXPECT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "docling"})), document);
    EXPECT_EQ(requests("GET", "/books/" + book.id + "/documents/docling/file"), 1u);
    EXPECT_EQ(success(cli.run({"deliver", "--book", book.id, "--artifact", "source"})), source);
    EXPECT_EQ(files::readFile(cachedDocument), document);
    EXPECT_EQ(files::readFile(cachedSource), source);
    // Cut short again with the backend gone: a clear failure, nothing written.
    fs::resize_file(cachedDocument, document.size() / 2);
    AgentCLI offline(testing::closedPortURL());
    const auto failed = offline.run({"deliver", "--book", book.id, "--artifact", "docling"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_EQ(failed.standardOutput, "");
}

// A library-wide search over a book whose cached document was damaged on
// disk: the document is fetched again and searched, as the book's own
// search does, not left out with an empty answer; with the backend gone
// too, the search fails instead of answering nothing.
TEST_F(ReadingCommandsTest, ALibraryWideSearchFetchesADamagedCachedDocumentAgain) {
    const std::string document = coastDocument("Tidal pools").dump();
    const auto book = storeRemotely("Tidal pools " + makeToken(), document);
    cacheLocally(cli, book.id, document);
    const auto cachedDocument = cli.doclingRoot() / crypto::sha256Hex(book.id) / (crypto::sha256Hex(document) + ".json");
    ASSERT_TRUE(fs::exists(cachedDocument));
    fs::resize_file(cachedDocument, document.size() / 2);
    const auto hits = testing::expectOneJSONDocument(success(cli.run({"search", "--query", "lighthouse"})));
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0]["bookId"], book.id);
    EXPECT_EQ(files::readFile(cachedDocument), document);

    AgentCLI offline(testing::closedPortURL());
    cacheLocally(offline, book.id, document);
    fs::resize_file(offline.doclingRoot() / crypto::sha256Hex(book.id) / (crypto::sha256Hex(document) + ".json"),
                    document.size() / 2);
    const auto failed = offline.run({"search", "--query", "lighthouse"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_EQ(failed.standardOutput, "");
}

// The book's own title (its structure's, not the conversion's file stem)
// wherever a command names the book, and it selects the book in every
// command.
TEST_F(ReadingCommandsTest, TheBooksOwnTitleNamesAndSelectsIt) {
    Json document = coastDocument("text-book-ja");
    document["body"]["meta"]["tomelet__enrichment"]["structure"] = {{"title", "川のある風景"}};
    const auto book = storeRemotely("text-book-ja", document.dump());
    cacheLocally(cli, book.id, document);
    const auto manifest =
        testing::expectOneJSONDocument(success(cli.run({"deliver", "--book", "のある風景", "--artifact", "manifest"})));
    EXPECT_EQ(manifest["title"], "川のある風景");
    const auto hits =
        testing::expectOneJSONDocument(success(cli.run({"search", "--book", book.id, "--query", "lighthouse"})));
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0]["title"], "川のある風景");
    const auto all = testing::expectOneJSONDocument(success(cli.run({"search", "--query", "lighthouse"})));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0]["title"], "川のある風景");
    EXPECT_TRUE(success(cli.run({"markdown", "--book", "のある風景", "--pages", "4"})).starts_with(
        "<!-- tomelet book=" + book.id + " pages=4 -->\n# 川のある風景\n"));
    // A command that works on the backend's books takes the same selector.
    const auto deleted =
        testing::expectOneJSONDocument(success(cli.run({"delete", "--book", "のある風景", "--force"})));
    EXPECT_EQ(deleted["id"], book.id);
}

} // namespace
} // namespace tomelet
