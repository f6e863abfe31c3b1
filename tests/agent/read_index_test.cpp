// The reading commands read a cached book through its read index. Whatever
// state the index is in, every projection a command prints must be exactly
// that of the whole document parsed; and a document whose bytes aren't its
// digest is no cached book at all.
#include "agent/readmodel/agent_library.h"
#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/page_markdown.h"
#include "agent/readmodel/reading_copy.h"
#include "agent/readmodel/relevance.h"
#include "agent/readmodel/search_projection.h"
#include "agent/readmodel/section_projection.h"

#include "embeddings/docling_document_cache.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
namespace P = TomeletDoclingProjection;
using Json = nlohmann::json;
using testing::TemporaryDirectory;

template <class Records>
Json array(const Records& records) {
    Json out = Json::array();
    for (const auto& record : records) out.push_back(record.toJSON());
    return out;
}

// What the reading commands print of a document, all in one text.
std::string answers(const Json& document) {
    Json out;
    out["title"] = P::documentTitle(document) ? Json(*P::documentTitle(document)) : Json(nullptr);
    out["pageCount"] = P::pageCount(document);
    out["outline"] = array(P::sections(document));
    out["markdown"] = P::pageMarkdown("book", document, std::nullopt);
    out["markdown 1-3"] = P::pageMarkdown("book", document, PageSet::fromRanges({{1, 3}}));
    out["figures"] = array(P::figures(document));
    out["search"] = array(P::search("book", "Title", document, "の", std::nullopt, "all", 100));
    out["search latin"] = array(P::search("book", "Title", document, "the", std::nullopt, "all", 100));
    out["sections"] = array(P::sectionMatches(document, "章"));
    return out.dump(2);
}

// What the commands that read no text item print (outline, figures,
// deliver manifest).
std::string answersWithoutTexts(const Json& document) {
    Json out;
    out["title"] = P::documentTitle(document) ? Json(*P::documentTitle(document)) : Json(nullptr);
    out["pageCount"] = P::pageCount(document);
    out["outline"] = array(P::sections(document));
    out["figures"] = array(P::figures(document));
    return out.dump(2);
}

// The queries every search answer is taken for: Japanese, Latin in other
// cases and widths (the search keys fold them), several terms, a figure's
// words, and a query that folds to nothing.
const std::vector<std::string> kQueries{"の", "the", "THE", "Ｔｈｅ ｒｉｖｅｒ", "第1章 行目", "川", "図1", "Picture", " "};
// Fewer, where every state of every index is tried.
const std::vector<std::string> kStateQueries{"の", "Ｔｈｅ ｒｉｖｅｒ", "図1"};

// What the commands that read a book's projection print of it: outline,
// markdown (whole, some pages, a section range), figures, search of each
// kind and the section matches.
std::string projectionAnswers(const P::BookProjection& book, const std::vector<std::string>& queries = kQueries) {
    Json out;
    out["title"] = book.title ? Json(*book.title) : Json(nullptr);
    out["outline"] = array(book.sections);
    out["markdown"] = P::pageMarkdown("book", book, std::nullopt);
    out["markdown 1-3"] = P::pageMarkdown("book", book, PageSet::fromRanges({{1, 3}}));
    out["figures"] = array(book.figures);
    for (const auto& query : queries) {
        for (const char* kind : {"all", "text", "figure"})
            out["search " + query + " " + kind] = array(P::search("book", "Title", book, query, std::nullopt, kind, 100));
        out["search " + query + " page 2"] =
            array(P::search("book", "Title", book, query, PageSet::fromRanges({{2, 2}}), "all", 3));
        out["sections " + query] = array(P::sectionMatches(book, query));
    }
    return out.dump(2);
}

// The same printed from the whole document parsed, through the document's
// own projections, every search key folded as it is scored.
std::string documentAnswers(const Json& document, const std::vector<std::string>& queries = kQueries) {
    Json out;
    out["title"] = P::documentTitle(document) ? Json(*P::documentTitle(document)) : Json(nullptr);
    out["outline"] = array(P::sections(document));
    out["markdown"] = P::pageMarkdown("book", document, std::nullopt);
    out["markdown 1-3"] = P::pageMarkdown("book", document, PageSet::fromRanges({{1, 3}}));
    out["figures"] = array(P::figures(document));
    for (const auto& query : queries) {
        for (const char* kind : {"all", "text", "figure"})
            out["search " + query + " " + kind] = array(P::search("book", "Title", document, query, std::nullopt, kind, 100));
        out["search " + query + " page 2"] =
            array(P::search("book", "Title", document, query, PageSet::fromRanges({{2, 2}}), "all", 3));
        out["sections " + query] = array(P::sectionMatches(document, query));
    }
    return out.dump(2);
}

