/*
 * Turns the AI settings into the values the providers work with, and saves two of them, the
 * provider and the Ollama address. The getters read through AISettingsSources::read, which asks
 * the environment first and the settings store second, and then decide what a missing, empty or
 * unknown value means. Apart from these, inlineAttachments appends files to a prompt as plain
 * text.
 */
#include "llm/structured_completion.h"

#include "model/platform_texts.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

namespace tomelet::llm {

std::vector<BookAnalysisProvider> allBookAnalysisProviders() {
    return {BookAnalysisProvider::codex, BookAnalysisProvider::claude, BookAnalysisProvider::ollama};
}

// saveBookAnalysisProvider stores these strings and currentBookAnalysisProvider compares with
// them, so a name changed here alone would make a saved choice read back as codex.
std::string rawValue(BookAnalysisProvider p) {
    switch (p) {
    case BookAnalysisProvider::codex: return "codex";
    case BookAnalysisProvider::claude: return "claude";
    case BookAnalysisProvider::ollama: return "ollama";
    }
    return "codex";
}

std::string displayName(BookAnalysisProvider p) {
    switch (p) {
    case BookAnalysisProvider::codex: return localized("OpenAI（ChatGPTアカウント）");
    case BookAnalysisProvider::claude: return localized("Claude（Anthropic APIキー）");
    case BookAnalysisProvider::ollama: return localized(platformTexts::ollamaProviderName);
    }
    return {};
}

std::string summary(BookAnalysisProvider p) {
    switch (p) {
    case BookAnalysisProvider::codex: return localized(platformTexts::codexProviderSummary);
    case BookAnalysisProvider::claude:
        return localized("Anthropic Consoleで発行したAPIキーを使います。利用料はAPIキーの組織に請求されます。");
    case BookAnalysisProvider::ollama: return localized(platformTexts::ollamaProviderSummary);
    }
    return {};
}

// A value from the environment hides the stored one unchecked: with TOMELET_LLM_PROVIDER set to an
// unknown name the provider is codex, even when claude is stored. With null settings the
// environment is the only source.
std::optional<std::string> AISettingsSources::read(std::string_view variable, const std::string& key) const {
    if (auto v = environment.get(variable)) return v;
    if (settings) return settings->string(key);
    return std::nullopt;
}

BookAnalysisProvider currentBookAnalysisProvider(const AISettingsSources& sources) {
    auto raw = sources.read("TOMELET_LLM_PROVIDER", settingsKeys::provider);
    if (raw == "claude") return BookAnalysisProvider::claude;
    if (raw == "ollama") return BookAnalysisProvider::ollama;
    return BookAnalysisProvider::codex;
}

void saveBookAnalysisProvider(BookAnalysisProvider provider, Settings& settings) {
    settings.set(settingsKeys::provider, rawValue(provider));
}

std::string selectedClaudeModel(const AISettingsSources& sources) {
    auto v = sources.read("TOMELET_CLAUDE_MODEL", settingsKeys::claudeModel);
    if (!v || v->empty()) return kDefaultClaudeModel;
    return *v;
}

// An empty name counts as no choice. Unlike for Claude there is no default model, so the caller
// has to handle the missing value.
std::optional<std::string> selectedOllamaModel(const AISettingsSources& sources) {
    auto v = sources.read("TOMELET_OLLAMA_MODEL", settingsKeys::ollamaModel);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

namespace {
// A usable absolute http(s)-style address: a scheme, "://", a host, and no
// blanks anywhere.
bool parsesAsURL(const std::string& s) {
    if (s.empty()) return false;
    // Taken as unsigned, the bytes of non-ASCII characters are 0x80 or more and pass; as signed
    // chars they could be negative and would count as blanks.
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    auto colon = s.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = s[i];
        bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                  (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return colon + 3 < s.size();
}
} // namespace

std::string ollamaBaseURL(const AISettingsSources& sources) {
    auto v = sources.read("TOMELET_OLLAMA_BASE_URL", settingsKeys::ollamaBaseURL);
    if (!v || !parsesAsURL(*v)) return kDefaultOllamaBaseURL;
    return *v;
}

// Handed on as found: an empty string is not turned into a missing value here, as it is for the
// Ollama model.
std::optional<std::string> selectedOpenAIModel(const AISettingsSources& sources) {
    return sources.read("TOMELET_OPENAI_MODEL", settingsKeys::openAIModel);
}

std::optional<std::string> selectedOpenAIReasoningEffort(const AISettingsSources& sources) {
    return sources.read("TOMELET_OPENAI_REASONING_EFFORT", settingsKeys::openAIReasoningEffort);
}

// The text is stored without a check of its form; ollamaBaseURL checks it at each read. Blank
// input removes the key, so that the default address applies again unless the environment names
// one.
void saveOllamaBaseURL(std::string_view text, Settings& settings) {
    auto t = text::trimmed(text);
    if (t.empty()) {
        settings.remove(settingsKeys::ollamaBaseURL);
    } else {
        settings.set(settingsKeys::ollamaBaseURL, t);
    }
}

std::string inlineAttachments(const std::string& prompt, const std::vector<std::filesystem::path>& attachments) {
    if (attachments.empty()) return prompt;
    std::string out = prompt;
    for (const auto& url : attachments) {
        auto content = files::readFile(url);
        // One file that isn't valid UTF-8 fails the whole call, and no partly filled prompt is
        // returned.
        if (!text::isValidUTF8(content)) {
            throw FileError(FileErrorCode::readInapplicableStringEncoding, url.string());
        }
        auto name = url.filename().string();
        out += "\n\n--- ファイル: " + name + " ---\n" + content + "\n--- ファイル終わり: " + name + " ---";
    }
    return out;
}

} // namespace tomelet::llm
