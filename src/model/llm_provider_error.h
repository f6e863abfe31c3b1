// LLMProviderError: the error of the language-model providers (Claude,
// Ollama) and of the key-ring operations, with its Japanese descriptions.
#pragma once

#include "platform/core/error.h"

#include <cstdint>
#include <string>

namespace tomelet {

class LLMProviderError : public Error {
public:
    // In case order: the order gives each case its numeric code.
    enum class Case {
        ollamaModelNotFound = 0,
        httpFailure,
        malformedResponse,
        keychainFailure,
        imageInputUnsupported,
        ollamaModelNotSelected,
        claudeAPIKeyMissing,
        claudeRefused,
        claudeOutputTruncated,
        nonJSONResponse,
    };
    static constexpr const char* kDomain = "Tomelet.LLMProviderError";
    // How much of a failed reply's message the description shows.
    static constexpr std::size_t kMessageCharacters = 200;

    static LLMProviderError ollamaModelNotFound(std::string model);
    static LLMProviderError httpFailure(std::string provider, std::int64_t status, std::string message);
    static LLMProviderError malformedResponse(std::string provider);
    static LLMProviderError keychainFailure(std::int32_t status);
    // The server answered with something else than JSON (a web page, a
    // proxy's error page): `answered` says what, as "text/html: 502 Bad Gateway".
    static LLMProviderError nonJSONResponse(std::string provider, std::int64_t status, std::string answered);
    static LLMProviderError imageInputUnsupported() { return LLMProviderError(Case::imageInputUnsupported); }
    static LLMProviderError ollamaModelNotSelected() { return LLMProviderError(Case::ollamaModelNotSelected); }
    static LLMProviderError claudeAPIKeyMissing() { return LLMProviderError(Case::claudeAPIKeyMissing); }
    static LLMProviderError claudeRefused() { return LLMProviderError(Case::claudeRefused); }
    static LLMProviderError claudeOutputTruncated() { return LLMProviderError(Case::claudeOutputTruncated); }

    Case errorCase() const noexcept { return case_; }
    // The model (ollamaModelNotFound) or the provider (httpFailure,
    // malformedResponse, nonJSONResponse).
    const std::string& name() const noexcept { return name_; }
    // The HTTP status (httpFailure, nonJSONResponse) or the key-ring status (keychainFailure).
    std::int64_t status() const noexcept { return status_; }
    // The reply's message (httpFailure) or what was answered (nonJSONResponse).
    const std::string& message() const noexcept { return message_; }
    // The localized description, shown to users unchanged.
    const std::string& errorDescription() const noexcept { return description(); }
    // The case with its values, for logs: httpFailure(provider: "Claude", status: 500, message: "…").
    std::string caseDescription() const;

    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    explicit LLMProviderError(Case c, std::string name = {}, std::int64_t status = 0, std::string message = {});
    Case case_;
    std::string name_;
    std::int64_t status_;
    std::string message_;
};

// The case name ("httpFailure").
const char* caseName(LLMProviderError::Case c) noexcept;

} // namespace tomelet