// What the whole parse of a document answers, every command's way.
struct WholeAnswers {
    std::string all, withoutTexts;
    explicit WholeAnswers(const Json& whole) : all(answers(whole)), withoutTexts(answersWithoutTexts(whole)) {}
};

// Every way a command reads the book gives the answers of the whole parse.
void expectWholeAnswers(const TomeletAgentBook& book, const WholeAnswers& whole) {
    EXPECT_EQ(answers(readDocument(book)), whole.all);
    EXPECT_EQ(answers(readDocument(book, TextItems::asRead)), whole.all);
    EXPECT_EQ(answersWithoutTexts(readDocument(book, TextItems::none)), whole.withoutTexts);
}

// A book as an import stores it: text items per line, a table, a picture,
// and an enrichment with its structure, figures, overlapping chunks, OCR
// pages with a box per character, and page layouts.
std::string importedDocument(const std::string& title, int pages) {
    Json texts = Json::array(), ocrPages = Json::array(), layouts = Json::array(), chunks = Json::array();
    Json pageMap = Json::object();
    for (int p = 1; p <= pages; ++p) {
        pageMap[std::to_string(p)] = {{"page_no", p}, {"size", {{"width", 595.0}, {"height", 842.0}}}};
        Json lines = Json::array();
        for (int l = 0; l < 6; ++l) {
            const std::string text = "第" + std::to_string(p) + "章の" + std::to_string(l) + "行目 the river";
            texts.push_back({{"self_ref", "#/texts/" + std::to_string(texts.size())},
                             {"label", "text"},
                             {"text", text},
                             {"prov", Json::array({{{"page_no", p}, {"bbox", {{"l", 10.5}, {"t", 700.25}, {"r", 500}, {"b", 690}}}}})}});
            Json characters = Json::array();
            for (int c = 0; c < 8; ++c) characters.push_back({{"text", "字"}, {"x", 0.1 + c * 0.01}, {"y", 0.5}, {"width", 0.01}, {"height", 0.02}});
            lines.push_back({{"text", text}, {"x", 0.1}, {"y", 0.8 - l * 0.02}, {"characters", characters}});
        }
        ocrPages.push_back({{"pageNumber", p}, {"width", 595}, {"height", 842}, {"lines", lines}});
        layouts.push_back({{"page", p}, {"blocks", Json::array({{{"id", "b1"}, {"label", "paragraph"}}})}});
        chunks.push_back({{"text", "行1\n行2\n行3"}, {"pages", {p}}, {"line_start", 0}, {"line_end", 2}, {"heading", "第1章"}});
        chunks.push_back({{"text", "行2\n行3\n行4"}, {"pages", {p}}, {"line_start", 1}, {"line_end", 3}});
    }
    const Json tables = Json::array({{{"self_ref", "#/tables/0"},
                                      {"prov", Json::array({{{"page_no", 1}}})},
                                      {"meta", {{"tomelet__figure", {{"id", "table-1"}, {"kind", "table"}, {"caption", "表1"}}}}},
                                      {"data",
                                       {{"num_rows", 2},
                                        {"num_cols", 2},
                                        {"table_cells",
                                         Json::array({{{"text", "川"}, {"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}},
                                                      {{"text", "長さ"}, {"start_row_offset_idx", 0}, {"start_col_offset_idx", 1}},
                                                      {{"text", "信濃川"}, {"start_row_offset_idx", 1}, {"start_col_offset_idx", 0}},
                                                      {{"text", "367"}, {"start_row_offset_idx", 1}, {"start_col_offset_idx", 1}}})}}}}});
    const Json pictures = Json::array({{{"self_ref", "#/pictures/0"},
                                        {"prov", Json::array({{{"page_no", 2}}})},
                                        {"meta", {{"tomelet__figure", {{"id", "figure-2"}, {"kind", "figure"}, {"caption", "図1 川の風景"}}}}}}});
    const Json structure = {{"title", title},
                            {"sections", Json::array({{{"id", "ch1"}, {"level", 1}, {"title", "第1章 川"}, {"startPage", 1}, {"endPage", pages}}})}};
    const Json enrichment = {{"schema_version", "tomelet.docling-enrichment.v2"},
                             {"apple_ocr_pages", ocrPages},
                             {"structure", structure},
                             {"semantic_chunks", chunks},
                             {"page_layouts", layouts},
                             {"unmatched_figures", Json::array()}};
    // Sections as groups, reached from the body among its text references
    // (the third one from nowhere: listed after the others).
    Json groups = Json::array(), children = Json::array();
    for (int g = 0; g < 3; ++g) {
        groups.push_back({{"self_ref", "#/groups/" + std::to_string(g)},
                          {"children", Json::array({{{"$ref", "#/texts/" + std::to_string(g)}}})},
                          {"meta",
                           {{"tomelet__section",
                             {{"id", "s" + std::to_string(g)}, {"level", 1}, {"title", "第" + std::to_string(g + 1) + "章"},
                              {"start_page", g + 1}, {"end_page", g + 1}}}}}});
    }
    children.push_back({{"$ref", "#/texts/0"}});
    children.push_back({{"$ref", "#/groups/1"}});
    children.push_back({{"$ref", "#/texts/1"}, {"note", "kept"}});
    children.push_back({{"$ref", "#/groups/0"}});
    children.push_back({{"$ref", "#/texts/2"}});
    return Json{{"schema_name", "DoclingDocument"},
                {"name", "scan-0001"},
                {"body", {{"self_ref", "#/body"}, {"children", children}, {"meta", {{"tomelet__enrichment", enrichment}}}}},
                {"texts", texts},
                {"tables", tables},
                {"pictures", pictures},
                {"groups", groups},
                {"pages", pageMap}}
        .dump();
}

struct Cache {
    TemporaryDirectory folder;
    DoclingDocumentCache cache{folder / "DoclingDocument"};

    void store(const std::string& bookId, const std::string& text) {
        const fs::path download = folder / "download.json";
        files::writeFileAtomically(download, text);
        cache.store(download, {bookId, "docling", "DoclingDocument", "1.0.0", "backend", crypto::sha256Hex(text),
                               "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"});
        fs::remove(download);
    }
    fs::path index(const std::string& bookId) const {
        return cache.bookDirectory(bookId) / DocumentReadIndex::kFileName;
    }
    // The index file of each part of the book's projection.
    std::vector<fs::path> projectionIndexes(const std::string& bookId) const {
        std::vector<fs::path> out;
        for (auto part : {P::ProjectionPart::sections, P::ProjectionPart::figures, P::ProjectionPart::chunks,
                          P::ProjectionPart::texts, P::ProjectionPart::keys})
            out.push_back(cache.bookDirectory(bookId) / P::projectionIndexFileName(part));
        return out;
    }
    TomeletAgentBook book(const std::string& bookId) const {
        for (auto& book : TomeletAgentLibrary(cache.rootURL()).books()) {
            if (book.id == bookId) return book;
        }
        ADD_FAILURE() << bookId << " is not listed";
        return {};
    }
};

// The index's header, or null when it has none.
Json indexHeader(const fs::path& index) {
    const auto bytes = files::readFile(index);
    return Json::parse(bytes.substr(0, bytes.find('\n')), nullptr, false);
}

// The text of what the call throws; empty when it returns.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> fixtureDocuments() {
    std::vector<std::pair<std::string, std::string>> out{{"an import", importedDocument("川のある風景", 5)}};
    for (const auto& entry : fs::directory_iterator(testing::testDataPath("docling"))) {
        if (entry.path().extension() == ".json") out.emplace_back(entry.path().filename().string(), files::readFile(entry.path()));
    }
    return out;
}

TEST(ReadIndex, EveryIndexStateReadsAsTheWholeDocument) {
    struct IndexCase {
        std::string name;
        std::function<void(const fs::path& index)> change;
    };
    const auto rewrite = [](const fs::path& index, const std::function<void(std::string&)>& edit) {
        auto bytes = files::readFile(index);
        edit(bytes);
        files::writeFileAtomically(index, bytes);
    };
    const std::vector<IndexCase> cases{
        {"as written", [](const fs::path&) {}},
        {"missing", [](const fs::path& index) { fs::remove(index); }},
        {"empty", [](const fs::path& index) { files::writeFileAtomically(index, ""); }},
        {"truncated", [&](const fs::path& index) { rewrite(index, [](std::string& b) { b.resize(b.size() / 2); }); }},
        {"its copy changed, still JSON",
         [&](const fs::path& index) {
             rewrite(index, [](std::string& b) {
                 const auto at = b.find("\"pages\"", b.find('\n'));
                 ASSERT_NE(at, std::string::npos);
                 b.replace(at, 7, "\"pagez\"");
             });
         }},
        {"its header naming another document",
         [&](const fs::path& index) {
             rewrite(index, [](std::string& b) {
                 const auto at = b.find("\"documentSha256\":\"") + 18;
                 b[at] = b[at] == '0' ? '1' : '0';
             });
         }},
        {"of another layout",
         [&](const fs::path& index) { rewrite(index, [](std::string& b) { b.replace(b.find("\"version\":1"), 11, "\"version\":9"); }); }},
        {"a header alone", [](const fs::path& index) { files::writeFileAtomically(index, "{\"version\":1}\n"); }},
        {"sealed as an older build sealed it",
         [&](const fs::path& index) {
             rewrite(index, [](std::string& b) {
                 const auto line = b.find('\n');
                 const auto at = b.find("\"copyXXH3\":\"");
                 ASSERT_LT(at, line);
                 const auto end = b.find('"', at + 12);
                 b.replace(at, end + 1 - at, "\"copySha256\":\"" + crypto::sha256Hex(std::string_view(b).substr(line + 1)) + "\"");
             });
         }},
        {"another book's", [](const fs::path& index) {
             fs::copy_file(index.parent_path().parent_path() / crypto::sha256Hex("other") / DocumentReadIndex::kFileName, index,
                           fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& [name, bytes] : fixtureDocuments()) {
        SCOPED_TRACE(name);
        const WholeAnswers whole(P::parseDocument(bytes));
        for (const auto& indexCase : cases) {
            SCOPED_TRACE(indexCase.name);
            Cache c;
            c.store("book", bytes);
            if (indexCase.name == "another book's") c.store("other", importedDocument("Other", 2));
            // The store wrote the index.
            ASSERT_TRUE(fs::exists(c.index("book")));
            indexCase.change(c.index("book"));
            expectWholeAnswers(c.book("book"), whole);
            // Read again from the index the read made (or kept).
            EXPECT_EQ(indexHeader(c.index("book")).value("documentSha256", ""), crypto::sha256Hex(bytes));
            EXPECT_EQ(answers(readDocument(c.book("book"), TextItems::asRead)), whole.all);
        }
    }
}

TEST(ReadIndex, TheCopyLeavesOutOnlyTheRecognisedPagesAndLayouts) {
    const auto bytes = importedDocument("川のある風景", 40);
    const auto copy = P::readingCopy(bytes);
    ASSERT_TRUE(copy);
    Json whole = Json::parse(bytes);
    auto& enrichment = whole["body"]["meta"]["tomelet__enrichment"];
    enrichment.erase("apple_ocr_pages");
    enrichment.erase("page_layouts");
    EXPECT_EQ(Json::parse(*copy), whole);
    EXPECT_LT(copy->size() * 2, bytes.size());
    // Bytes that aren't one JSON object give no copy: the whole parse fails
    // with the document's own error.
    for (const std::string bad : {"", "[1,2]", "{\"a\":1} x", "{\"a\":", "{\"a\":1,}", "\"text\""}) {
        EXPECT_FALSE(P::readingCopy(bad)) << bad;
    }
    for (const std::string bad : {"{not json", "{\"schema_name\":\"other\"}", "[]"}) {
        const auto viaCopy = failureOf([&] { readingDocument(bad); });
        EXPECT_EQ(viaCopy, failureOf([&] { P::parseDocument(bad); })) << bad;
        EXPECT_FALSE(viaCopy.empty());
    }
}

// The trees of the commands that read less are kept as indexes of their
// own: damaged, cut short or of another document, they are made again.
TEST(ReadIndex, TheIndexesOfEachWayOfReadingAreNeverTrusted) {
    const auto bytes = importedDocument("川のある風景", 6);
    const WholeAnswers whole(P::parseDocument(bytes));
    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages{
        {"cut short", [](std::string& b) { b.resize(b.size() - 40); }},
        {"a page changed, still JSON",
         [](std::string& b) {
             const auto at = b.find("\"page_no\":2", b.find('\n'));
             if (at != std::string::npos) b[at + 10] = '3';
             const auto title = b.find("川のある風景", b.find('\n'));
             if (title != std::string::npos) b.replace(title, 3, "山");
         }},
        {"emptied", [](std::string& b) { b.clear(); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        Cache c;
        c.store("book", bytes);
        expectWholeAnswers(c.book("book"), whole);  // writes the index of each way
        for (const char* view : {"read-without-texts.index", "read-texts-as-read.index"}) {
            const auto file = c.cache.bookDirectory("book") / view;
            ASSERT_TRUE(fs::exists(file)) << view;
            auto text = files::readFile(file);
            damage(text);
            files::writeFileAtomically(file, text);
        }
        expectWholeAnswers(c.book("book"), whole);
        expectWholeAnswers(c.book("book"), whole);
    }
}

// The reader's first open parses the whole document with the faster
// parser: the very tree of the codec, and the codec's errors.
TEST(ReadIndex, TheWholeDocumentParsesToTheCodecsTree) {
    for (const auto& [name, bytes] : fixtureDocuments()) {
        SCOPED_TRACE(name);
        const auto quick = parseWholeDocument(bytes);
        const auto codec = P::parseDocument(bytes);
        EXPECT_EQ(quick, codec);
        EXPECT_EQ(quick.dump(), codec.dump());
    }
    // Numbers keep the codec's kinds (-0 is a signed integer there).
    for (const char* text : {R"({"schema_name":"DoclingDocument","a":[0,1,-1,1.5,-0.0,18446744073709551615,-9223372036854775808,1e300]})",
                             R"({"schema_name":"DoclingDocument","a":[0,-0,1,-0e0,-0]})"}) {
        const auto numbers = parseWholeDocument(text);
        const auto expected = P::parseDocument(text);
        ASSERT_EQ(numbers["a"].size(), expected["a"].size());
        for (std::size_t i = 0; i < expected["a"].size(); ++i) {
            EXPECT_EQ(numbers["a"][i].type(), expected["a"][i].type()) << text << " " << i;
            EXPECT_EQ(numbers["a"][i].dump(), expected["a"][i].dump()) << text << " " << i;
        }
    }
    for (const std::string& bad : std::vector<std::string>{"{not json", "{\"schema_name\":\"other\"}", "[]",
                                                           std::string(600, '[') + std::string(600, ']')}) {
        const auto quickError = failureOf([&] { parseWholeDocument(bad); });
        EXPECT_EQ(quickError, failureOf([&] { P::parseDocument(bad); }));
        EXPECT_FALSE(quickError.empty());
    }
}

TEST(ReadIndex, ADocumentReplacedUnderANewDigestIsReadAfresh) {
    Cache c;
    c.store("book", importedDocument("第一版", 3));
    EXPECT_EQ(P::documentTitle(readDocument(c.book("book"))), "第一版");
    EXPECT_EQ(P::readProjection(c.book("book")).title, "第一版");
    const auto second = importedDocument("第二版", 4);
    c.store("book", second);
    const auto book = c.book("book");
    EXPECT_EQ(book.title, "第二版");
    EXPECT_EQ(book.pageCount, 4);
    expectWholeAnswers(book, WholeAnswers(P::parseDocument(second)));
    EXPECT_EQ(indexHeader(c.index("book"))["documentSha256"], crypto::sha256Hex(second));
    EXPECT_EQ(projectionAnswers(P::readProjection(book)), documentAnswers(P::parseDocument(second)));
    for (const auto& index : c.projectionIndexes("book"))
        EXPECT_EQ(indexHeader(index)["documentSha256"], crypto::sha256Hex(second));
}

// A document file cut short or damaged on disk: not listed, not handed out
// by the cache (which removes it, so the book is fetched again).
TEST(ReadIndex, ADocumentThatIsNotItsDigestIsNotCached) {
    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages{
        {"cut short", [](std::string& b) { b.resize(b.size() - 100); }},
        {"one byte changed", [](std::string& b) { b[b.size() / 2] = b[b.size() / 2] == 'a' ? 'b' : 'a'; }},
        {"emptied", [](std::string& b) { b.clear(); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        Cache c;
        const auto bytes = importedDocument("川のある風景", 3);
        c.store("book", bytes);
        c.store("other", importedDocument("Other", 2));
        const auto manifest = *c.cache.currentManifest("book");
        const fs::path file = c.cache.bookDirectory("book") / (manifest.documentSha256 + ".json");
        std::string damaged = bytes;
        damage(damaged);
        files::writeFileAtomically(file, damaged);
        const auto books = TomeletAgentLibrary(c.cache.rootURL()).books();
        ASSERT_EQ(books.size(), 1u);
        EXPECT_EQ(books[0].id, "other");
        EXPECT_FALSE(c.cache.storedDocument("book"));
        EXPECT_FALSE(fs::exists(file));
        // Stored again, it is the book again.
        c.store("book", bytes);
        EXPECT_EQ(c.book("book").title, "川のある風景");
    }
}

// A book's projection read from its index, whatever state the index files
// of its parts are in, answers every command as the whole document does;
// an index that isn't exactly this document's is made again.
TEST(ReadIndex, TheProjectionIndexAnswersAsTheWholeDocumentInEveryState) {
    const auto rewrite = [](const fs::path& index, const std::function<void(std::string&)>& edit) {
        auto bytes = files::readFile(index);
        edit(bytes);
        files::writeFileAtomically(index, bytes);
    };
    // A change to the bytes after the header line.
    const auto inPayload = [&](const fs::path& index, const std::string& from, const std::string& to) {
        rewrite(index, [&](std::string& b) {
            const auto at = b.find(from, b.find('\n'));
            if (at != std::string::npos) b.replace(at, from.size(), to);
        });
    };
    struct Change {
        std::string name;
        std::function<void(const fs::path&)> change;
        std::function<bool(const fs::path&)> applies = [](const fs::path&) { return true; };
    };
    const auto only = [](const std::string& part) {
        return [part](const fs::path& index) { return index.filename().string().find(part) != std::string::npos; };
    };
    const std::vector<Change> cases{
        {"as written", [](const fs::path&) {}},
        {"missing", [](const fs::path& index) { fs::remove(index); }},
        {"only the keys missing", [](const fs::path& index) { fs::remove(index); }, only("keys")},
        {"only the texts missing", [](const fs::path& index) { fs::remove(index); }, only("texts")},
        {"empty", [](const fs::path& index) { files::writeFileAtomically(index, ""); }},
        {"truncated", [&](const fs::path& index) { rewrite(index, [](std::string& b) { b.resize(b.size() * 2 / 3); }); }},
        {"a text changed, still JSON", [&](const fs::path& index) { inPayload(index, "[1,\"", "[1,\"x"); }},
        {"a page changed, still JSON", [&](const fs::path& index) { inPayload(index, "[1,\"", "[2,\""); }},
        {"the keys dropped, still JSON",
         [&](const fs::path& index) {
             rewrite(index, [](std::string& b) { b = b.substr(0, b.find('\n') + 1) + "null"; });
         },
         only("keys")},
        {"its header naming another document",
         [&](const fs::path& index) {
             rewrite(index, [](std::string& b) {
                 const auto at = b.find("\"documentSha256\":\"") + 18;
                 b[at] = b[at] == '0' ? '1' : '0';
             });
         }},
        {"of another layout", [&](const fs::path& index) {
             rewrite(index, [](std::string& b) { b.replace(b.find("book-projection.1"), 17, "book-projection.0"); });
         }},
        {"of another part", [&](const fs::path& index) {
             const auto figures = index.parent_path() / P::projectionIndexFileName(P::ProjectionPart::figures);
             if (index != figures) fs::copy_file(figures, index, fs::copy_options::overwrite_existing);
         }},
        {"a header alone", [](const fs::path& index) { files::writeFileAtomically(index, "{\"version\":1}\n"); }},
        {"another book's", [](const fs::path& index) {
             fs::copy_file(index.parent_path().parent_path() / crypto::sha256Hex("other") / index.filename(), index,
                           fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& [name, bytes] : fixtureDocuments()) {
        SCOPED_TRACE(name);
        const auto document = P::parseDocument(bytes);
        const auto whole = documentAnswers(document, kStateQueries);
        const PageSelection pages = PageSet::fromRanges({{2, 3}});
        const auto pageAnswers = [&](const auto& read) {
            Json out = Json::array({P::pageMarkdown("book", read, pages)});
            for (const auto& query : kStateQueries) out.push_back(array(P::search("book", "Title", read, query, pages, "all", 100)));
            return out.dump(2);
        };
        const auto wholeOnPages = pageAnswers(document);
        const auto pagesMarkdown = P::pageMarkdown("book", document, pages);
        for (const auto& change : cases) {
            SCOPED_TRACE(change.name);
            const auto changed = [&](Cache& c) {
                c.store("book", bytes);
                if (change.name == "another book's") c.store("other", importedDocument("Other", 2));
                // The store wrote every part of the projection, keys and all.
                for (const auto& index : c.projectionIndexes("book")) {
                    ASSERT_TRUE(fs::exists(index)) << index;
                    if (change.applies(index)) change.change(index);
                }
            };
            {
                // The section matches, which read only the parts they match:
                // straight from the index files when those are whole and this
                // document's (as written they are), never otherwise.
                Cache c;
                changed(c);
                const auto sections = P::sections(document);
                for (const auto& query : kStateQueries) {
                    const auto indexed = P::sectionMatchesOfIndexedBook(c.book("book"), sections, query);
                    if (change.name == "as written") {
                        EXPECT_TRUE(indexed) << query;
                    }
                    if (indexed) {
                        EXPECT_EQ(array(*indexed), array(P::sectionMatches(document, query))) << query;
                    }
                }
                for (const auto& query : kStateQueries) {
                    EXPECT_EQ(array(P::sectionMatches(P::readSectionSearchProjection(c.book("book")), query)),
                              array(P::sectionMatches(document, query)))
                        << query;
                }
            }
            Cache c;
            changed(c);
            EXPECT_EQ(projectionAnswers(P::readProjection(c.book("book")), kStateQueries), whole);
            // Read again from the indexes the read made (or kept), which hold
            // this document's projection with its keys; each part alone too.
            for (const auto& index : c.projectionIndexes("book"))
                EXPECT_EQ(indexHeader(index).value("documentSha256", ""), crypto::sha256Hex(bytes)) << index;
            const auto again = P::readProjection(c.book("book"));
            EXPECT_TRUE(again.keys);
            EXPECT_EQ(projectionAnswers(again, kStateQueries), whole);
            const auto sections = P::readProjection(c.book("book"), static_cast<unsigned>(P::ProjectionPart::sections));
            EXPECT_EQ(sections.title, again.title);
            EXPECT_EQ(sections.sections, again.sections);
            EXPECT_EQ(P::readProjection(c.book("book"), static_cast<unsigned>(P::ProjectionPart::figures)).figures,
                      again.figures);
            // Read for some pages only: those pages' Markdown and search
            // hits are the whole document's.
            const auto onPages = P::readProjection(c.book("book"), P::kEveryProjectionPart, pages);
            EXPECT_EQ(P::pageMarkdown("book", P::pageMarkdownProjection(c.book("book"), again, pages), pages),
                      pagesMarkdown);
            EXPECT_EQ(pageAnswers(onPages), wholeOnPages);
            // The search straight from the index files, the indexes now this
            // document's: every kind, every page, some pages.
            for (const auto& query : kStateQueries) {
                for (const char* kind : {"all", "text", "figure"}) {
                    for (const PageSelection& selection : {PageSelection(), pages}) {
                        const auto book = c.book("book");
                        const auto indexed = P::searchIndexedBook(book, query, selection, kind, 100);
                        ASSERT_TRUE(indexed) << query << " " << kind;
                        EXPECT_EQ(array(*indexed), array(P::search(book.id, book.title, document, query, selection, kind, 100)))
                            << query << " " << kind;
                    }
                }
            }
        }
    }
}

// The Markdown of some pages is read from those pages' pieces alone, and
// prints exactly what the whole document does: a chunk between two selected
// ones that is left out still keeps the later one from being trimmed as if
// it followed the earlier. Pieces that aren't whole or this document's are
// refused and kept again.
TEST(ReadIndex, TheMarkdownOfSomePagesIsReadFromTheirPiecesAloneAsTheWholeDocumentPrintsIt) {
    auto tree = Json::parse(importedDocument("川のある風景", 5));
    // Page 1 again after page 5's chunks, overlapping page 1's second chunk
    // by two lines.
    tree["body"]["meta"]["tomelet__enrichment"]["semantic_chunks"].push_back(
        {{"text", "行3\n行4\n行5"}, {"pages", {1}}, {"line_start", 2}, {"line_end", 4}});
    const auto bytes = tree.dump();
    const auto document = P::parseDocument(bytes);
    const std::vector<PageSelection> selections{
        PageSet::fromRanges({{1, 1}}), PageSet::fromRanges({{2, 3}}), PageSet::fromRanges({{1, 1}, {3, 3}}),
        PageSet::fromRanges({{1, 5}}), PageSet::fromRanges({{9, 9}}), PageSet::fromRanges({{2, 1'000'000}})};
    const auto printed = [](const Cache& c, const PageSelection& selection) {
        const auto book = c.book("book");
        const auto sectioned = P::readProjection(book, P::ProjectionPart::sections);
        return P::pageMarkdown("book", P::pageMarkdownProjection(book, sectioned, selection), selection);
    };
    const auto rewrite = [](const fs::path& file, const std::function<void(std::string&)>& edit) {
        auto text = files::readFile(file);
        edit(text);
        files::writeFileAtomically(file, text);
    };
    // After the header and the table line.
    const auto inPieces = [](const std::string& text) { return text.find('\n', text.find('\n') + 1) + 1; };

    Cache c;
    c.store("book", bytes);
    const fs::path pieces = c.cache.bookDirectory("book") / P::kPagePiecesFileName;
    ASSERT_TRUE(fs::exists(pieces));
    const auto kept = files::readFile(pieces);
    // The parts the Markdown reads otherwise are gone, and stay gone.
    const std::vector<fs::path> parts{c.cache.bookDirectory("book") / P::projectionIndexFileName(P::ProjectionPart::chunks),
                                      c.cache.bookDirectory("book") / P::projectionIndexFileName(P::ProjectionPart::texts),
                                      c.cache.bookDirectory("book") / P::projectionIndexFileName(P::ProjectionPart::figures)};
    for (const auto& part : parts) fs::remove(part);
    for (const auto& selection : selections)
        EXPECT_EQ(printed(c, selection), P::pageMarkdown("book", document, selection)) << P::pageSelectionDescription(selection);
    for (const auto& part : parts) EXPECT_FALSE(fs::exists(part)) << part;

    struct Change {
        std::string name;
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Change> changes{
        {"missing", [](const fs::path& file) { fs::remove(file); }},
        {"a piece's text changed", [&](const fs::path& file) {
             rewrite(file, [&](std::string& b) { b.replace(b.find("行3", inPieces(b)), 4, "行X"); });
         }},
        {"a piece's page changed", [&](const fs::path& file) {
             rewrite(file, [&](std::string& b) { b.replace(b.find(",2,\"", inPieces(b)), 4, ",1,\""); });
         }},
        {"the table's offsets changed", [&](const fs::path& file) {
             rewrite(file, [&](std::string& b) { b.replace(b.find("[[1,0,", b.find('\n')), 6, "[[1,1,"); });
         }},
        {"cut short", [&](const fs::path& file) { rewrite(file, [](std::string& b) { b.resize(b.size() - 10); }); }},
        {"its header naming another document", [&](const fs::path& file) {
             rewrite(file, [](std::string& b) {
                 const auto at = b.find("\"documentSha256\":\"") + 18;
                 b[at] = b[at] == '0' ? '1' : '0';
             });
         }},
        {"of another layout", [&](const fs::path& file) {
             rewrite(file, [](std::string& b) { b.replace(b.find("book-projection.1.pages"), 23, "book-projection.0.pages"); });
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        files::writeFileAtomically(pieces, kept);
        change.change(pieces);
        for (const auto& selection : selections)
            EXPECT_EQ(printed(c, selection), P::pageMarkdown("book", document, selection)) << P::pageSelectionDescription(selection);
        EXPECT_EQ(files::readFile(pieces), kept);
    }
}

TEST(ReadIndex, AProjectionEncodesToItselfAndItsKeysScoreAsTheTextsDo) {
    for (const auto& [name, bytes] : fixtureDocuments()) {
        SCOPED_TRACE(name);
        auto projection = P::projectBook(P::parseDocument(bytes));
        EXPECT_EQ(P::decodeProjection(P::encodeProjection(projection)), projection);
        const auto folded = projectionAnswers(projection);
        projection.keys = P::searchKeys(projection);
        EXPECT_EQ(P::decodeProjection(P::encodeProjection(projection)), projection);
        EXPECT_EQ(projectionAnswers(projection), folded);
        // Keys of other case rules are not used: the texts are folded.
        projection.keys->turkicCaseRules = !projection.keys->turkicCaseRules;
        for (auto& key : projection.keys->texts) key = "x";
        EXPECT_EQ(projectionAnswers(projection), folded);
    }
    // Keys that aren't one for each scored text and figure: no projection.
    auto projection = P::projectBook(P::parseDocument(importedDocument("川", 3)));
    projection.keys = P::searchKeys(projection);
    projection.keys->texts.pop_back();
    EXPECT_FALSE(P::decodeProjection(P::encodeProjection(projection)));
    for (const std::string bad : {"", "{}", "[]", "[null,null,null,null]", "not json"}) EXPECT_FALSE(P::decodeProjection(bad)) << bad;
}

// An index whose keys were folded under other case rules (written by a
// process of another locale) is folded again under this one's.
TEST(ReadIndex, KeysOfOtherCaseRulesAreFoldedAgain) {
    const auto bytes = importedDocument("川のある風景", 4);
    Cache c;
    c.store("book", bytes);
    const auto book = c.book("book");
    auto projection = P::readProjection(book);
    ASSERT_TRUE(projection.keys);
    const auto expected = projection;
    projection.keys->turkicCaseRules = !P::usesTurkicCaseRules();
    for (auto& key : projection.keys->texts) key = "x";
    writeDerivedIndex(book, P::projectionIndexFileName(P::ProjectionPart::keys), "book-projection.1.keys",
                      P::encodeProjectionPart(projection, P::ProjectionPart::keys));
    // Not searched straight from the index files: the keys don't apply.
    EXPECT_FALSE(P::searchIndexedBook(book, "の", std::nullopt, "all", 20));
    EXPECT_EQ(P::readProjection(book), expected);
    EXPECT_TRUE(P::searchIndexedBook(book, "の", std::nullopt, "all", 20));
    const auto stored = files::readFile(c.projectionIndexes("book").back());
    P::BookProjection decoded = expected;
    decoded.keys.reset();
    EXPECT_TRUE(P::decodeProjectionPart(std::string_view(stored).substr(stored.find('\n') + 1), P::ProjectionPart::keys, decoded));
    EXPECT_EQ(decoded, expected);
}

TEST(ReadIndex, ADerivedIndexIsOnlyReadForItsOwnLayoutAndDocument) {
    Cache c;
    c.store("book", importedDocument("川のある風景", 2));
    const auto book = c.book("book");
    writeDerivedIndex(book, "test.index", "layout.1", "payload");
    EXPECT_EQ(readDerivedIndex(book, "test.index", "layout.1"), "payload");
    EXPECT_FALSE(readDerivedIndex(book, "test.index", "layout.2"));
    EXPECT_FALSE(readDerivedIndex(book, "test.index", ""));
    EXPECT_FALSE(readDerivedIndex(book, "absent.index", "layout.1"));
    // The document stored again (a new file): the index describes the old one.
    c.store("book", importedDocument("川のある風景", 3));
    EXPECT_FALSE(readDerivedIndex(c.book("book"), "test.index", "layout.1"));
    // A part that names this document is believed (even made up).
    P::BookProjection madeUp;
    madeUp.title = "made up";
    writeDerivedIndex(c.book("book"), P::projectionIndexFileName(P::ProjectionPart::sections), "book-projection.1.sections",
                      P::encodeProjectionPart(madeUp, P::ProjectionPart::sections));
    EXPECT_EQ(P::readProjection(c.book("book"), P::ProjectionPart::sections).title, "made up");
    // A book held in memory has no folder to keep one in.
    TomeletAgentBook inMemory = c.book("book");
    inMemory.folder.clear();
    writeDerivedIndex(inMemory, "memory.index", "layout.1", "payload");
    EXPECT_FALSE(readDerivedIndex(inMemory, "memory.index", "layout.1"));
    EXPECT_FALSE(fs::exists(c.cache.bookDirectory("book") / "memory.index"));
}

} // namespace
} // namespace tomelet
