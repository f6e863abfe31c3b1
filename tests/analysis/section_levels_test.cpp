#include "analysis/section_levels.h"

#include "analysis_test_support.h"

#include <gtest/gtest.h>

namespace tomelet::analysis {
namespace {

using test::block;
using test::ocrPage;
using test::record;

BookSection section(std::string title, std::int64_t page, std::int64_t level) {
    BookSection s;
    s.id = "sec";
    s.title = std::move(title);
    s.startPage = page;
    s.endPage = page;
    s.level = level;
    return s;
}

TEST(SectionLevelsTest, HeadersTakeTheLevelOfASectionStartingOnTheirPage) {
    std::vector<AppleOCRPage> pages{
        ocrPage(12, {"はじめに", "第１章：序論", "第1章 はじめに", "！？", "本文", "第1章 はじめに"}),
        ocrPage(13, {"はじめに"}),
    };
    DoclingPageLayoutRun run;
    run.layouts = {
        record(12, {block("section_header", {"L0"}, 3),     // はじめに ⊂ 第1章 はじめに
                    block("section_header", {"L1"}),        // 第１章：序論 ≈ 第1章 序論
                    block("section_header", {"L2"}, 4),     // 第1章 はじめに ⊄ はじめに, but ⊂ the chapter
                    block("section_header", {"L3"}, 5),     // only punctuation
                    block("text", {"L4"}),
                    block("title", {"L5"}, 6)}),            // titles never change
        record(13, {block("section_header", {"L0"}, 3)}),  // no section starts on page 13
        record(14, {block("section_header", {"L0"}, 3)}),  // no OCR page
    };
    run.skippedPages = {15};
    BookStructureDocument structure;
    structure.sections = {section("はじめに", 12, 2), section("第1章 はじめに", 12, 1), section("第1章 序論", 12, 3),
                          section("はじめに", 14, 1)};
    const auto result = applyingSectionLevels(run, structure, pages);
    const auto& blocks = result.layouts[0].blocks;
    EXPECT_EQ(blocks[0].level, 2);  // the first listed section containing the key decides
    EXPECT_EQ(blocks[1].level, 3);
    EXPECT_EQ(blocks[2].level, 1);
    EXPECT_EQ(blocks[3].level, 5);
    EXPECT_EQ(blocks[5].level, 6);
    EXPECT_EQ(result.layouts[1], run.layouts[1]);
    EXPECT_EQ(result.layouts[2], run.layouts[2]);
    EXPECT_EQ(result.skippedPages, run.skippedPages);
    EXPECT_EQ(run.layouts[0].blocks[0].level, 3);  // the given run is not changed

    // The longer header is not matched by the shorter title.
    BookStructureDocument shorter;
    shorter.sections = {section("はじめに", 12, 1)};
    EXPECT_EQ(applyingSectionLevels(run, shorter, pages).layouts[0].blocks[2].level, 4);
    // No sections: the run comes back unchanged.
    EXPECT_EQ(applyingSectionLevels(run, BookStructureDocument{}, pages), run);

    EXPECT_EQ(sectionMatchingKey("第1章\u3000はじめに"), sectionMatchingKey("第１章 はじめに："));
    EXPECT_EQ(sectionMatchingKey("Chapter ONE."), "chapterone");
}

} // namespace
} // namespace tomelet::analysis
