// The development model's structure and bibliography rules, and its faults,
// reached as the application reaches them: the analyzers' own requests to
// the selected Ollama provider, their answers read and checked by the
// application's own code.
#include "analysis/bibliographic_metadata_analyzer.h"
#include "analysis/book_structure_analyzer.h"
#include "analysis/book_structure_evidence.h"
#include "model/tomelet_error.h"
#include "platform/core/worker_pool.h"
#include "platform/pdf/pdf_document.h"

#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <latch>

namespace tomelet::analysis {
namespace {

class DevModelRulesTest : public testing::DevModelTest {
protected:
    testing::TemporaryDirectory dir;
    testing::ScopedEnvironment tmp{"TMPDIR", (dir / "tmp").string()};

    void SetUp() override {
        DevModelTest::SetUp();
        std::filesystem::create_directories(dir / "tmp");
    }

    // The rules that answered the chat requests, and whether each answer was faulty.
    std::vector<std::pair<std::string, bool>> chats() const {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& entry : model().log()) {
            if (entry["path"] == "/api/chat") out.emplace_back(entry["rule"], entry.value("fault", false));
        }
        return out;
    }
};

struct Heading {
    std::int64_t page;
    std::string label;
    std::string text;
};

BookStructureEvidence evidenceOf(std::int64_t pageCount, const std::vector<Heading>& headings,
                                 const std::vector<BookTableOfContentsPage>& contentsPages) {
    BookStructureEvidence evidence;
    evidence.title = "本";
    evidence.pageCount = pageCount;
    std::int64_t order = 0;
    for (const auto& h : headings) {
        BookHeadingCandidate candidate;
        candidate.id = "h" + std::to_string(evidence.headings.size() + 1);
        candidate.page = h.page;
        candidate.order = order++;
        candidate.label = h.label;
        candidate.text = h.text;
        candidate.source = "page_layout";
        candidate.top = true;
        evidence.headings.push_back(candidate);
    }
    evidence.tableOfContents = contentsPages;
    return evidence;
}

struct ExpectedSection {
    std::string title;
    std::int64_t page;
    std::int64_t level;
    friend bool operator==(const ExpectedSection&, const ExpectedSection&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExpectedSection& s) {
    return out << s.title << " p." << s.page << " L" << s.level;
}

TEST_F(DevModelRulesTest, ContentsEntriesAndTheTitlePageAreNoSectionsAndLevelsFollowTheNumbering) {
    std::vector<Heading> longBook;
    std::vector<ExpectedSection> longBookChapters;
    for (int n = 1; n <= 10; ++n) {
        longBook.push_back({1 + 30 * (n - 1), "section_header", "Chapter " + std::to_string(n)});
        longBookChapters.push_back({"Chapter " + std::to_string(n), 1 + 30 * (n - 1), 1});
    }
    struct Case {
        const char* name;
        std::int64_t pageCount;
        std::vector<Heading> headings;
        std::vector<BookTableOfContentsPage> contents;
        std::vector<ExpectedSection> expected;
    };
    const Case cases[] = {
        {"ten chapters of a long book", 300, longBook, {}, longBookChapters},
        {"a title page, a contents page, numbered chapters and sections, a running head read as a heading",
         8,
         {{1, "title", "灯台のある町"},
          {2, "section_header", "目次"},
          {2, "section_header", "第一章 山の畑と水の道"},
          {2, "section_header", "第二章 港の灯台"},
          {3, "section_header", "第一章　山の畑と水の道"},
          {3, "section_header", "1.1 竹の管"},
          {3, "section_header", "1.1.1 節を抜く"},
          {5, "section_header", "第二章 港の灯台"},
          {6, "section_header", "第二章 港の灯台"},
          {7, "section_header", "あとがき"}},
         // The pages after the contents are offered as contents too; only the
         // marked one and the one of numbered entries read as contents.
         {{2, "目次"}, {3, "町の裏手に続く山の斜面には、小さな畑が段になって並んでいる。"},
          {4, "竹の管 …… 4\n節 …… 4\n港 …… 5"}},
         {{"第一章　山の畑と水の道", 3, 1},
          {"1.1 竹の管", 3, 2},
          {"1.1.1 節を抜く", 3, 3},
          {"第二章 港の灯台", 5, 1},
          {"あとがき", 7, 1}}},
        {"no contents page: the first page's title is the book's", 20,
         {{1, "title", "A Book"}, {2, "section_header", "Chapter 1 Reading"}, {9, "section_header", "2.1 Files"}},
         {},
         {{"Chapter 1 Reading", 2, 1}, {"2.1 Files", 9, 2}}},
    };
    BookStructureAnalyzer analyzer(std::make_shared<SelectedProviderBookStructureCompletion>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto structure = analyzer.analyze(evidenceOf(c.pageCount, c.headings, c.contents));
        std::vector<ExpectedSection> sections;
        for (const auto& s : structure.sections) sections.push_back({s.title, s.startPage, s.level});
        EXPECT_EQ(sections, c.expected);
    }
}

TEST_F(DevModelRulesTest, AFaultedStructureIsAskedForOnceMoreAndTwoFaultsEndTheAnalysis) {
    const auto evidence = evidenceOf(10, {{3, "section_header", "第1章 川"}, {6, "section_header", "第2章 町"}}, {});
    BookStructureAnalyzer analyzer(std::make_shared<SelectedProviderBookStructureCompletion>());

    model().setFault("structure", 1);
    const auto structure = analyzer.analyze(evidence);
    ASSERT_EQ(structure.sections.size(), 2u);
    EXPECT_EQ(structure.sections[1].startPage, 6);
    EXPECT_EQ(chats(), (std::vector<std::pair<std::string, bool>>{{"structure", true}, {"structure", false}}));

    model().clearLog();
    model().setFault("structure", 2);
    try {
        analyzer.analyze(evidence);
        ADD_FAILURE() << "two faulty answers were accepted";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidBookStructure);
    }
    EXPECT_EQ(chats(), (std::vector<std::pair<std::string, bool>>{{"structure", true}, {"structure", true}}));
}

// Requests for a rule served at once: the faulty answers are the rule's first
// entries in the log, whichever request took a fault first (the import road's
// tests read the first entry of a rule as its faulted one). Each round sends a
// burst of structure requests released together, half of them to be faulted
// (before the fault and its entry were taken under one lock, a loaded machine
// misordered one round in thirty or so).
TEST_F(DevModelRulesTest, FaultsTakenByRequestsServedAtOnceAreTheRulesFirstLogEntries) {
    // No more than the fewest threads the model's server serves with (8).
    constexpr int kRequests = 8;
    constexpr int kFaults = kRequests / 2;
    const nlohmann::json body{
        {"model", testing::DevModelProcess::kModel},
        {"stream", false},
        {"format", {{"type", "object"}, {"properties", {{"notes", {{"type", "array"}}}, {"sections", {{"type", "array"}}}}}}},
        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "入力JSON:\n{\"title\": \"本\", \"headings\": []}"}}})}};
    int misordered = 0;
    for (int round = 0; round < 40; ++round) {
        model().clearLog();
        model().setFault("structure", kFaults);
        std::latch start(kRequests);
        {
            WorkerPool pool(kRequests);
            std::vector<std::future<int>> requests;
            for (int i = 0; i < kRequests; ++i) {
                requests.push_back(pool.submit([&] {
                    httplib::Client client("127.0.0.1", model().port());
                    client.set_read_timeout(std::chrono::seconds(120));
                    start.arrive_and_wait();
                    const auto result = client.Post("/api/chat", body.dump(), "application/json");
                    return result ? result->status : -1;
                }));
            }
            for (auto& request : requests) EXPECT_EQ(request.get(), 200);
        }
        std::vector<bool> faulty;
        for (const auto& [rule, fault] : chats())
            if (rule == "structure") faulty.push_back(fault);
        ASSERT_EQ(faulty.size(), static_cast<std::size_t>(kRequests));
        std::vector<bool> expected(kRequests, false);
        std::fill_n(expected.begin(), kFaults, true);
        if (faulty != expected) ++misordered;
    }
    EXPECT_EQ(misordered, 0) << "rounds whose log has a valid answer before a faulty one";
}

