/*
 * Fixes what callers and users see of TomeletError: its message, domain and numeric code, and that
 * it keeps its type and payload when held through the base class. The messages are expected in
 * Japanese unless a test switches the interface language, so the test that selects English sets
 * Japanese again before it ends.
 */
#include "model/tomelet_error.h"

#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(TomeletErrorTest, DescriptionsAreExact) {
    struct Row {
        TomeletError error;
        std::string expected;
    };
    // Payloads must appear unchanged: an empty text leaves the message ending in a space, a line
    // break is kept, and "%@ 100%" comes out literally, so a payload must not be treated as a
    // format string.
    const Row rows[] = {
        {TomeletError::http(500, ""), "APIエラー (500): "},
        {TomeletError::http(404, "not found"), "APIエラー (404): not found"},
        {TomeletError::http(400, "a\nb"), "APIエラー (400): a\nb"},
        {TomeletError::http(-1, "x"), "APIエラー (-1): x"},
        {TomeletError::renderFailed(12), "12ページ目を画像化できませんでした。"},
        {TomeletError::localDoclingFailed(""), "このコンピュータ上のDocling処理に失敗しました: "},
        {TomeletError::localDoclingFailed("boom %@ 100%"), "このコンピュータ上のDocling処理に失敗しました: boom %@ 100%"},
        {TomeletError::pageLayoutIncomplete(0),
         "Codexで本文を組み立てられなかったページが0ページあります。これらのページは機械的に補いました。"},
        {TomeletError::invalidResponse(), "サーバーから不正な応答が返りました。"},
        {TomeletError::invalidPDF(), "PDFを開けませんでした。"},
        {TomeletError::searchablePDFGenerationFailed(), "選択可能なネイティブPDFを生成できませんでした。"},
        {TomeletError::invalidDoclingDocument(), "DoclingDocumentキャッシュを検証できませんでした。"},
        {TomeletError::localDoclingRuntimeUnavailable(),
         "このコンピュータ上のDoclingランタイムを起動できませんでした。配布版はTomeletを再インストールし、開発版はuvの設定を確認してください。"},
        {TomeletError::invalidBookStructure(), "OpenAIが生成した書籍構造を検証できませんでした。"},
        {TomeletError::invalidBookMetadata(), "書誌情報を確認できませんでした。もう一度処理してください。"},
        {TomeletError::invalidFigureDescriptions(), "OpenAIが生成した図表説明を検証できませんでした。"},
        {TomeletError::invalidBookExport(), "書き出しデータを確認できませんでした。もう一度生成してください。"},
        {TomeletError::previousStructureReused(), "章・節構造を整理できなかったため、前回の章・節構造を使いました。"},
        {TomeletError::documentConflict(),
         "ほかの端末か処理で本の内容が先に更新されたため、保存できませんでした。最新の内容を読み込み直したので、もう一度操作してください。"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.errorDescription(), row.expected);
        // what() has to carry the same text as errorDescription(), so code that catches
        // std::exception reports the same message.
        EXPECT_STREQ(row.error.what(), row.expected.c_str());
        EXPECT_EQ(row.error.domain(), "Tomelet.TomeletError");
    }
}

TEST(TomeletErrorTest, CodesFollowCaseOrder) {
    // The position in this array is the expected code, from 0 for http to 14 for documentConflict.
    // The payload plays no part: http(409) still has code 0. A case inserted in the middle would
    // shift the codes of those after it.
    const TomeletError inOrder[] = {
        TomeletError::http(409, "x"), TomeletError::renderFailed(1), TomeletError::localDoclingFailed("x"),
        TomeletError::pageLayoutIncomplete(1), TomeletError::invalidResponse(), TomeletError::invalidPDF(),
        TomeletError::searchablePDFGenerationFailed(), TomeletError::invalidDoclingDocument(),
        TomeletError::localDoclingRuntimeUnavailable(), TomeletError::invalidBookStructure(),
        TomeletError::invalidBookMetadata(), TomeletError::invalidFigureDescriptions(),
        TomeletError::invalidBookExport(), TomeletError::previousStructureReused(), TomeletError::documentConflict(),
    };
    for (std::size_t i = 0; i < std::size(inOrder); ++i) EXPECT_EQ(inOrder[i].code(), static_cast<std::int64_t>(i));
}

TEST(TomeletErrorTest, KeepsItsKindWhenRethrownThroughTheBase) {
    // Held as the base type, so only the object itself still knows that it is a TomeletError.
    std::shared_ptr<const Error> kept;
    try {
        throw TomeletError::http(503, "down");
    } catch (...) {
        // Takes no argument and works from the exception being handled, so it is called inside the
        // handler.
        kept = currentError();
    }
    try {
        kept->rethrow();
        // Reached only if rethrow() returns without throwing.
        FAIL();
    } catch (const TomeletError& e) {
        // Had the rethrow thrown a copy of the base part, this handler would not have matched and
        // the payload would be lost.
        EXPECT_EQ(e.errorCase(), TomeletError::Case::http);
        EXPECT_EQ(e.number(), 503);
        EXPECT_EQ(e.text(), "down");
    }
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

TEST(TomeletErrorTest, EnglishTableTranslatesWithThePayload) {
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    // Built and read between the two language switches, then compared once Japanese is set again.
    auto text = TomeletError::http(404, "gone").errorDescription();
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(text, "API error (404): gone");
}

} // namespace
} // namespace tomelet
