// The HTTP session a Claude or Ollama provider sends on: a fresh one for each
// provider built, an idle time-out per call and a limit on every transfer.
#pragma once

#include "platform/http/http_client.h"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet::llm {

class ProviderHTTPSession {
public:
    struct Configuration {
        // The longest silence of one call. A model answering without
        // streaming says nothing until it is done, so completions wait this
        // long rather than the shorter time-out of quick calls.
        double requestTimeoutSeconds = 900;
        // The limit of one whole transfer, waiting for the answer included.
        double resourceTimeoutSeconds = 900;
        // The shared client when null.
        http::HttpClient* client = nullptr;
    };

    explicit ProviderHTTPSession(Configuration configuration);
    // No cookies, cache or credentials are kept; 900 s idle and 900 s whole.
    static std::shared_ptr<ProviderHTTPSession> makeEphemeral(http::HttpClient* client = nullptr);

    const Configuration& configuration() const { return configuration_; }

    // Sends with the request's own idle time-out, never longer than the
    // session's, within the session's whole-transfer limit. Transport
    // failures are URLErrors.
    http::Response send(http::Request request, std::stop_token stop) const;

private:
    Configuration configuration_;
};

// The idle time-out of quick calls (model lists, capability questions).
inline constexpr double kProviderQuickCallTimeoutSeconds = 60;

// How much of a reply that isn't JSON a failure quotes.
inline constexpr std::size_t kAnsweredSummaryCharacters = 80;

// Sends and gives the body of a 2xx reply. A reply that is plainly not JSON
// (neither its type nor its first character say so) becomes
// LLMProviderError.nonJSONResponse with its type and first words; any other
// status becomes
// LLMProviderError.httpFailure(provider, status, the body as
// UTF-8 text, redacted and cut).
std::string sendProviderRequest(const ProviderHTTPSession& session, http::Request request,
                                const std::string& provider, std::stop_token stop);

// Each file's bytes in standard padded base64, in order, for image blocks;
// a file that can't be read ends it with its FileError.
std::vector<std::string> base64OfFiles(const std::vector<std::filesystem::path>& paths);

} // namespace tomelet::llm