const std::vector<StructureOCRPage> kColophonBook = {
    {1, "灯台のある町\n森川ひかり\n青葉書房"},
    {2, "目次\n第一章　山の畑と水の道 …… 3\n第二章　港の灯台 …… 5"},
    {3, "町の裏手に続く山の斜面には、小さな畑が段になって並んでいる。"},
    {7, "灯台のある町\n２０２６年４月１日　初版第１刷発行\n著者　森川ひかり\n発行者　大野誠\n発行所　青葉書房\n"
        "ISBN978-4-9098-7612-6"},
};

TEST_F(DevModelRulesTest, TheColophonTitlePageAndLanguageGiveTheMetadata) {
    struct Expected {
        std::string title;
        std::vector<std::string> authors;
        std::optional<std::string> publisher, date, isbn;
        std::string language;
        std::vector<std::int64_t> evidencePages;
    };
    struct Case {
        const char* name;
        std::int64_t pageCount;
        std::vector<StructureOCRPage> pages;
        Expected expected;
    };
    const Case cases[] = {
        {"a colophon and a title page", 7, kColophonBook,
         {"灯台のある町", {"森川ひかり"}, "青葉書房", "2026-04-01", "978-4-9098-7612-6", "ja", {7}}},
        {"labelled title, issuer only, a wrong check digit, the date labelled", 120,
         {{118, "奥付\n書名：川と町の記録\n著者：山田 一郎、佐藤花子\n発行者：北村書店\n発行日：2019年11月3日\n"
                "ISBN 978-4-12-345678-0"}},
         {"川と町の記録", {"山田 一郎", "佐藤花子"}, "北村書店", "2019-11-03", std::nullopt, "ja", {118}}},
        {"an English book", 12,
         {{1, "Reading Files\nAnn Writer\nExample Press"},
          {3, "Chapter 1 Testing\nThis book is about reading files and testing what they hold."}},
         {"Reading Files", {"Ann Writer"}, "Example Press", std::nullopt, std::nullopt, "en", {1}}},
        {"nothing to read: the source title stays", 3, {{2, "　"}},
         {"source-title", {}, std::nullopt, std::nullopt, std::nullopt, "ja", {}}},
    };
    BookBibliographicMetadataAnalyzer analyzer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto metadata = analyzer.analyze("source-title", c.pageCount, c.pages, {}, {});
        EXPECT_EQ(metadata.title, c.expected.title);
        EXPECT_EQ(metadata.authors, c.expected.authors);
        EXPECT_EQ(metadata.publisher, c.expected.publisher);
        EXPECT_EQ(metadata.publishedDate, c.expected.date);
        EXPECT_EQ(metadata.isbn, c.expected.isbn);
        EXPECT_EQ(metadata.language, c.expected.language);
        std::set<std::int64_t> cited;
        for (const auto& evidence : metadata.evidence) {
            if (evidence.pageNumber) cited.insert(*evidence.pageNumber);
        }
        for (auto page : c.expected.evidencePages) EXPECT_TRUE(cited.contains(page)) << page;
    }
}

