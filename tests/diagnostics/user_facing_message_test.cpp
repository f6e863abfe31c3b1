#include "diagnostics/user_facing_message.h"

#include "model/authentication_error.h"
#include "model/codex_app_server_error.h"
#include "model/llm_provider_error.h"
#include "model/platform_texts.h"
#include "model/tomelet_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace tomelet {
namespace {

constexpr const char* kFallback = "コレクションを作れませんでした。通信を確かめて、もう一度お試しください。";

TEST(UserFacingMessage, CaseTable) {
    const std::string busy = "処理が混み合っています。少し待ってから、もう一度お試しください。";
    const std::string temporary = "一時的に処理できませんでした。少し待ってから、もう一度お試しください。";
    const std::string network = "通信できませんでした。インターネット接続を確認してください。";
    const std::string openAIBusy =
        "OpenAIが混み合っているため、解析を完了できませんでした。少し待ってから、もう一度お試しください。";
    std::vector<std::pair<std::shared_ptr<const Error>, std::string>> cases{
        {TomeletError::http(401, "secret body").clone(), "ログイン状態を確認して、もう一度お試しください。"},
        {TomeletError::http(403, "").clone(), "ログイン状態を確認して、もう一度お試しください。"},
        {TomeletError::http(404, "").clone(), "対象のデータが見つかりませんでした。本棚を更新してください。"},
        {TomeletError::http(408, "").clone(), busy},
        {TomeletError::http(429, "").clone(), busy},
        {TomeletError::http(409, "").clone(),
         "ほかの端末か処理で本の内容が先に更新されたため、保存できませんでした。最新の内容を読み込み直して、もう一度操作してください。"},
        {TomeletError::http(500, "").clone(), temporary},
        {TomeletError::http(599, "").clone(), temporary},
        {TomeletError::http(402, "").clone(), kFallback},
        {TomeletError::http(410, "").clone(), kFallback},
        {TomeletError::http(600, "").clone(), kFallback},
        {TomeletError::renderFailed(7).clone(), "7ページ目を表示用に準備できませんでした。"},
        {TomeletError::pageLayoutIncomplete(0).clone(), "0ページの本文を組み立てられなかったため、機械的に補いました。"},
        {TomeletError::localDoclingFailed("trace").clone(), platformTexts::localAnalysisFailedMessage},
        // The script refused the file itself: restarting would not help.
        {TomeletError::localDoclingFailed("error: the PDF is damaged or truncated (no readable page): /x.pdf\n").clone(),
         "このPDFの内容を読み取れなかったため、解析できませんでした。ファイルが壊れていないかを確認してください。"},
        {TomeletError::localDoclingRuntimeUnavailable().clone(), platformTexts::localAnalysisFailedMessage},
        {TomeletError::invalidPDF().clone(), "このPDFを開けませんでした。ファイルを確認してください。"},
        {TomeletError::documentConflict().clone(),
         "ほかの端末か処理で本の内容が先に更新されたため、保存できませんでした。最新の内容を読み込み直したので、もう一度操作してください。"},
        {TomeletError::previousStructureReused().clone(),
         "目次と章・節を整理できなかったため、前回の目次と章・節を使いました。後からもう一度実行できます。"},
        {std::make_shared<CancellationError>(), "処理を中止しました。"},
        {LLMProviderError::claudeRefused().clone(), "Claudeがこの書籍の解析を断りました。別のプロバイダで解析し直してください。"},
        {CodexAppServerError::processExited(1).clone(), openAIBusy},
        {CodexAppServerError::requestTimedOut("turn/start").clone(), openAIBusy},
        {CodexAppServerError::rpc("Service Unavailable").clone(), openAIBusy},
        {CodexAppServerError::rpc("401 unauthorized, try again").clone(), kFallback},
        {CodexAppServerError::turnTimedOut().clone(), "解析が時間内に終わらなかったため中断しました。もう一度お試しください。"},
        {CodexAppServerError::executableNotFound().clone(), platformTexts::codexExecutableNotFound},
        {CodexAppServerError::signInRequired().clone(), kFallback},
        {CodexAppServerError::signInTimedOut().clone(), kFallback},
        {CodexAppServerError::malformedResponse().clone(), kFallback},
        {std::make_shared<URLError>(URLErrorCode::timedOut), network},
        // With the address known, a server that stopped answering and a
        // program of this computer that isn't listening are said as such,
        // without the address.
        {std::make_shared<URLError>(URLErrorCode::timedOut, "", "https://api.example.test/books?x=1"),
         "接続先が時間内に応答しなかったため、中断しました。接続先の状態を確認してください。"},
        {std::make_shared<URLError>(URLErrorCode::cannotConnectToHost, "", "http://user:secret@127.0.0.1:11434/api/chat"),
         "この端末の接続先に接続できませんでした。そのプログラムが起動しているかと、設定の接続先を確認してください。"},
        {std::make_shared<URLError>(URLErrorCode::cannotConnectToHost, "", "http://localhost:3000/books"),
         "この端末の接続先に接続できませんでした。そのプログラムが起動しているかと、設定の接続先を確認してください。"},
        {std::make_shared<URLError>(URLErrorCode::cannotConnectToHost, "", "https://api.example.test/books"), network},
        {std::make_shared<URLError>(URLErrorCode::notConnectedToInternet), network},
        {std::make_shared<URLError>(URLErrorCode::cancelled), network},
        // Connected, but the reply was longer than its limit.
        {std::make_shared<URLError>(URLErrorCode::dataLengthExceedsMaximum),
         "受け取ったデータが大きすぎるため、読み込みを中止しました。接続先が正しいかを確認してください。"},
        {FileError::fromErrno(2, "/tmp/x", false).clone(),
         "ファイルを読み書きできませんでした。空き容量とアクセス権を確認してください。"},
        {std::make_shared<PosixError>(2), kFallback},
        {std::make_shared<ForeignError>("std::runtime_error", "boom"), kFallback},
        {AuthenticationError::signInRequired().clone(), kFallback},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(userFacingMessage(*error, kFallback), expected) << error->typeName() << " " << error->code();
    }
}

TEST(UserFacingMessage, AuthenticationVariant) {
    EXPECT_EQ(userFacingAuthMessage(AuthenticationError::missingFirebaseConfiguration()),
              "現在、ログイン機能を利用できません。しばらくしてから、もう一度お試しください。");
    EXPECT_EQ(userFacingAuthMessage(AuthenticationError::signInRequired()), "もう一度ログインしてください。");
    EXPECT_EQ(userFacingAuthMessage(AuthenticationError::missingIDToken()), "もう一度ログインしてください。");
    EXPECT_EQ(userFacingAuthMessage(TomeletError::http(401, "")), "ログイン状態を確認して、もう一度お試しください。");
    EXPECT_EQ(userFacingAuthMessage(PosixError(5)),
              "アカウント操作を完了できませんでした。入力内容を確認して、もう一度お試しください。");
}

} // namespace
} // namespace tomelet
