// The interface texts whose original wording names the desktop platform the
// system was first designed for ("Mac", "⌘", "Finder", "Keychain", its
// package manager): here they name what a Linux user has. Every such
// adaptation is listed in this one place so it can be reviewed together.
#pragma once

namespace tomelet::platformTexts {

// Originally "Mac上のDocling処理に失敗しました: %@".
inline constexpr const char* localDoclingFailed = "このコンピュータ上のDocling処理に失敗しました: %@";
// Originally "Mac上のDoclingランタイムを起動できませんでした。…".
inline constexpr const char* localDoclingRuntimeUnavailable =
    "このコンピュータ上のDoclingランタイムを起動できませんでした。配布版はTomeletを再インストールし、開発版はuvの設定を確認してください。";
// Originally "Apple Vision OCR・MPS・%lldスレッドでDocling構造解析を実行しています": here the
// script recognises text with Tesseract and runs on the CPU.
inline constexpr const char* doclingConversionProgress = "Tesseract OCR・CPU・%lldスレッドでDocling構造解析を実行しています";

// Originally "APIキーを安全に保存・取得できませんでした（Keychain status %lld）。": the
// API keys live in the key ring (Secret Service) here.
inline constexpr const char* keychainFailure = "APIキーを安全に保存・取得できませんでした（キーリング status %lld）。";
// Originally "このMacにCodexが見つかりません。ターミナルで「brew install codex」を実行するか、
// ChatGPTアプリをインストールしてから、…": Codex for Linux comes from npm (there is
// no Debian package and no desktop app carrying it).
inline constexpr const char* codexExecutableNotFound =
    "このコンピュータにCodexが見つかりません。ターミナルで「npm install -g @openai/codex」を実行してから、もう一度お試しください。Codexを使わない場合は、設定で解析に使うAIをClaudeかOllamaに切り替えてください。";
// Originally "PDFを追加する前に、Tomeletの設定（⌘,）で…".
inline constexpr const char* codexSignInRequired =
    "PDFを追加する前に、Tomeletの設定（Ctrl+,）でOpenAIへサインインしてください。ChatGPTアカウントがない場合は、解析に使うAIをClaudeかOllamaに切り替えられます。";
// Originally "このMacで書籍を解析できませんでした。Tomeletを再起動して、もう一度お試しください。"
// (the user-facing text of a failed local Docling run).
inline constexpr const char* localAnalysisFailedMessage =
    "このコンピュータで書籍を解析できませんでした。Tomeletを再起動して、もう一度お試しください。";
// Originally "Ollama（このMacのモデル）".
inline constexpr const char* ollamaProviderName = "Ollama（このコンピュータのモデル）";
// Originally "ChatGPTアカウントと、このMacにインストールしたCodexを使います。".
inline constexpr const char* codexProviderSummary = "ChatGPTアカウントと、このコンピュータにインストールしたCodexを使います。";
// Originally "…既定の接続先はこのMacで、文章と画像をMacの外へ送りません。".
inline constexpr const char* ollamaProviderSummary =
    "Ollamaのモデルを使います。既定の接続先はこのコンピュータで、文章と画像をこのコンピュータの外へ送りません。";

} // namespace tomelet::platformTexts