TEST_F(DevModelRulesTest, AFaultedBibliographyFailsItsCheckOnceThenPasses) {
    BookBibliographicMetadataAnalyzer analyzer;
    model().setFault("bibliography", 1);
    try {
        analyzer.analyze("source-title", 7, kColophonBook, {}, {});
        ADD_FAILURE() << "evidence from past the last page was accepted";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidBookMetadata);
    }
    EXPECT_EQ(analyzer.analyze("source-title", 7, kColophonBook, {}, {}).title, "灯台のある町");
    EXPECT_EQ(chats(), (std::vector<std::pair<std::string, bool>>{{"bibliography", true}, {"bibliography", false}}));
}

std::vector<ExpectedSection> sectionsOf(const BookStructureDocument& structure) {
    std::vector<ExpectedSection> sections;
    for (const auto& s : structure.sections) sections.push_back({s.title, s.startPage, s.level});
    return sections;
}

TEST_F(DevModelRulesTest, ABooksOwnOutlineIsItsStructure) {
    auto evidence = evidenceOf(8,
                               {{1, "title", "まちかど文庫 運営の手引き"},
                                {2, "section_header", "目次"},
                                {2, "section_header", "はじめに"},
                                {4, "section_header", "改訂履歴"},
                                {5, "section_header", "1"},
                                {5, "section_header", "はじめに"},
                                {5, "section_header", "1.1 この手引きの読み方"},
                                {5, "section_header", "注意"},
                                {6, "section_header", "2 本棚の準備"},
                                {7, "section_header", "2.1 置き場所を 選ぶ"},
                                {8, "section_header", "付録の表は巻末にまとめてあり、必要なときに参照してください"}},
                               {{2, "目次\nはじめに …… 5"}});
    evidence.outline = {{"改訂履歴", 1, 4},     {"はじめに", 1, 5},       {"この手引きの読み方", 2, 5},
                        {"本棚の準備", 1, 6},   {"置き場所を選ぶ", 2, 7}, {"付録の表", 1, 8}};
    BookStructureAnalyzer analyzer(std::make_shared<SelectedProviderBookStructureCompletion>());
    // Each bookmark at its level, on the heading of its page that reads the
    // same; the number set above a title joins it; a bold word and the
    // contents page's lines are no sections; a bookmark without a heading of
    // its own is placed by its page, not on a body line holding its words.
    EXPECT_EQ(sectionsOf(analyzer.analyze(evidence)), (std::vector<ExpectedSection>{{"改訂履歴", 4, 1},
                                                                                  {"1 はじめに", 5, 1},
                                                                                  {"1.1 この手引きの読み方", 5, 2},
                                                                                  {"2 本棚の準備", 6, 1},
                                                                                  {"2.1 置き場所を 選ぶ", 7, 2},
                                                                                  {"付録の表", 8, 1}}));

    // Without bookmarks, a change log offered among the contents pages is
    // no contents page: the headings before and on it stay.
    evidence.outline.clear();
    evidence.headings.erase(evidence.headings.begin() + 1, evidence.headings.begin() + 3);
    for (std::size_t k = 0; k < evidence.headings.size(); ++k) evidence.headings[k].id = "h" + std::to_string(k + 1);
    evidence.tableOfContents = {
        {4, "改訂履歴\n2019-04-01 初版を公開、版 1.0\n2019-09-12 書式を改め、版 1.1\n2020-03-30 追記、版 1.2"}};
    const auto sections = sectionsOf(analyzer.analyze(evidence));
    ASSERT_FALSE(sections.empty());
    EXPECT_EQ(sections[0], (ExpectedSection{"改訂履歴", 4, 1}));
}

