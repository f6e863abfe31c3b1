/*
 * Pins the user-facing texts, numeric codes and domains of the provider, app-server and sign-in
 * errors, and which app-server failures count as transient. Most checks build an error through its
 * factory function and compare the Japanese description exactly, so rewording a message means
 * changing it here too. Language is process-wide state: the last test switches to English and must
 * switch back, because the others expect Japanese.
 */
#include "model/authentication_error.h"
#include "model/codex_app_server_error.h"
#include "model/llm_provider_error.h"
#include "model/platform_texts.h"
#include "model/transient_error_text.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tomelet {
namespace {

TEST(LLMProviderError, DescriptionsCodesAndDomain) {
    // Longer than the 200 characters that a description keeps of the detail, so the matching row
    // below sees the cut.
    std::string longMessage(500, 'm');
    // An empty detail, as in the 503 row, drops the full-width colon along with the text after it.
    const std::vector<std::pair<LLMProviderError, std::string>> cases{
        {LLMProviderError::ollamaModelNotFound("llava:13b"),
         "Ollamaにモデル「llava:13b」が見つかりません。ollama pullで取得するか、別のモデルを選んでください。"},
        {LLMProviderError::httpFailure("Claude", 503, ""), "Claudeがエラーを返しました（status 503）"},
        {LLMProviderError::httpFailure("Ollama", 500, longMessage),
         "Ollamaがエラーを返しました（status 500）：" + std::string(200, 'm')},
        {LLMProviderError::malformedResponse("Claude"), "Claudeから不正な応答が返りました。もう一度お試しください。"},
        {LLMProviderError::keychainFailure(-25299), "APIキーを安全に保存・取得できませんでした（キーリング status -25299）。"},
        {LLMProviderError::imageInputUnsupported(),
         "このプロバイダ/モデルは画像に対応していません。設定で画像対応モデルを選ぶか、プロバイダを変更してください。"},
        {LLMProviderError::ollamaModelNotSelected(), "Ollamaのモデルが未選択です。Tomeletの設定で使用するモデルを選んでください。"},
        {LLMProviderError::claudeAPIKeyMissing(), "Claude APIキーが未設定です。Tomeletの設定でAPIキーを保存してください。"},
        {LLMProviderError::claudeRefused(), "Claudeがこの書籍の解析を断りました。別のプロバイダで解析し直してください。"},
        {LLMProviderError::claudeOutputTruncated(), "Claudeの出力が上限で途中まででした。もう一度お試しください。"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [error, text] = cases[i];
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(error.domain(), "Tomelet.LLMProviderError");
        // Ties the code to the enum value for each row, while the literal 8 after the loop fixes
        // an actual number, so reordering the enum would be noticed.
        EXPECT_EQ(error.code(), static_cast<std::int64_t>(error.errorCase()));
    }
    EXPECT_EQ(LLMProviderError::claudeOutputTruncated().code(), 8);
    // The cut counts characters, not bytes.
    auto japanese = LLMProviderError::httpFailure("Claude", 429, std::string(3 * 250, 'x').replace(0, 3, "語"));
    // Three x bytes were swapped for the three-byte 語, giving 750 bytes but 748 characters. The
    // search wants the whole character directly after the colon.
    EXPECT_NE(japanese.errorDescription().find("：語"), std::string::npos);
}

TEST(CodexAppServerError, DescriptionsAndTransience) {
    EXPECT_EQ(CodexAppServerError::processExited(1).errorDescription(), "Codex app-serverが終了しました（status 1）。");
    EXPECT_EQ(CodexAppServerError::processExited(-1).errorDescription(), "Codex app-serverが終了しました（status -1）。");
    // An rpc error shows the server's message unchanged, with no prefix.
    EXPECT_EQ(CodexAppServerError::rpc("boom").errorDescription(), "boom");
    EXPECT_EQ(CodexAppServerError::requestTimedOut("model/list").errorDescription(),
              "Codex app-serverが model/list に時間内に応答しませんでした。");
    // Compared with the shared constant, not a literal, so this text may change in platformTexts
    // without touching the test.
    EXPECT_EQ(CodexAppServerError::executableNotFound().errorDescription(), platformTexts::codexExecutableNotFound);
    EXPECT_EQ(CodexAppServerError::malformedResponse().errorDescription(), "Codex app-serverから不正な応答が返りました。");
    EXPECT_EQ(CodexAppServerError::turnTimedOut().errorDescription(),
              "Codex app-serverの応答が時間内に完了しませんでした。もう一度お試しください。");
    EXPECT_EQ(CodexAppServerError::signInTimedOut().errorDescription(),
              "OpenAIへのサインインを確認できませんでした。もう一度お試しください。");
    EXPECT_EQ(CodexAppServerError::signInRequired().errorDescription(), platformTexts::codexSignInRequired);
    EXPECT_EQ(CodexAppServerError::signInRequired().code(), 7);

    // Even exit status 0 counts, since the process ending is the failure here, whatever its
    // status.
    EXPECT_TRUE(CodexAppServerError::processExited(0).isTransient());
    EXPECT_TRUE(CodexAppServerError::requestTimedOut("x").isTransient());
    EXPECT_TRUE(CodexAppServerError::rpc("SERVICE UNAVAILABLE").isTransient());
    // For rpc errors the message decides: case is ignored in the line above, and "try again" does
    // not help a message that starts with 401.
    EXPECT_FALSE(CodexAppServerError::rpc("401: try again").isTransient());
    // Not transient, although its own description asks the user to try again; a timed-out request
    // is treated differently from a timed-out turn.
    EXPECT_FALSE(CodexAppServerError::turnTimedOut().isTransient());
    EXPECT_FALSE(CodexAppServerError::malformedResponse().isTransient());
}

TEST(TransientErrorText, PhraseTest) {
    EXPECT_TRUE(transientErrorMessageMatches("status 1500"));
    EXPECT_TRUE(transientErrorMessageMatches("Rate Limit reached"));
    // Contains "try again" too, yet the text as a whole is refused, so that phrase alone does not
    // settle the answer.
    EXPECT_FALSE(transientErrorMessageMatches("invalid_request: schema mismatch, try again"));
    EXPECT_FALSE(transientErrorMessageMatches("no such file"));
}

TEST(AuthenticationError, Descriptions) {
    EXPECT_EQ(AuthenticationError::missingFirebaseConfiguration().errorDescription(), "現在、ログイン機能を利用できません。");
    EXPECT_EQ(AuthenticationError::signInRequired().errorDescription(), "Tomeletへのログインが必要です。");
    EXPECT_EQ(AuthenticationError::missingIDToken().errorDescription(),
              "ログインの有効期限が切れました。もう一度ログインしてください。");
    EXPECT_EQ(AuthenticationError::missingIDToken().code(), 2);
    EXPECT_EQ(AuthenticationError::missingIDToken().domain(), "Tomelet.AuthenticationError");
}

TEST(ProviderErrors, EnglishDescriptions) {
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    // The texts must be built while English is active, so they are stored here and compared after
    // the language is restored.
    auto http = LLMProviderError::httpFailure("Claude", 500, "oops").errorDescription();
    auto exited = CodexAppServerError::processExited(3).errorDescription();
    auto auth = AuthenticationError::signInRequired().errorDescription();
    // Restored before any comparison, so later tests in the same process find Japanese again.
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(http, "Claude returned an error (status 500): oops");
    EXPECT_EQ(exited, "The Codex app-server exited (status 3).");
    EXPECT_EQ(auth, "You need to sign in to Tomelet.");
}

} // namespace
} // namespace tomelet
