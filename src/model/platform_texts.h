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

// The settings window. Originally "「システムに従う」を選ぶと、macOSの「言語と地域」の順に従います。":
// here the language comes from the desktop's locale.
inline constexpr const char* appLanguageFooter = "「システムに従う」を選ぶと、システムの言語設定に従います。";
// Originally "…APIキーはこのMacのKeychainにだけ保存します。".
inline constexpr const char* claudePrivacyNote =
    "解析時に必要な文章と画像がAnthropicへ送信されます。APIキーはこのコンピュータのキーリングにだけ保存します。";
// Originally "…既定の接続先はこのMacです。".
inline constexpr const char* ollamaPrivacyNote =
    "解析時に必要な文章と画像は、接続先のOllamaだけに送信されます。既定の接続先はこのコンピュータです。";

// The agent command line's usage text names the programs and folders of
// this system: the window app's import argument in place of a separate
// import command, Tesseract in place of the platform's OCR, this computer's
// pipeline, and the data folder where the embedding model is downloaded.
// Every command line there also names the program as it is installed
// ("tomelet --agent-cli", not "Tomelet --agent-cli").
// Originally "  tomelet import <book.pdf>".
inline constexpr const char* agentUsageImportLine = "  tomelet --import-path <book.pdf>";
// Originally "books regenerate runs the full Mac pipeline (Docling, bibliographic metadata,".
inline constexpr const char* agentUsageRegeneratePipelineLine = "books regenerate runs this computer's full pipeline (Docling, bibliographic metadata,";
// Originally "Apple OCR, bibliographic metadata, Codex page layout, structure, figure crop".
inline constexpr const char* agentUsageDryRunOCRLine = "Tesseract OCR, bibliographic metadata, Codex page layout, structure, figure crop";
// Originally "books refigure redoes only the figure stage (detection from the stored Apple".
inline constexpr const char* agentUsageRefigureOCRLine1 = "books refigure redoes only the figure stage (detection from the stored Tesseract";
// Originally "books reembed recomputes only the Apple OCR chunk embeddings of the current".
inline constexpr const char* agentUsageReembedOCRLine = "books reembed recomputes only the Tesseract OCR chunk embeddings of the current";
// Originally "downloaded to Application Support on first use. Release builds only.".
inline constexpr const char* agentUsageModelFolderLine = "downloaded to $XDG_DATA_HOME/Tomelet on first use. The embedding program is installed beside tomelet.";

// Originally "ページ画像をMacでWebP化しています" (the page-processing stage's
// progress before the WebP encoding). It keeps "WebP", the word the
// processing queue's progress line is chosen by.
inline constexpr const char* pageWebPEncodingProgress = "ページ画像をこのコンピュータでWebP化しています";

// Originally "本文の組み立て：Codex app-serverで紙面とApple OCRの行からページを組み立てています":
// the page lines come from Tesseract here.
inline constexpr const char* pageLayoutAssemblyProgress =
    "本文の組み立て：Codex app-serverで紙面とTesseractの行からページを組み立てています";

// Originally "DoclingとApple OCRを最大%lldページの動的並列で解析しています" and
// "…で再解析しています": the page text comes from Tesseract here.
inline constexpr const char* importPageConcurrencyProgress =
    "DoclingとTesseract OCRを最大%lldページの動的並列で解析しています";
inline constexpr const char* reprocessPageConcurrencyProgress =
    "DoclingとTesseract OCRを最大%lldページの動的並列で再解析しています";

// Originally "books reembed needs tomelet-mlx-embed, which is bundled only in
// Release builds": here the build and the package both put the embedding
// program beside the application.
inline constexpr const char* reembedNeedsEmbeddingProgram =
    "books reembed needs tomelet-mlx-embed, which is installed beside tomelet";

// Originally "Mac": the name this device gives its reading positions when it
// shares them with the user's other devices. Never the host name, which often
// carries a person's name.
inline constexpr const char* readingDeviceName = "Linux";

// Reader keyboard shortcuts. The original table writes the modifiers as the
// glyphs ⌃⌥⇧⌘ without separators and speaks them as Control, Option, Shift,
// Command. Here Command is Ctrl and Option is Alt, written "Ctrl+", "Alt+",
// "Shift+" in that order ("Ctrl+Alt+T") and spoken "Control", "Alt", "Shift".
// Full screen (originally Control-Command-F) is F11, as on the desktop, which
// keeps Meta for itself. The four Option-Command arrow entries (next and
// previous sentence, ruler to the next and previous line) are Ctrl+Shift+arrow:
// GNOME binds Ctrl+Alt+arrows to switching workspaces.
inline constexpr const char* shortcutControlPrefix = "Ctrl+";
inline constexpr const char* shortcutAltPrefix = "Alt+";
inline constexpr const char* shortcutShiftPrefix = "Shift+";
inline constexpr const char* shortcutControlWord = "Control";
inline constexpr const char* shortcutAltWord = "Alt";
inline constexpr const char* shortcutShiftWord = "Shift";

// The library window. Originally "…解析に使うAIは、設定（⌘,）でOpenAI、Claude、Ollamaから選べます。":
// the settings shortcut here is Ctrl+,.
inline constexpr const char* emptyLibraryDescription =
    "PDFを追加すると、検索や目次に対応した本として読めます。PDFは本棚へドラッグ&ドロップしても追加できます。解析に使うAIは、設定（Ctrl+,）でOpenAI、Claude、Ollamaから選べます。";
// Originally "…本の右クリックメニュー（iPhoneでは長押し）の「コレクション」から入れられます。": no
// phone client reads this library, so the long-press remark goes.
inline constexpr const char* emptyCollectionLine =
    "このコレクションにはまだ本がありません。本の右クリックメニューの「コレクション」から入れられます。";

// Originally "生成・更新はMac版Tomeletから行えます。": shown where the sheet was
// opened without the export queue; the desktop application is what queues them.
inline constexpr const char* exportsFromDesktopApp = "生成・更新はデスクトップ版Tomeletから行えます。";
// The first-run card's last step. Originally "…設定（⌘,）で…Ollama（このMacのモデル）から選べます。":
// the settings shortcut here is Ctrl+, and the models run on this computer.
inline constexpr const char* onboardingImportStep =
    "右上の『PDFを追加』から取り込めます。構造の解析に使うAIは、設定（Ctrl+,）でOpenAI（ChatGPTアカウントとCodex）、Claude（Anthropic APIキー）、Ollama（このコンピュータのモデル）から選べます。";

} // namespace tomelet::platformTexts
