// Documents typeset by other software (tests/data/realworld/) and printed by
// a browser or written by an office suite (tests/data/printed/) through the
// whole import road, against what their expected.json says the source holds:
// the stored outline, as the agent's `outline` lists it, is the PDF's own
// bookmarks (or, without any, the headings its source sets); a document
// without headings has no section; title and author (or none where the
// source names none)
// come from the title page or the document information; the pages of a
// change log, a bibliography or an index are no contents pages. Every folder
// whose expected.json says such a thing is tried.
#include "import_road_fixture.h"

#include "character_errors.h"

#include "agent/readmodel/section_projection.h"
#include "analysis/book_structure_evidence.h"
#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"
#include "figures/detect/book_figure_detector.h"
#include "model/stored_enrichment_decoding.h"
#include "platform/core/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace tomelet::testing {
namespace {

using Json = nlohmann::json;

// Bookmarks and stored sections agree this well both ways, by title and page.
constexpr double kOutlineAgreement = 0.95;

// A title as a heading and its bookmark both read it: NFKC, no white space,
// no leading section number ("2.1", "第3章").
std::string comparableTitle(const std::string& title) {
    auto scalars = text::toUTF32(text::lowercased(text::nfkc(title)));
    std::erase_if(scalars, [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\u3000'; });
    std::size_t at = 0;
    if (!scalars.empty() && scalars[0] == U'第') {
        std::size_t k = 1;
        while (k < scalars.size() && std::u32string_view(U"0123456789〇一二三四五六七八九十").find(scalars[k]) !=
                                         std::u32string_view::npos)
            ++k;
        if (k > 1 && k < scalars.size() && std::u32string_view(U"章節部").find(scalars[k]) != std::u32string_view::npos)
            at = k + 1;
    } else {
        while (at < scalars.size() && ((scalars[at] >= U'0' && scalars[at] <= U'9') || scalars[at] == U'.')) ++at;
    }
    if (at >= scalars.size()) at = 0;
    return text::fromUTF32(std::u32string_view(scalars).substr(at));
}

// A title or a name as the reader compares them: NFKC (full- and half-width
// forms alike), white space collapsed.
std::string comparableName(const std::string& name) { return text::collapsedWhitespace(text::nfkc(name)); }

struct Entry {
    std::string title;
    std::int64_t page = 0;
};

// How many of `from` find an entry of `in` of the same title and page, each
// entry of `in` found once.
std::size_t matched(const std::vector<Entry>& from, const std::vector<Entry>& in) {
    std::vector<bool> used(in.size(), false);
    std::size_t count = 0;
    for (const auto& entry : from) {
        for (std::size_t k = 0; k < in.size(); ++k) {
            if (!used[k] && in[k].page == entry.page && comparableTitle(in[k].title) == comparableTitle(entry.title)) {
                used[k] = true;
                ++count;
                break;
            }
        }
    }
    return count;
}

// The folders, as "realworld/<name>" and "printed/<name>" (a browser's and an
// office suite's documents), that say what their source holds.
std::vector<std::string> realWorldDocuments() {
    std::vector<std::string> names;
    for (const char* corpus : {"realworld", "printed"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(testDataPath(corpus), ec)) {
            if (std::filesystem::exists(entry.path() / "expected.json"))
                names.push_back(std::string(corpus) + "/" + entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RealWorldStructureTest : public ImportRoadTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RealWorldStructureTest, TheStoredBookKeepsTheDocumentsOwnContentsAndNames) {
    const auto folder = testDataPath(GetParam());
    const auto name = folder.filename().string();
    const auto expected = Json::parse(files::readFile(folder / "expected.json"));
    std::vector<Json> outlineEntries = expected.value("outline", Json::array());
    // Without bookmarks, the headings the source sets (with their pages) are the outline.
    if (outlineEntries.empty()) {
        for (const auto& heading : expected.value("headings", Json::array())) {
            if (heading.is_object() && heading.contains("page")) outlineEntries.push_back(heading);
        }
    }
    const bool noHeadings = expected.value("no_headings", false);
    const bool namesNoAuthor = expected.contains("author") && expected["author"].get<std::string>().empty();
    if (outlineEntries.empty() && !noHeadings && !expected.contains("not_contents_pages") &&
        expected.value("title", "").empty() && !namesNoAuthor) {
        GTEST_SKIP() << "nothing about structure or names in " << GetParam();
    }

    const auto pdfName = name + ".pdf";
    const auto id = importFile(copyOf(GetParam() + "/" + pdfName, pdfName));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(runUntilEnded(id));
    const auto* done = item(id);
    ASSERT_TRUE(done && done->bookId) << (done ? done->message : "no job");
    const auto bookId = *done->bookId;
    const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
    ASSERT_TRUE(document);
    const auto sections = TomeletDoclingProjection::sections(Json::parse(document->data));
    std::vector<Entry> stored;
    std::string listed;
    for (const auto& section : sections) {
        stored.push_back({section.title, section.startPage});
        listed += "  " + section.title + " p." + std::to_string(section.startPage) + "\n";
    }

    if (noHeadings) {
        EXPECT_TRUE(sections.empty()) << "sections of a document without headings:\n" << listed;
    }
    if (!outlineEntries.empty()) {
        std::vector<Entry> bookmarks;
        for (const auto& entry : outlineEntries) bookmarks.push_back({entry["title"], entry["page"]});
        const double recall = static_cast<double>(matched(bookmarks, stored)) / bookmarks.size();
        const double precision = stored.empty() ? 0 : static_cast<double>(matched(stored, bookmarks)) / stored.size();
        EXPECT_GE(recall, kOutlineAgreement) << listed;
        EXPECT_GE(precision, kOutlineAgreement) << listed;
    }

    auto& api = APIClient::shared();
    if (GetParam().starts_with("printed/") && expected.contains("sections")) {
        // The text the reader shows and searches, the pages' lines in their
        // order, against the source's headings and paragraphs (compatibility
        // forms compared as what they stand for; a title page's title left out).
        const auto downloaded = api.downloadDoclingArtifact(bookId, DoclingArtifactKind::enrichment);
        const auto enrichment = files::readFile(downloaded);
        std::filesystem::remove(downloaded);
        const auto pages = decodeStoredStructureAndOCRPages(enrichment).second;
        std::string shown, wanted;
        for (const auto& page : pages)
            for (const auto& line : page.lines) shown += line.text;
        for (const auto& section : expected["sections"]) {
            wanted += section["title"].get<std::string>();
            for (const auto& paragraph : section["paragraphs"]) wanted += paragraph.get<std::string>();
        }
        wanted += expected.value("last_paragraph", "");
        shown = text::nfkc(shown);
        const auto title = text::nfkc(expected.value("title", ""));
        if (!title.empty() && shown.starts_with(title)) shown.erase(0, title.size());
        const auto errors = characterErrors(shown, text::nfkc(wanted));
        EXPECT_LE(static_cast<double>(errors), 0.02 * static_cast<double>(visibleCharacters(wanted).size())) << shown;
    }
    if (expected.contains("figures")) {
        // The figures found in the stored document carry their captions'
        // numbers, whole ("2-1", "2.1"), and a figure without a caption none.
        const auto figures = BookFigureDetector::detectFigures({}, document->data);
        std::string seen, captions;
        for (const auto& figure : figures)
            seen += "  " + figure.kind + " " + figure.number + " p." + std::to_string(figure.pageNumber) + "\n";
        auto comparableCaption = [](const std::string& caption) {
            auto folded = comparableName(caption);
            for (std::size_t at; (at = folded.find("\u2010")) != std::string::npos;) folded.replace(at, 3, "-");
            return folded;
        };
        for (const auto& entry : expected["figures"])
            if (entry.contains("caption") && entry["caption"].is_string())
                captions += comparableCaption(entry["caption"].get<std::string>()) + "\n";
        for (const auto& figure : figures) {
            if (!figure.number.empty()) {
                EXPECT_NE(captions.find(figure.number), std::string::npos) << "a number no caption gives\n" << seen;
            }
        }
        for (const auto& entry : expected["figures"]) {
            if (!entry.contains("caption") || !entry["caption"].is_string()) continue;
            const auto caption = comparableCaption(entry["caption"].get<std::string>());
            const std::string kind = entry.value("kind", "") == "table" ? "表" : "図";
            const std::string number =
                entry.contains("number") && entry["number"].is_string() ? entry["number"].get<std::string>() : "";
            const bool found = std::any_of(figures.begin(), figures.end(), [&](const BookFigure& figure) {
                if (figure.kind != kind || figure.number.empty()) return false;
                return number.empty() ? caption.find(figure.number) != std::string::npos : figure.number == number;
            });
            EXPECT_TRUE(found) << "no " << kind << " numbered as 「" << caption << "」\n" << seen;
        }
    }

    const auto book = api.fetchBook(bookId);
    // An empty title or author in expected.json says the source names none.
    if (!expected.value("title", "").empty()) {
        EXPECT_EQ(comparableName(book.title), comparableName(expected["title"].get<std::string>()));
    }
    if (!expected.value("author", "").empty()) {
        std::vector<std::string> authors;
        for (const auto& author : book.authors) authors.push_back(comparableName(author));
        EXPECT_EQ(authors, std::vector<std::string>{comparableName(expected["author"].get<std::string>())});
    } else if (namesNoAuthor) {
        EXPECT_TRUE(book.authors.empty()) << book.authors.front();
    }

    if (expected.contains("not_contents_pages") || expected.contains("contents_pages")) {
        // The contents pages the structure analysis finds on the stored pages
        // (which pages they are depends on the pages' lines alone).
        const auto downloaded = api.downloadDoclingArtifact(bookId, DoclingArtifactKind::enrichment);
        const auto enrichment = files::readFile(downloaded);
        // The downloaded file is the caller's to remove.
        std::filesystem::remove(downloaded);
        const auto [structure, ocrPages] = decodeStoredStructureAndOCRPages(enrichment);
        const auto evidence = analysis::BookStructureEvidence::collect(
            book.title, book.pageCount, ocrPages, {}, 160000, nullptr);
        std::set<std::int64_t> contents;
        for (const auto& page : evidence.tableOfContents) contents.insert(page.page);
        for (const auto& page : expected.value("not_contents_pages", Json::array())) {
            EXPECT_FALSE(contents.contains(page.get<std::int64_t>())) << "page " << page << " taken as contents";
        }
        for (const auto& page : expected.value("contents_pages", Json::array())) {
            EXPECT_TRUE(contents.contains(page.get<std::int64_t>())) << "contents page " << page << " missed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, RealWorldStructureTest, ::testing::ValuesIn(realWorldDocuments()),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

} // namespace
} // namespace tomelet::testing
