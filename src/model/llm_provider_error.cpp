/*
 * Builds the errors of the language-model providers and the key ring, and turns each into two
 * texts. The named factories choose a case and pass its values to the one private constructor,
 * which has describe compose the localized text for the Error base and then stores the values.
 * caseDescription later renders the same values for logs, using caseName for the case's name. A
 * new case needs an entry in describe and caseName, and in caseDescription if it carries values.
 */
#include "model/llm_provider_error.h"

#include "model/error_case_text.h"
#include "model/platform_texts.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

namespace tomelet {

namespace {

// A free function over plain values because it runs while the Error base is being constructed,
// before any member of LLMProviderError exists. For ollamaModelNotFound, name is the model;
// elsewhere it is the provider.
std::string describe(LLMProviderError::Case c, const std::string& name, std::int64_t status,
                     const std::string& message) {
    using C = LLMProviderError::Case;
    switch (c) {
    case C::ollamaModelNotFound:
        return localizedFormat("Ollamaにモデル「%@」が見つかりません。ollama pullで取得するか、別のモデルを選んでください。", {name});
    case C::httpFailure:
        // Without a message the shorter format is used, so the text does not end in a dangling
        // colon.
        if (message.empty()) return localizedFormat("%@がエラーを返しました（status %lld）", {name, status});
        // Only the description is cut, to 200 graphemes; message() and caseDescription keep the
        // full text.
        return localizedFormat("%@がエラーを返しました（status %lld）：%@",
                               {name, status, text::graphemePrefix(message, LLMProviderError::kMessageCharacters)});
    case C::malformedResponse: return localizedFormat("%@から不正な応答が返りました。もう一度お試しください。", {name});
    case C::keychainFailure: return localizedFormat(platformTexts::keychainFailure, {status});
    case C::imageInputUnsupported:
        return localized("このプロバイダ/モデルは画像に対応していません。設定で画像対応モデルを選ぶか、プロバイダを変更してください。");
    case C::ollamaModelNotSelected: return localized("Ollamaのモデルが未選択です。Tomeletの設定で使用するモデルを選んでください。");
    case C::claudeAPIKeyMissing: return localized("Claude APIキーが未設定です。Tomeletの設定でAPIキーを保存してください。");
    case C::claudeRefused: return localized("Claudeがこの書籍の解析を断りました。別のプロバイダで解析し直してください。");
    case C::claudeOutputTruncated: return localized("Claudeの出力が上限で途中まででした。もう一度お試しください。");
    case C::nonJSONResponse:
        return localizedFormat("%@がAIの応答ではないデータを返しました（status %lld、%@）。接続先のアドレスを確認してください。",
                               {name, status, message});
    }
    // Reached only by a value outside the enum. Leaving out a default lets compilers warn when a
    // new case is not handled above.
    return {};
}

} // namespace

const char* caseName(LLMProviderError::Case c) noexcept {
    using C = LLMProviderError::Case;
    switch (c) {
    case C::ollamaModelNotFound: return "ollamaModelNotFound";
    case C::httpFailure: return "httpFailure";
    case C::malformedResponse: return "malformedResponse";
    case C::keychainFailure: return "keychainFailure";
    case C::imageInputUnsupported: return "imageInputUnsupported";
    case C::ollamaModelNotSelected: return "ollamaModelNotSelected";
    case C::claudeAPIKeyMissing: return "claudeAPIKeyMissing";
    case C::claudeRefused: return "claudeRefused";
    case C::claudeOutputTruncated: return "claudeOutputTruncated";
    case C::nonJSONResponse: return "nonJSONResponse";
    }
    return "";
}

// The base is initialized first, so describe reads name and message before the members move them
// away. The case's position becomes the error code: httpFailure is 1 and nonJSONResponse is 9, so
// a case inserted in the middle would renumber those after it.
LLMProviderError::LLMProviderError(Case c, std::string name, std::int64_t status, std::string message)
    : Error("LLMProviderError", kDomain, static_cast<std::int64_t>(c), describe(c, name, status, message)),
      case_(c),
      name_(std::move(name)),
      status_(status),
      message_(std::move(message)) {}

LLMProviderError LLMProviderError::ollamaModelNotFound(std::string model) {
    return LLMProviderError(Case::ollamaModelNotFound, std::move(model));
}
LLMProviderError LLMProviderError::httpFailure(std::string provider, std::int64_t status, std::string message) {
    return LLMProviderError(Case::httpFailure, std::move(provider), status, std::move(message));
}
LLMProviderError LLMProviderError::malformedResponse(std::string provider) {
    return LLMProviderError(Case::malformedResponse, std::move(provider));
}
LLMProviderError LLMProviderError::nonJSONResponse(std::string provider, std::int64_t status, std::string answered) {
    return LLMProviderError(Case::nonJSONResponse, std::move(provider), status, std::move(answered));
}
LLMProviderError LLMProviderError::keychainFailure(std::int32_t status) {
    // The key-ring status shares the field that holds HTTP statuses, widened from 32 to 64 bits;
    // name stays empty.
    return LLMProviderError(Case::keychainFailure, {}, status);
}

std::string LLMProviderError::caseDescription() const {
    using C = Case;
    switch (case_) {
    case C::ollamaModelNotFound: return caseText(caseName(case_), {quotedText(name_)});
    case C::httpFailure:
    case C::nonJSONResponse:
        return caseText(caseName(case_), {"provider: " + quotedText(name_), "status: " + std::to_string(status_),
                                          "message: " + quotedText(message_)});
    case C::malformedResponse: return caseText(caseName(case_), {quotedText(name_)});
    case C::keychainFailure: return caseText(caseName(case_), {std::to_string(status_)});
    // The remaining cases carry no values, so the bare name is the whole text, as in
    // "claudeRefused".
    default: return caseName(case_);
    }
}

std::shared_ptr<const Error> LLMProviderError::clone() const { return std::make_shared<LLMProviderError>(*this); }
// Throws with the concrete type, so handlers for LLMProviderError match even when the caller holds
// only an Error.
void LLMProviderError::rethrow() const { throw *this; }

} // namespace tomelet
