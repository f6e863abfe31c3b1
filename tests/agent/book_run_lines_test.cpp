// The progress lines of a `books` run come out in the interface language:
// Japanese under a Japanese interface, English under an English one.
#include "agent/regeneration/book_run_lines.h"

#include "platform/core/localization.h"
#include "platform/core/info_dictionary.h"

#include <gtest/gtest.h>

#include <functional>

namespace tomelet::TomeletAgentCLI {
namespace {

// One row of the table that the test walks. The line is held as a callable and not as finished
// text because the same row is built twice, once under each interface language, and the two
// results are compared with the two expected strings.
struct LineCase {
    const char* name;
    std::function<std::string()> line;
    std::string japanese;
    std::string english;
};

class BookRunLinesTest : public ::testing::Test {
protected:
    // Points the string table at the strings folder of the data directory before a line is built.
    // The language is left alone here, since the test sets it itself before each call.
    void SetUp() override { setStringTableDirectory(dataDirectory() / "strings"); }
    // The test programs' own language.
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::japanese); }
};

TEST_F(BookRunLinesTest, EachLineReadsInTheInterfaceLanguage) {
    const std::string title = "川のある風景";
    const std::string id = "3f1c";
    // The lambdas capture title and id by reference, which holds because both outlive this vector.
    // A book's title and id stay as given in both languages. Arguments need not appear in call
    // order: restructuredLine(12, 2, 3400, 9) takes headings, contents pages, input characters and
    // then sections, and the English line puts the 9 first. The counts of 1 are there for the
    // English singular, "1 page, 1 chunk".
    const std::vector<LineCase> cases{
        {"relayout", [&] { return bookRunStartLine(BookRunWork::relayout, title, id); },
         "川のある風景 [3f1c] の本文を組み立て直しています", "川のある風景 [3f1c]: reassembling the page layout"},
        {"restructure", [&] { return bookRunStartLine(BookRunWork::restructure, title, id); },
         "川のある風景 [3f1c] の章・節構造を作り直しています",
         "川のある風景 [3f1c]: rebuilding the chapter and section structure"},
        {"refigure", [&] { return bookRunStartLine(BookRunWork::refigure, title, id); },
         "川のある風景 [3f1c] の図表を作り直しています", "川のある風景 [3f1c]: rebuilding the figures and tables"},
        {"reembed", [&] { return bookRunStartLine(BookRunWork::reembed, title, id); },
         "川のある風景 [3f1c] のベクトルを作り直しています", "川のある風景 [3f1c]: rebuilding the embeddings"},
        {"regenerate", [&] { return bookRunStartLine(BookRunWork::regenerate, title, id); },
         "川のある風景 [3f1c] を作り直しています", "川のある風景 [3f1c]: regenerating"},
        {"regenerate --dry-run", [&] { return bookRunStartLine(BookRunWork::regenerateDryRun, title, id); },
         "川のある風景 [3f1c] を作り直しています（dry run：保存・更新はしません）",
         "川のある風景 [3f1c]: regenerating (dry run: nothing is saved or updated)"},
        {"restructured", [] { return restructuredLine(12, 2, 3400, 9); }, "見出し12件・目次2ページ（入力3400文字）から9節",
         "sections: 9 (from headings: 12, contents pages: 2, input characters: 3400)"},
        {"refigured", [] { return refiguredLine(7, 5); }, "図表の候補7件から5件", "figures: 5 (of candidates: 7)"},
        {"reembedded", [] { return reembeddedLine(8, 8, false); }, "8ページ・8チャンク", "8 pages, 8 chunks"},
        {"reembedded, one of each", [] { return reembeddedLine(1, 1, false); }, "1ページ・1チャンク", "1 page, 1 chunk"},
        {"already embedded", [] { return reembeddedLine(3, 12, true); },
         "3ページ・12チャンク（すでにBGE-M3のため保存しませんでした）",
         "3 pages, 12 chunks (already BGE-M3, so nothing was saved)"},
        {"skipped as completed", [&] { return skippedAsCompletedLine(title, id); },
         "skip 川のある風景 [3f1c]: 前回の結果で完了済みです", "skip 川のある風景 [3f1c]: completed in the earlier run"},
        {"skipped as v2", [&] { return skippedAsVersionTwoLine(title, id); },
         "skip 川のある風景 [3f1c]: DoclingDocumentはv2です", "skip 川のある風景 [3f1c]: the DoclingDocument is already v2"},
        {"stop file", [] { return stoppedByStopFileLine(2); },
         "停止用ファイルがあるため、残り2冊を始めずに止めます（--resume で続きから再開できます）",
         "The stop file is there: stopping before the remaining books, 2 not started (--resume continues from here)"},
        {"dry-run folder", [] { return writtenWithoutSavingLine("/tmp/出力/3f1c"); },
         "保存せずに /tmp/出力/3f1c へ書き出しました", "Written to /tmp/出力/3f1c without saving"},
    };
    // The trace carries the row's name, so a mismatch reports which line failed and the remaining
    // rows still run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set again on every pass, because the pass before ended in English. The language
        // is shared state outside the fixture, which is why TearDown puts it back.
        setInterfaceLanguage(InterfaceLanguage::japanese);
        EXPECT_EQ(c.line(), c.japanese);
        setInterfaceLanguage(InterfaceLanguage::english);
        EXPECT_EQ(c.line(), c.english);
    }
}

} // namespace
} // namespace tomelet::TomeletAgentCLI