TEST_F(DevModelRulesTest, TheTitlePageByItsLineSizesTheDocumentInformationAndNeverAPageNumber) {
    const std::vector<StructureOCRPage> guide{{1, "まちかど文庫 運営の手引き\n青木 澄子\n第 3 版\n2024 年 5 月"},
                                              {5, "まちかど文庫は、商店街の空き店舗に本棚を置いた小さな図書館です。"}};
    BibliographicFileEvidence sized;
    sized.frontPageLines = {{1, "まちかど文庫 運営の手引き", 2.1}, {1, "青木 澄子", 1.4}, {1, "第 3 版", 1.2},
                            {1, "2024 年 5 月", 1.2}};
    const auto information = [](std::optional<std::string> title, std::optional<std::string> author) {
        BibliographicFileEvidence file;
        file.documentInformation = BibliographicDocumentInformation::of(pdf::DocumentInformation{title, author});
        return file;
    };
    // A page of body text, its line too long for a title page's.
    const std::string paragraph = "本文の一行目です。川の話が続き、町の話が続き、山の話が続き、海の話へと移ってゆきます。";
    const std::vector<StructureOCRPage> body{{3, paragraph}};
    // A first page with its title above the text, and one opening with a chapter.
    const auto aboveText = [&](std::string first, double size) {
        BibliographicFileEvidence file;
        file.frontPageLines = {{1, first, size}, {1, "Thomas Leonard", 1.7}, {1, "1. Introduction", 1.7}};
        for (int k = 0; k < 12; ++k) file.frontPageLines.push_back({1, paragraph, 1.0});
        return file;
    };
    // A scanned chapter opening: its heading large over two short lines.
    BibliographicFileEvidence chapterOpening;
    chapterOpening.frontPageLines = {{1, "第一章 港町の朝", 2.4}, {1, "朝の港には船が並ぶ", 1.0}};
    // A vertical page whose one column, ruby beside it, measures wider than
    // the others.
    const std::string verticalBody = "となりの席では、小学生が図鑑を広げていた。魚の絵を\n見ていた";
    BibliographicFileEvidence verticalColumns;
    verticalColumns.frontPageLines = {{1, "となりの席では、小学生が図鑑を広げていた。魚の絵を", 1.6}, {1, "見ていた", 1.0}};
    // The title page of the sample book: its English subtitle set smaller
    // than the author's name.
    BibliographicFileEvidence subtitled;
    subtitled.frontPageLines = {{1, "川のある風景", 2.3},
                                {1, "Rivers and Towns: A Short Reader", 1.0},
                                {1, "青木 みどり", 1.2},
                                {1, "見本書房", 0.9}};
    // A vertical sheet whose title is set as large as a section would be:
    // only the layout, which knows every heading of the book, tells it.
    BibliographicFileEvidence sheet;
    sheet.frontPageLines = {{1, "茶の湯の心得", 1.4}, {1, "湯を沸かすところから茶の湯は始まる。釜の音が", 1.0},
                            {1, "まつかぜ", 0.5},
                            {1, "道具はよいものを揃えるに越したことはないが高価で", 1.0}};
    for (int k = 0; k < 4; ++k) sheet.frontPageLines.push_back({1, paragraph, 1.0});
    sheet.layoutTitle = LayoutTitle{1, "茶の湯の心得"};
    // A manual's title page: a long subtitle, a version line, one author a line.
    BibliographicFileEvidence manual;
    manual.frontPageLines = {{1, "Libtasn1", 1.7},
                             {1, "Abstract Syntax Notation One (ASN.1) library for the GNU system", 0.9},
                             {1, "for version 4.19.0, 18 August 2022", 0.9},
                             {1, "Fabio Fiorina", 1.2},
                             {1, "Simon Josefsson", 1.2},
                             {1, "Nikos Mavrogiannopoulos (help-libtasn1@gnu.org)", 1.2}};
    manual.layoutTitle = LayoutTitle{1, "Libtasn1"};
    // A browser's manual naming no author: a date line as large as its title, then numbered
    // headings and a contents line below it.
    BibliographicFileEvidence unsigned_;
    unsigned_.frontPageLines = {{1, "パスワード管理マニュアル", 2.4}, {1, "公開日: 2024 年 01 月 31 日", 2.4},
                                {1, "1 これは何?", 1.6}, {1, "94 分 LATEX 2ε 入門", 1.1}};
    for (int k = 0; k < 12; ++k) unsigned_.frontPageLines.push_back({1, paragraph, 1.0});
    // A table's head and a caption below the first heading are no names either.
    unsigned_.frontPageLines.push_back({1, "オプショ 意味", 1.0});
    unsigned_.frontPageLines.push_back({1, "図 2-2 新しいパスワードの入力", 1.0});
    // A title page listing the works the book holds below its title, then the author.
    BibliographicFileEvidence sizedWorks;
    sizedWorks.frontPageLines = {{1, "漱石名作集", 2.4}, {1, "猫・草枕・初恋(抄)", 1.2}, {1, "夏目漱石", 1.2}};
    BibliographicFileEvidence chapterTitled = chapterOpening;
    chapterTitled.layoutTitle = LayoutTitle{1, "第一章 港町の朝"};
    struct Case {
        const char* name;
        std::vector<StructureOCRPage> pages;
        BibliographicFileEvidence file;
        std::string title;
        std::vector<std::string> authors;
    };
    const Case cases[] = {
        {"the largest line and the name after it", guide, sized, "まちかど文庫 運営の手引き", {"青木 澄子"}},
        {"the layout's title where the sizes tell none", {{1, "茶の湯の心得\n" + paragraph}}, sheet, "茶の湯の心得", {}},
        {"the layout's title and the names below it, one a line",
         {{1, "Libtasn1\nAbstract Syntax Notation One (ASN.1) library for the GNU system"}},
         manual,
         "Libtasn1",
         {"Fabio Fiorina", "Simon Josefsson", "Nikos Mavrogiannopoulos"}},
        {"a chapter heading is no title whatever the layout says", {{1, "第一章　港町の朝\n朝の港には船が並ぶ\n1"}},
         chapterTitled, "source-title", {}},
        {"the document information where the pages name nothing", body, information("川の手帳", "森川 透"),
         "川の手帳", {"森川 透"}},
        {"a template's placeholder is no author", body, information("川の手帳", "[FAMILY Given]"), "川の手帳", {}},
        {"a file name is no title", body, information("Microsoft Word - kawa.docx", std::nullopt), "source-title", {}},
        {"a scanned first page with its page number only", {{1, "2"}, {3, paragraph}}, {}, "source-title", {}},
        {"a title page's folio", {{1, "Debian リファレンス i\nDebian 文書チーム"}}, {}, "Debian リファレンス",
         {"Debian 文書チーム"}},
        {"the first page's title above its text", body, aboveText("Shared MIME-info Database", 2.5),
         "Shared MIME-info Database", {"Thomas Leonard"}},
        {"a chapter opening the first page is no title", body, aboveText("1 はじめに", 2.5), "source-title", {}},
        {"a chapter's opening page of a few short lines is no title page",
         {{1, "第一章　港町の朝\n朝の港には船が並ぶ\n1"}},
         chapterOpening,
         "source-title",
         {}},
        {"a title beginning with 第 that is no chapter number", {{1, "第三の男\n森川 透"}}, {}, "第三の男", {"森川 透"}},
        {"a column of body text widened by its ruby is no title", {{1, verticalBody}}, verticalColumns, "source-title", {}},
        {"a title's full-width brackets kept", {{1, "吾輩は猫である・草枕（抄）\n夏目 漱石"}}, {}, "吾輩は猫である・草枕（抄）",
         {"夏目 漱石"}},
        {"a date line is no part of the title, a numbered heading or contents line no author",
         {{1, "パスワード管理マニュアル\n公開日: 2024 年 01 月 31 日\n1 これは何?\n" + paragraph}},
         unsigned_,
         "パスワード管理マニュアル",
         {}},
        {"the last page of a vertical book, a few short columns of sentences, is no title page",
         {{1, paragraph}, {4, "ずら\n日が出るでしょう。それから日が沈むでしょう。\nそうしてまた沈むでしょう。"}},
         {},
         "source-title",
         {}},
        // A vertical title page as a scan read it: the title's tail as a line
        // of its own before the title, the author with the role mark last.
        // Before, the tail was the title and the title's works the authors
        // ("猫", "草枕", "初恋(抄)").
        {"the title read again whole is the title, and the name with its role mark the author",
         {{1, "初恋(抄)E\n猫・草枕・初恋(抄)\n夏目漱石 著"}},
         {},
         "猫・草枕・初恋(抄)",
         {"夏目漱石"}},
        {"a line with a work's bracketed note below the title by its size is no author",
         {{1, "漱石名作集\n猫・草枕・初恋(抄)\n夏目漱石"}},
         sizedWorks,
         "漱石名作集",
         {"夏目漱石"}},
        {"a subtitle between the title and the name is no author",
         {{1, "川のある風景\nRivers and Towns: A Short Reader\n青木 みどり\n見本書房"}},
         subtitled,
         "川のある風景",
         {"青木 みどり"}},
    };
    BookBibliographicMetadataAnalyzer analyzer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto metadata = analyzer.analyze("source-title", 12, c.pages, {}, c.file);
        EXPECT_EQ(metadata.title, c.title);
        EXPECT_EQ(metadata.authors, c.authors);
    }
}

} // namespace
} // namespace tomelet::analysis
