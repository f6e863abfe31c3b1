/*
 * Turns an error case and its payload into a sentence, in the interface language or in English.
 * The constructor stores the localized sentence in the base class and keeps the case, number and
 * text beside it. englishDescription later runs the same switch over those kept values, so both
 * languages share one choice of sentence. A payload that a sentence shows must therefore be kept
 * in the error, not just used while it is built.
 */
#include "model/tomelet_error.h"

#include "model/platform_texts.h"
#include "model/tomelet_error_english.h"
#include "platform/core/english_text.h"
#include "platform/core/localization.h"

namespace tomelet {

namespace {

// The description in the interface language, or in English with `english`.
std::string describe(TomeletError::Case c, std::int64_t n, const std::string& t, bool english = false) {
    using C = TomeletError::Case;
    // The Japanese sentence is itself the lookup key, so changing its wording here means changing
    // it in the translations too. The tomelet:: qualifier is needed because the lambda's own name
    // hides the function.
    const auto localized = [english](std::string_view key) {
        return english ? englishText(key) : tomelet::localized(key);
    };
    // Arguments follow the order of the placeholders: %lld takes the number and %@ the text, so
    // http with 404 and "gone" fills in 404 first, then "gone".
    const auto localizedFormat = [english](std::string_view key, std::initializer_list<LocalizedArgument> arguments) {
        return english ? englishFormat(key, arguments) : tomelet::localizedFormat(key, arguments);
    };
    switch (c) {
    case C::http: return localizedFormat("APIエラー (%lld): %@", {n, t});
    case C::renderFailed: return localizedFormat("%lldページ目を画像化できませんでした。", {n});
    case C::localDoclingFailed: return localizedFormat(platformTexts::localDoclingFailed, {t});
    case C::pageLayoutIncomplete:
        return localizedFormat("Codexで本文を組み立てられなかったページが%lldページあります。これらのページは機械的に補いました。", {n});
    case C::invalidResponse: return localized("サーバーから不正な応答が返りました。");
    case C::invalidPDF:
        // For this case the number holds the refusal. invalidPDF() without a refusal leaves it 0,
        // which is unreadable; that and an unknown number leave the inner switch and get the
        // general sentence below.
        switch (static_cast<TomeletError::PDFRefusal>(n)) {
        case TomeletError::PDFRefusal::passwordRequired:
            return localized("PDFがパスワードで保護されているため開けませんでした。");
        case TomeletError::PDFRefusal::noPages: return localized("PDFにページがありません。");
        case TomeletError::PDFRefusal::unreadable: break;
        }
        return localized("PDFを開けませんでした。");
    case C::searchablePDFGenerationFailed: return localized("選択可能なネイティブPDFを生成できませんでした。");
    case C::invalidDoclingDocument: return localized("DoclingDocumentキャッシュを検証できませんでした。");
    case C::localDoclingRuntimeUnavailable: return localized(platformTexts::localDoclingRuntimeUnavailable);
    case C::invalidBookStructure: return localized("OpenAIが生成した書籍構造を検証できませんでした。");
    case C::invalidBookMetadata: return localized("書誌情報を確認できませんでした。もう一度処理してください。");
    case C::invalidFigureDescriptions: return localized("OpenAIが生成した図表説明を検証できませんでした。");
    case C::invalidBookExport: return localized("書き出しデータを確認できませんでした。もう一度生成してください。");
    case C::previousStructureReused: return localized("章・節構造を整理できなかったため、前回の章・節構造を使いました。");
    case C::documentConflict:
        return localized("ほかの端末か処理で本の内容が先に更新されたため、保存できませんでした。最新の内容を読み込み直したので、もう一度操作してください。");
    }
    return {};
}

} // namespace

// describe runs before text is moved into text_, since the base class is initialized first. The
// code is the enum value, so http is 0 and invalidPDF is 5.
TomeletError::TomeletError(Case c, std::int64_t number, std::string text)
    : Error("TomeletError", kDomain, static_cast<std::int64_t>(c), describe(c, number, text)),
      case_(c),
      number_(number),
      text_(std::move(text)) {}

TomeletError TomeletError::http(std::int64_t status, std::string body) { return TomeletError(Case::http, status, std::move(body)); }
TomeletError TomeletError::renderFailed(std::int64_t page) { return TomeletError(Case::renderFailed, page); }
TomeletError TomeletError::localDoclingFailed(std::string message) {
    // The 0 only fills the number's place; this case's sentence uses the text alone.
    return TomeletError(Case::localDoclingFailed, 0, std::move(message));
}
TomeletError TomeletError::pageLayoutIncomplete(std::int64_t failed) { return TomeletError(Case::pageLayoutIncomplete, failed); }

// Describes the error afresh from its payload instead of translating the stored description, which
// is already in the interface language.
std::string englishDescription(const TomeletError& error) {
    return describe(error.errorCase(), error.number(), error.text(), true);
}

std::shared_ptr<const Error> TomeletError::clone() const { return std::make_shared<TomeletError>(*this); }
void TomeletError::rethrow() const { throw *this; }

} // namespace tomelet
