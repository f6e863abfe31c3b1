/*
 * Feeds hand-written JSON answers to validate() against one fixed page and compares the complete
 * list of reasons, or the tidied layout when the answer passes. Each answer is joined from block
 * strings and decoded through the JSON codec, so the tests take in the decoding as well as the
 * rules. validate() either returns a layout or throws an error carrying its reasons, and
 * reasonsOf() folds both outcomes into one list in which empty means accepted. Most expected texts
 * are Japanese, so the interface language has to be Japanese while they are compared; the test
 * that switches to English switches back before it ends.
 */
#include "pagelayout/docling_page_layout_validation.h"

#include "model/json_codec.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

namespace tomelet::pagelayout {
namespace {

// Page 5: a body line L0, a split line L1 (L1.0, L1.1), a margin line L3 that
// may be left out; a table with 3 rows, a table without a row count, a
// picture and a text element.
DoclingPageLayoutInput pageInput() {
    DoclingPageLayoutInput input;
    input.page = 5;
    // The flag near the end of each entry decides whether a line must be used: leaving out L0 or
    // L1 gives a reason, leaving out L3 does not. The segment numbers are half-open offsets into
    // the line's text: in "A B", A is 0 to 1 and B is 2 to 3, so the space at 1 belongs to
    // neither.
    input.lines = {
        {"L0", "本文", {}, "body", "horizontal", true, std::nullopt},
        {"L1", "A B", {}, "body", "horizontal", true,
         std::vector<DoclingPageLayoutLineSegment>{{"L1.0", "A", {}, 0, 1}, {"L1.1", "B", {}, 2, 3}}},
        {"L3", "注", {}, "margin", "horizontal", false, std::nullopt},
    };
    // The first number is the row count, which limits drop_rows to 0 to 2. The next table has no
    // count, so only negative rows can be refused there.
    DoclingPageLayoutElement table{"#/tables/0", "table", "body", std::nullopt, {}, 3, 2, 6, {}};
    DoclingPageLayoutElement uncounted{"#/tables/1", "table", "body", std::nullopt, {}, {}, {}, {}, {}};
    DoclingPageLayoutElement picture{"#/pictures/0", "picture", "body", std::nullopt, {}, {}, {}, {}, {}};
    DoclingPageLayoutElement text{"#/texts/0", "text", "body", std::nullopt, "本文", {}, {}, {}, {}};
    // The order matters twice: reasons about unused elements follow it, and a later test takes the
    // text element by its index 3. Tables and pictures must be referenced or discarded, while an
    // unmentioned text element gives no reason.
    input.doclingElements = {table, uncounted, picture, text};
    return input;
}

// The defaults suit the common blocks below: page 5 matches pageInput(), and #/tables/1 is the one
// table or picture that kTable and kPicture leave unreferenced. A case that uses other references
// has to pass its own discard list, or it collects extra reasons.
DoclingPageLayout answer(const std::string& blocks, const std::string& discarded = R"(["#/tables/1"])",
                         int page = 5) {
    // The joined string is a temporary that lives until the return expression ends, so the view
    // stays valid while decode reads it.
    return json::decode<DoclingPageLayout>(std::string_view(R"({"page":)" + std::to_string(page) + R"(,"blocks":)" + blocks +
                                                            R"(,"discard_docling_refs":)" + discarded + "}"));
}

DoclingPageLayoutBlock block(const char* json) { return json::decode<DoclingPageLayoutBlock>(std::string_view(json)); }

// Catches the validation error alone, so any other exception still fails the test instead of
// passing for a list of reasons. The returned layout is dropped here; the tests that need it call
// validate() themselves.
std::vector<std::string> reasonsOf(const DoclingPageLayout& layout, const DoclingPageLayoutInput& input = pageInput()) {
    try {
        validate(layout, input);
    } catch (const DoclingPageLayoutValidationError& e) {
        return e.reasons();
    }
    return {};
}

// Text, table and picture blocks that use every required line once.
const std::string kText = R"({"id":"b1","label":"text","lines":["L0"]})";
const std::string kTable = R"({"id":"b2","label":"table","docling_ref":"#/tables/0","lines":["L1"]})";
// A picture may stand without lines because its docling_ref is enough; with neither, it gets a
// reason.
const std::string kPicture = R"({"id":"b3","label":"picture","docling_ref":"#/pictures/0"})";
// Holds the picture as well as both tables, for cases whose table is built from cells and which
// therefore reference no element.
const std::string kAllTables = R"(["#/tables/0","#/tables/1","#/pictures/0"])";

// The opening bracket is already in the string, so a size above 1 means that a block has been
// written and a comma is due. Two blocks give "[x,y]", and an empty list gives "[]".
std::string blocks(std::initializer_list<std::string> list) {
    std::string out = "[";
    for (const auto& block : list) out += (out.size() > 1 ? "," : "") + block;
    return out + "]";
}

// Whole lists are compared, so a reason that is missing, repeated or out of order fails a case.
// With page 4 and no blocks the order shows plainly: the page, the empty block list, the unused
// elements, then the unused lines. A rule added to validate() needs its reasons placed in these
// lists where it runs.
TEST(PageLayoutValidationTest, ReasonsInRuleOrder) {
    // An empty reasons list stands for an answer that must pass. Layouts are decoded while the
    // table is being built, so malformed JSON in one case stops the test before any case is
    // compared.
    struct Case {
        const char* name;
        DoclingPageLayout layout;
        std::vector<std::string> reasons;
    };
    // In the cell bounds case, row 499, column 199 and spans of 100 by 50 pass, while row 500,
    // column 200 and spans of 0, 101 or 51 fail. Position and span are judged separately, since
    // that last cell reaches past row 499. Overlaps give one reason for each position already
    // taken: the 2 x 2 cell at (0,0) meets cells at (0,0) and (0,1), hence the same text twice.
    // Likewise, drop rows [-1,-1] give one reason for the repetition and one for each entry.
    const std::vector<Case> cases = {
        {"a valid answer; the margin line may be left out", answer(blocks({kText, kTable, kPicture})), {}},
        {"wrong page and no blocks",
         answer("[]", "[]", 4),
         {"pageは5にしてください（4が返りました）", "blocksが空です",
          "#/tables/0 をブロックのdocling_refで指すか、discard_docling_refsに入れてください",
          "#/tables/1 をブロックのdocling_refで指すか、discard_docling_refsに入れてください",
          "#/pictures/0 をブロックのdocling_refで指すか、discard_docling_refsに入れてください",
          "L0 がどのブロックにも入っていません", "L1 がどのブロックにも入っていません"}},
        {"a body line left out", answer(blocks({kTable, kPicture})), {"L0 がどのブロックにも入っていません"}},
        {"cell bounds",
         answer(blocks({kText,
                        R"({"id":"b2","label":"table","cells":[
                            {"row":500,"col":0,"row_span":1,"col_span":1,"lines":[],"column_header":false,"row_header":false},
                            {"row":0,"col":200,"row_span":1,"col_span":1,"lines":[],"column_header":false,"row_header":false},
                            {"row":1,"col":1,"row_span":0,"col_span":1,"lines":[],"column_header":false,"row_header":false},
                            {"row":2,"col":2,"row_span":101,"col_span":1,"lines":[],"column_header":false,"row_header":false},
                            {"row":3,"col":3,"row_span":1,"col_span":51,"lines":[],"column_header":false,"row_header":false},
                            {"row":-1,"col":0,"row_span":1,"col_span":1,"lines":[],"column_header":false,"row_header":false},
                            {"row":499,"col":199,"row_span":100,"col_span":50,"lines":["L1"],"column_header":false,"row_header":false}]})"}),
                kAllTables),
         {"表 b2 のセル(500,0)の位置か結合数が正しくありません", "表 b2 のセル(0,200)の位置か結合数が正しくありません",
          "表 b2 のセル(1,1)の位置か結合数が正しくありません", "表 b2 のセル(2,2)の位置か結合数が正しくありません",
          "表 b2 のセル(3,3)の位置か結合数が正しくありません", "表 b2 のセル(-1,0)の位置か結合数が正しくありません"}},
        {"a 2 x 2 cell over two covered positions; cell lines repeated or unknown",
         answer(blocks({kText,
                        R"({"id":"b2","label":"table","lines":["L1.0","L1.1"],"cells":[
                            {"row":0,"col":0,"row_span":1,"col_span":1,"lines":["L1.0"],"column_header":true,"row_header":false},
                            {"row":0,"col":1,"row_span":1,"col_span":1,"lines":["L1.1","L1.0"],"column_header":true,"row_header":false},
                            {"row":0,"col":0,"row_span":2,"col_span":2,"lines":["L9"],"column_header":false,"row_header":false}]})"}),
                kAllTables),
         {"表 b2 の L1.0 が複数のセルにあります", "表 b2 のセル(0,0)の行ID L9 はこのページにありません",
          "表 b2 のセル(0,0)がほかのセルと重なっています", "表 b2 のセル(0,0)がほかのセルと重なっています"}},
        {"drop rows beyond the table's 3 rows",
         answer(blocks({kText, R"({"id":"b2","label":"table","docling_ref":"#/tables/0","lines":["L1"],"drop_rows":[5]})",
                        kPicture, R"({"id":"c1","label":"caption","caption_of":"b2","lines":["L3"]})"})),
         {"表 b2 のdrop_rowsの 5 は表の行（0〜2）にありません"}},
        {"a negative drop row on a table without a row count",
         answer(blocks({kText, R"({"id":"b2","label":"table","docling_ref":"#/tables/1","lines":["L1"],"drop_rows":[-1,-1]})",
                        kPicture, R"({"id":"c1","label":"caption","caption_of":"b2","lines":["L3"]})"}),
                R"(["#/tables/0"])"),
         {"表 b2 のdrop_rowsに同じ行が重複しています", "表 b2 のdrop_rowsの -1 は表の行（0以上）にありません",
          "表 b2 のdrop_rowsの -1 は表の行（0以上）にありません"}},
        {"every row dropped",
         answer(blocks({kText, R"({"id":"b2","label":"table","docling_ref":"#/tables/0","lines":["L1"],"drop_rows":[0,1,2]})",
                        kPicture, R"({"id":"c1","label":"caption","caption_of":"b2","lines":["L3"]})"})),
         {"表 b2 のすべての行をdrop_rowsで外しています"}},
        {"dropped rows without a caption",
         answer(blocks({kText, R"({"id":"b2","label":"table","docling_ref":"#/tables/0","lines":["L1"],"drop_rows":[0]})",
                        kPicture})),
         {"drop_rowsを使う表 b2 には、caption_ofで b2 を指すキャプションのブロックが必要です"}},
        {"a line used whole and through a segment",
         answer(blocks({kText, kTable, kPicture, R"({"id":"b4","label":"footnote","lines":["L1.0"]})"})),
         {"L1 を行全体と分割（L1.0）の両方で使っています。どちらか一方にしてください"}},
        {"only some segments of a line, one of them twice",
         answer(blocks({kText, R"({"id":"b2","label":"table","docling_ref":"#/tables/0","lines":["L1.1"]})", kPicture,
                        R"({"id":"b4","label":"text","lines":["L1.1","L1.1"]})"})),
         {"b4 のlinesに同じ行が重複しています", "L1.1 が b2、b4 に重複しています",
          "L1 の分割 L1.0 がどのブロックにも入っていません。分割を使う行は、すべての分割を使ってください"}},
        {"ids, labels, unknown lines and fields a label does not admit",
         answer(blocks({R"({"id":" b1 ","label":"text","lines":["L0","L7"],"docling_ref":"#/texts/0"})",
                        R"({"id":"b1","label":"paragraph","lines":["L1"],"drop_rows":[1]})",
                        R"({"id":"  ","label":"picture","cells":[{"row":0,"col":0,"row_span":1,"col_span":1,"lines":[],"column_header":false,"row_header":false}]})",
                        R"({"id":"b3","label":"picture","docling_ref":"#/pictures/0","lines":[]})",
                        R"({"id":"b5","label":"title","cells":[{"row":0,"col":0,"row_span":1,"col_span":1,"lines":[],"column_header":false,"row_header":false}]})"}),
                R"(["#/tables/0","#/tables/1"])"),
         {"b1 の行ID L7 はこのページにありません",
          "b1（text）にdocling_refは使えません。表・図以外の要素はApple OCRの行から作ります",
          "ブロックID b1 が重複しています", "b1 のlabel paragraph は使えません", "b1（paragraph）にdrop_rowsは使えません",
          "idが空のブロックがあります", "図  にはdocling_refかlinesが必要です", "図  にcellsは使えません",
          "b5（title）に行がありません", "b5（title）にcellsは使えません"}},
        {"table and picture references",
         answer(blocks({kText,
                        R"({"id":"b2","label":"table","docling_ref":"#/pictures/0","lines":["L1"]})",
                        R"({"id":"b3","label":"table","docling_ref":"#/tables/7"})",
                        R"({"id":"b4","label":"table","docling_ref":"#/tables/0","cells":[{"row":0,"col":0,"row_span":1,"col_span":1,"lines":[],"column_header":false,"row_header":false}]})",
                        R"({"id":"b5","label":"table","docling_ref":"#/tables/0"})",
                        R"({"id":"b6","label":"table"})",
                        R"({"id":"b7","label":"table","cells":[{"row":0,"col":0,"row_span":1,"col_span":1,"lines":[],"column_header":false,"row_header":false}],"drop_rows":[0]})"}),
                R"(["#/tables/0","#/texts/0","#/texts/0","#/texts/9"])"),
         {"b2（table）のdocling_refは #/tables/N を指してください", "b3 のdocling_ref #/tables/7 はこのページにありません",
          "表 b4 は docling_ref か cells のどちらか一方だけを使ってください",
          "cellsで組み立てる表 b4 に行がありません", "#/tables/0 を b4 と b5 の両方で使っています",
          "表 b6 は docling_ref か cells のどちらか一方だけを使ってください",
          "cellsで組み立てる表 b7 に行がありません", "表 b7 のdrop_rowsは、docling_refで指す表にだけ使えます",
          "#/tables/0 を b4 で使いながら捨てています", "discard_docling_refsに #/texts/0 が重複しています",
          "discard_docling_refsの #/texts/9 はこのページの要素ではありません",
          "#/tables/1 をブロックのdocling_refで指すか、discard_docling_refsに入れてください",
          "#/pictures/0 をブロックのdocling_refで指すか、discard_docling_refsに入れてください"}},
        {"captions must point at a table or picture block",
         answer(blocks({kText, kTable, kPicture, R"({"id":" c1","label":"caption","caption_of":"b9","lines":["L3"]})",
                        R"({"id":"c2","label":"caption","caption_of":"b1","lines":[]})",
                        R"({"id":"c3","label":"caption","caption_of":"b3","lines":[]})"})),
         {"c2（caption）に行がありません", "c3（caption）に行がありません",
          "キャプション  c1 のcaption_of b9 というブロックはありません",
          "キャプション c2 のcaption_ofは表か図のブロックを指してください"}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing cases, each
    // by its name.
    for (const auto& c : cases) EXPECT_EQ(reasonsOf(c.layout), c.reasons) << c.name;
}

// Covers fields that are dropped silently, in contrast to a docling_ref on a text block or cells
// on a picture, which are refused with a reason.
TEST(PageLayoutValidationTest, APassingAnswerKeepsOnlyWhatEachLabelAdmits) {
    // The first block has its id trimmed and loses level 150, its continuation and its caption_of.
    // The table's drop_rows [2,0] come back sorted as [0,2], and its level and empty cells
    // disappear. The caption is needed because b2 drops rows, and row 1 remains, so not every row
    // is dropped.
    auto layout = answer(blocks({
        R"({"id":" h1 ","label":"section_header","lines":["L0"],"level":150,"continues_from_previous_page":true,"caption_of":"b2"})",
        R"({"id":"b2","label":"table","docling_ref":"#/tables/0","lines":["L1"],"drop_rows":[2,0],"level":2,"cells":[]})",
        R"({"id":"b3","label":"picture","docling_ref":"#/pictures/0","lines":[],"continues_from_previous_page":false})",
        R"({"id":"c1","label":"caption","caption_of":"b2","lines":["L3"],"continues_from_previous_page":true})"}));
    auto clean = validate(layout, pageInput());
    EXPECT_EQ(clean.page, 5);
    EXPECT_EQ(clean.discardDoclingRefs, std::vector<std::string>{"#/tables/1"});
    // Stops the test on a wrong count, because the checks below index four blocks.
    ASSERT_EQ(clean.blocks.size(), 4u);
    // Compares whole blocks, so a leftover field fails the check just as a missing one does.
    EXPECT_EQ(clean.blocks[0], block(R"({"id":"h1","label":"section_header","lines":["L0"]})"));
    EXPECT_EQ(clean.blocks[1], block(R"({"id":"b2","label":"table","lines":["L1"],"docling_ref":"#/tables/0","drop_rows":[0,2]})"));
    EXPECT_EQ(clean.blocks[2], block(R"({"id":"b3","label":"picture","docling_ref":"#/pictures/0"})"));
    EXPECT_EQ(clean.blocks[3], block(R"({"id":"c1","label":"caption","lines":["L3"],"caption_of":"b2"})"));

    // Within bounds the level stays; a text block keeps its continuation.
    EXPECT_EQ(normalized(block(R"({"id":"h","label":"section_header","level":100})")).level, 100);
    // normalized() is called directly because these blocks have no lines, which validate() would
    // refuse.
    EXPECT_EQ(normalized(block(R"({"id":"p","label":"list_item","continues_from_previous_page":false})")).continuesFromPreviousPage,
              false);
    // A page whose only element is a text item may discard it.
    auto input = pageInput();
    // The element is copied into the braced list before the assignment replaces the vector, so
    // reading from the same vector is fine.
    input.doclingElements = {input.doclingElements[3]};
    // With the tables and the picture gone, nothing else has to be referenced or discarded, and L3
    // may stay out.
    EXPECT_NO_THROW(validate(answer(blocks({kText, R"({"id":"b2","label":"text","lines":["L1"]})"}), R"(["#/texts/0"])"),
                             input));
}

TEST(PageLayoutValidationTest, ReasonsFollowTheInterfaceLanguage) {
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    // The reasons are gathered as finished strings while English is set. Row 7 lies outside the 0
    // to 2 of a table with 3 rows, and the caption prevents a second reason.
    auto reasons = reasonsOf(answer(blocks({kText, R"({"id":"b2","label":"table","docling_ref":"#/tables/0","lines":["L1"],"drop_rows":[7]})",
                                            kPicture, R"({"id":"c1","label":"caption","caption_of":"b2","lines":["L3"]})"})));
    // The language is shared by the whole test program, so it is put back before the check; the
    // other tests here expect Japanese reasons.
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(reasons, std::vector<std::string>{"Row 7 in drop_rows of table b2 is not a row of the table (0 to 2)"});
}

TEST(PageLayoutValidationTest, SegmentMapListsEverySegmentOfEachSplitLineUsed) {
    auto input = pageInput();
    // kTable uses L1 whole, so no segment is in play and the result is empty.
    EXPECT_FALSE(segmentMap(answer(blocks({kText, kTable})).blocks, input));
    auto cellTable = block(
        R"({"id":"t","label":"table","cells":[{"row":0,"col":0,"row_span":1,"col_span":1,"lines":["L1.1"],"column_header":false,"row_header":false}]})");
    // The cell names L1.1 alone, yet the map must also hold L1.0, each with its parent line and
    // offsets. This also shows that lines inside cells count. validate() would refuse such a
    // half-used line, so segmentMap() is called without it.
    auto map = segmentMap({cellTable}, input);
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (std::map<std::string, DoclingPageLayoutSegment>{{"L1.0", {"L1", 0, 1}}, {"L1.1", {"L1", 2, 3}}}));
}

} // namespace
} // namespace tomelet::pagelayout
