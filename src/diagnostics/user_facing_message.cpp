#include "diagnostics/user_facing_message.h"

#include "diagnostics/redaction.h"
#include "model/authentication_error.h"
#include "model/codex_app_server_error.h"
#include "model/llm_provider_error.h"
#include "model/platform_texts.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"

#include <optional>
#include <string_view>

namespace tomelet {

namespace {

std::string tomeletMessage(const TomeletError& e, std::string_view fallback) {
    using C = TomeletError::Case;
    switch (e.errorCase()) {
    case C::http: {
        auto status = e.number();
        if (status == 401 || status == 403) return localized("ログイン状態を確認して、もう一度お試しください。");
        if (status == 404) return localized("対象のデータが見つかりませんでした。本棚を更新してください。");
        if (status == 408 || status == 429) return localized("処理が混み合っています。少し待ってから、もう一度お試しください。");
        if (status == 409) {
            return localized("ほかの端末か処理で本の内容が先に更新されたため、保存できませんでした。最新の内容を読み込み直して、もう一度操作してください。");
        }
        if (status >= 500 && status <= 599) return localized("一時的に処理できませんでした。少し待ってから、もう一度お試しください。");
        return std::string(fallback);
    }
    case C::renderFailed: return localizedFormat("%lldページ目を表示用に準備できませんでした。", {e.number()});
    case C::localDoclingFailed:
        // The document script's own refusal of the file ("error: the PDF is
        // damaged…"): restarting would refuse it again.
        if (e.text().starts_with("error: ") || e.text().find("\nerror: ") != std::string::npos)
            return localized("このPDFの内容を読み取れなかったため、解析できませんでした。ファイルが壊れていないかを確認してください。");
        return localized(platformTexts::localAnalysisFailedMessage);
    case C::localDoclingRuntimeUnavailable: return localized(platformTexts::localAnalysisFailedMessage);
    case C::pageLayoutIncomplete:
        return localizedCount("%lldページの本文を組み立てられなかったため、機械的に補いました。", "pages filled in", e.number());
    case C::invalidResponse: return localized("データを正しく受け取れませんでした。もう一度お試しください。");
    case C::invalidPDF:
        switch (e.pdfRefusal()) {
        case TomeletError::PDFRefusal::passwordRequired:
            return localized("このPDFはパスワードで保護されているため開けません。パスワードを外したPDFを取り込んでください。");
        case TomeletError::PDFRefusal::noPages:
            return localized("このPDFにはページがありません。ファイルを確認してください。");
        case TomeletError::PDFRefusal::unreadable: break;
        }
        return localized("このPDFを開けませんでした。ファイルを確認してください。");
    case C::searchablePDFGenerationFailed: return localized("本を開くためのデータを準備できませんでした。");
    case C::invalidDoclingDocument: return localized("書籍データを確認できませんでした。もう一度取り込んでください。");
    case C::invalidBookStructure: return localized("目次と章・節を整理できませんでした。もう一度お試しください。");
    case C::invalidBookMetadata: return localized("タイトルや著者情報を整理できませんでした。もう一度お試しください。");
    case C::invalidFigureDescriptions: return localized("図表を整理できませんでした。もう一度お試しください。");
    case C::invalidBookExport: return localized("書き出しデータを整えられませんでした。もう一度お試しください。");
    case C::previousStructureReused:
        return localized("目次と章・節を整理できなかったため、前回の目次と章・節を使いました。後からもう一度実行できます。");
    case C::documentConflict:
        return localized("ほかの端末か処理で本の内容が先に更新されたため、保存できませんでした。最新の内容を読み込み直したので、もう一度操作してください。");
    }
    return std::string(fallback);
}

// The host of a URL ("127.0.0.1", "localhost"), without the scheme, a user
// name or password, the port or the path; empty when there is none.
std::string hostOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    return std::string(url);
}

// Whether the host is this computer: a model served here that is not
// running is not a matter of the internet connection.
bool isThisComputer(std::string_view host) {
    for (std::string_view name : {"127.", "localhost", "[::1]"}) {
        if (host.substr(0, name.size()) == name) return true;
    }
    return false;
}

// The connection failures said as what they are: a server that stopped
// answering, and a program of this computer that is not listening. (The
// address itself stays in the log: a user-facing text names none.)
std::optional<std::string> connectionMessage(const URLError& e) {
    const std::string host = hostOf(e.url());
    if (host.empty()) return std::nullopt;
    switch (e.urlCode()) {
    case URLErrorCode::timedOut:
        return localized("接続先が時間内に応答しなかったため、中断しました。接続先の状態を確認してください。");
    case URLErrorCode::cannotConnectToHost:
        if (isThisComputer(host)) {
            return localized("この端末の接続先に接続できませんでした。そのプログラムが起動しているかと、設定の接続先を確認してください。");
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

} // namespace

std::string userFacingMessage(const Error& error, std::string_view fallback) {
    // Only the task-cancellation error: a cancelled URL request is a network failure below.
    if (errorAs<CancellationError>(error)) return localized("処理を中止しました。");
    // A provider's description may quote what its server answered.
    if (auto* e = errorAs<LLMProviderError>(error)) return redactOutsideText(e->errorDescription());
    if (auto* e = errorAs<TomeletError>(error)) return tomeletMessage(*e, fallback);
    if (auto* e = errorAs<CodexAppServerError>(error)) {
        switch (e->errorCase()) {
        case CodexAppServerError::Case::turnTimedOut:
            return localized("解析が時間内に終わらなかったため中断しました。もう一度お試しください。");
        case CodexAppServerError::Case::executableNotFound: return e->errorDescription();
        default:
            if (e->isTransient()) {
                return localized("OpenAIが混み合っているため、解析を完了できませんでした。少し待ってから、もう一度お試しください。");
            }
        }
    }
    if (auto* e = errorAs<URLError>(error); e && e->urlCode() == URLErrorCode::dataLengthExceedsMaximum) {
        // The connection worked: the other side sent far more than such a reply holds.
        return localized("受け取ったデータが大きすぎるため、読み込みを中止しました。接続先が正しいかを確認してください。");
    }
    if (auto* e = errorAs<URLError>(error)) {
        if (auto message = connectionMessage(*e)) return *message;
    }
    if (error.domain() == URLError::kDomain) return localized("通信できませんでした。インターネット接続を確認してください。");
    if (error.domain() == FileError::kDomain) {
        return localized("ファイルを読み書きできませんでした。空き容量とアクセス権を確認してください。");
    }
    return std::string(fallback);
}

std::string userFacingAuthMessage(const Error& error) {
    if (auto* e = errorAs<AuthenticationError>(error)) {
        if (e->errorCase() == AuthenticationError::Case::missingFirebaseConfiguration) {
            return localized("現在、ログイン機能を利用できません。しばらくしてから、もう一度お試しください。");
        }
        return localized("もう一度ログインしてください。");
    }
    return userFacingMessage(error,
                             localized("アカウント操作を完了できませんでした。入力内容を確認して、もう一度お試しください。"));
}

} // namespace tomelet
