/*
 * Checks how a drafted section list and the evidence from a book become a finished document with
 * page ranges, parents, labels and notes. Small helpers build both inputs, where a section either
 * claims heading ids or names a contents title and page, and `assemble` joins them under a fixed
 * provider identity. Problems that make the draft unusable are gathered and thrown together;
 * single items that can't be placed are dropped and may leave a note.
 */
#include "analysis/book_structure_assembler.h"

#include "model/book_structure_validation_error.h"

#include "analysis_test_support.h"

#include <gtest/gtest.h>

namespace tomelet::analysis {
namespace {

using test::heading;
using Section = BookStructureDraft::Section;

const llm::ProviderIdentity kIdentity{"ollama:m", "m", "default"};

// The page stays unset because the claimed headings give the place. A title, when given, replaces
// the text joined from those headings.
Section withHeadings(std::vector<std::string> ids, std::int64_t level, std::optional<std::string> title = std::nullopt) {
    return {std::move(ids), std::move(title), std::nullopt, level};
}

Section fromContents(std::optional<std::string> title, std::optional<std::int64_t> page, std::int64_t level) {
    return {{}, std::move(title), page, level};
}

// The default of 40 is both the last page a contents entry may name and the end of the last
// section, so expected values below depend on it.
BookStructureEvidence evidence(std::vector<BookHeadingCandidate> headings, std::int64_t pageCount = 40) {
    BookStructureEvidence e;
    e.title = "本";
    e.pageCount = pageCount;
    e.headings = std::move(headings);
    return e;
}

std::vector<std::string> reasonsOf(const BookStructureDraft& draft, const BookStructureEvidence& e) {
    try {
        BookStructureAssembler::assemble(draft, e, kIdentity);
    } catch (const BookStructureValidationError& error) {
        return error.reasons();
    }
    return {};
}

TEST(BookStructureAssemblerTest, FatalProblemsAreAllReported) {
    auto e = evidence({heading("h1", 1, 0, "一")});
    // `h1` is claimed three times without a reason being listed, since a repeated id is not fatal.
    // Levels 0 and 7 lie just outside the range on either side. Positions count from 1, so the
    // last section is `sections[4]`.
    BookStructureDraft draft{{withHeadings({"h1"}, 0), withHeadings({"h1"}, 1), withHeadings({"h1"}, 7),
                              withHeadings({"h9"}, 2)},
                             {}};
    try {
        BookStructureAssembler::assemble(draft, e, kIdentity);
        FAIL();
    } catch (const BookStructureValidationError& error) {
        EXPECT_EQ(error.reasons(), (std::vector<std::string>{"sections[1] の level が1〜6ではありません",
                                                             "sections[3] の level が1〜6ではありません",
                                                             "sections[4] の h9 は headings にありません"}));
        EXPECT_EQ(error.description(), "章・節構造を検証できませんでした: sections[1] の level が1〜6ではありません / "
                                       "sections[3] の level が1〜6ではありません / sections[4] の h9 は headings にありません");
    }
    // Ten bad sections: all ten reasons, eight in the description.
    BookStructureDraft ten;
    for (int i = 0; i < 10; ++i) ten.sections.push_back(withHeadings({"h1"}, 9));
    // This also proves that the draft throws. The block below needs that, because its expectations
    // run in the handler alone.
    EXPECT_EQ(reasonsOf(ten, e).size(), 10u);
    try {
        BookStructureAssembler::assemble(ten, e, kIdentity);
    } catch (const BookStructureValidationError& error) {
        EXPECT_EQ(error.description().find("sections[9]"), std::string::npos);
        EXPECT_NE(error.description().find("sections[8]"), std::string::npos);
    }
    // Sections of which none can be placed.
    EXPECT_EQ(reasonsOf({{fromContents(std::nullopt, 3, 1)}, {}}, e),
              (std::vector<std::string>{"使える節がありません。heading_ids で見出しを指すか、目次の項目に title と page を入れてください"}));
}

TEST(BookStructureAssemblerTest, ItemsThatCantBePlacedAreLeftOutWithANote) {
    auto e = evidence({heading("h1", 3, 0, "第1章", "page_layout", true), heading("h2", 3, 1, "はじめに"),
                       heading("h1", 9, 0, "重複したID")});
    // `h1` is refused three times: repeated within the first section, beside `h2`, and alone. That
    // gives three equal notes. Page 0 lies before the book and page 41 after its 40 pages; both
    // entries are named in notes, the long title cut to 20 characters. The entry without a page
    // and the one with a blank title are dropped too, but add no note here.
    BookStructureDraft draft{
        {withHeadings({"h1", "h1"}, 1),
         withHeadings({"h2", "h1"}, 2),
         withHeadings({"h1"}, 2),  // its only id is taken: gone without an error
         fromContents("目次にだけある、とても長い項目の名前です（二十字を超える）", 0, 2),
         fromContents("後付", 41, 2),
         fromContents("ページなし", std::nullopt, 2),
         fromContents("  ", 5, 2)},
        {"n1", "n2", "n3", "n4"}};
    const auto document = BookStructureAssembler::assemble(draft, e, kIdentity);
    ASSERT_EQ(document.sections.size(), 2u);
    EXPECT_EQ(document.sections[0].title, "第1章");  // the first heading of an id wins
    EXPECT_EQ(document.sections[1].title, "はじめに");
    // Of the draft's four notes the first three are kept, ahead of those the assembler adds.
    EXPECT_EQ(document.notes, (std::vector<std::string>{
                                  "n1", "n2", "n3",
                                  "h1 を2つの節で指していたため、後の節から外した",
                                  "h1 を2つの節で指していたため、後の節から外した",
                                  "h1 を2つの節で指していたため、後の節から外した",
                                  "目次の項目「目次にだけある、とても長い項目の名前です」は本文のページが分からないため除いた",
                                  "目次の項目「後付」は本文のページが分からないため除いた",
                              }));
    EXPECT_EQ(document.schemaVersion, "tomelet.structure.v1");
    EXPECT_EQ(document.language, "ja");
    EXPECT_EQ(document.provider, "ollama:m");
    EXPECT_EQ(document.reasoningEffort, "default");

    // No sections at all is no error; page count 0 still admits page 1.
    auto empty = BookStructureAssembler::assemble({{}, {"見出しと目次が見つからなかった"}}, evidence({}, 0), kIdentity);
    // An empty draft gives an empty document with its notes, whereas a draft whose sections all
    // prove unusable throws, as in the test above.
    EXPECT_TRUE(empty.sections.empty());
    EXPECT_EQ(empty.notes, std::vector<std::string>{"見出しと目次が見つからなかった"});
    auto single = BookStructureAssembler::assemble({{fromContents("序", 1, 1)}, {}}, evidence({}, 0), kIdentity);
    ASSERT_EQ(single.sections.size(), 1u);
    EXPECT_EQ(single.sections[0].endPage, 1);
}

TEST(BookStructureAssemblerTest, SectionsAreOrderedNestedAndBounded) {
    // No section claims `h6`, so it doesn't end the second chapter, which runs to page 40 and not
    // to 29.
    auto e = evidence({
        heading("h1", 5, 2, "第1章", "page_layout", true),
        heading("h2", 5, 3, "川の成り立ち"),
        heading("h3", 8, 4, "1.1 雨"),
        heading("h4", 20, 0, "第2章", "docling", true),
        heading("h5", 30, 6, "2.1 田"),
        heading("h6", 30, 0, "第3章", "page_layout", true),
    });
    // A number read from the page goes before a computed one: page 5 is labelled `i` and not 5 - 4
    // = 1, while page 19 has no entry and becomes 19 - 4 = 15.
    e.printedPageOffset = 4;
    e.printedPageNumbers = {{5, "i"}};
    BookStructureDraft draft{{
                                 withHeadings({"h2", "h1"}, 2),
                                 withHeadings({"h3"}, 3),
                                 fromContents("  目次の\n項目 ", 20, 3),
                                 withHeadings({"h4"}, 2, " 第２章　水と田んぼ "),
                                 withHeadings({"h5"}, 3),
                             },
                             {}};
    const auto document = BookStructureAssembler::assemble(draft, e, kIdentity);
    ASSERT_EQ(document.sections.size(), 5u);
    const auto& chapter = document.sections[0];
    EXPECT_EQ(chapter.id, "sec-1");
    EXPECT_EQ(chapter.title, "第1章 川の成り立ち");  // claimed headings by page and order
    EXPECT_EQ(chapter.level, 1);                      // levels 2 and 3 become 1 and 2
    EXPECT_EQ(chapter.startPage, 5);
    EXPECT_EQ(chapter.endPage, 19);  // the next chapter opens page 20
    EXPECT_EQ(chapter.startPageLabel, "i");
    EXPECT_EQ(chapter.endPageLabel, "15");
    EXPECT_EQ(chapter.confidence, 0.9);
    EXPECT_EQ(chapter.evidence, "5ページの見出し「第1章 川の成り立ち」");
    EXPECT_EQ(chapter.parentId, std::nullopt);

    const auto& first = document.sections[1];
    EXPECT_EQ(first.parentId, "sec-1");
    EXPECT_EQ(first.level, 2);
    // The next section of its level is the contents entry, which counts as opening page 20, so
    // this one ends on 20 - 1 = 19.
    EXPECT_EQ(first.endPage, 19);

    // On page 20 the contents entry comes before the heading (order -1).
    const auto& contents = document.sections[2];
    EXPECT_EQ(contents.title, "目次の 項目");
    EXPECT_EQ(contents.startPage, 20);
    // The same subtraction would give 19, a page before the start, so the end is held at 20.
    EXPECT_EQ(contents.endPage, 20);  // the next entry of its level is on its own page, at the top
    EXPECT_EQ(contents.parentId, "sec-1");
    EXPECT_EQ(contents.confidence, 0.6);
    EXPECT_EQ(contents.evidence, "目次の項目（20ページ）。本文の見出しは見つからなかった");

    const auto& second = document.sections[3];
    // The drafted title wins over the heading text. Its outer spaces go and the wide space becomes
    // a plain one, but the full-width digit stays; the evidence line still quotes the heading.
    EXPECT_EQ(second.title, "第２章 水と田んぼ");
    EXPECT_EQ(second.confidence, 0.7);
    EXPECT_EQ(second.evidence, "20ページの見出し「第2章」（Doclingの見出し）");
    EXPECT_EQ(second.endPage, 40);  // the last chapter ends with the book
    // Ids count the sections of all levels in final order, so the second chapter is `sec-4`.
    EXPECT_EQ(document.sections[4].parentId, "sec-4");
    EXPECT_EQ(document.sections[4].endPage, 40);

    // A next heading in the middle of page 20 ends the section on page 20.
    auto middle = evidence({heading("h1", 5, 0, "A", "page_layout", true), heading("h2", 20, 3, "B")});
    auto bounded = BookStructureAssembler::assemble({{withHeadings({"h1"}, 1), withHeadings({"h2"}, 1)}, {}}, middle,
                                                    kIdentity);
    EXPECT_EQ(bounded.sections[0].endPage, 20);

    // A contents entry the draft lists after a heading of its page stays
    // after it, in that heading's section, and doesn't open the page.
    auto shared = evidence({heading("h1", 5, 0, "第1章", "page_layout", true), heading("h2", 5, 4, "1.2 雨")});
    // If the contents entry went ahead of the headings on page 5, it would come before chapter 1
    // and lose its parent. Its position in the draft prevents that.
    auto placed = BookStructureAssembler::assemble(
        {{withHeadings({"h1"}, 1), fromContents("1.1 序", 5, 2), withHeadings({"h2"}, 2)}, {}}, shared, kIdentity);
    ASSERT_EQ(placed.sections.size(), 3u);
    EXPECT_EQ(placed.sections[0].title, "第1章");
    EXPECT_EQ(placed.sections[1].title, "1.1 序");
    EXPECT_EQ(placed.sections[1].parentId, "sec-1");
    EXPECT_EQ(placed.sections[2].title, "1.2 雨");
    EXPECT_EQ(placed.sections[1].endPage, 5);
}

} // namespace
} // namespace tomelet::analysis
