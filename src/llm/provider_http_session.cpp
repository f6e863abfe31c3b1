#include "llm/provider_http_session.h"

#include "model/llm_provider_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/crypto/digest.h"

#include <algorithm>

namespace tomelet::llm {

ProviderHTTPSession::ProviderHTTPSession(Configuration configuration) : configuration_(configuration) {}

std::shared_ptr<ProviderHTTPSession> ProviderHTTPSession::makeEphemeral(http::HttpClient* client) {
    Configuration c;
    c.client = client;
    return std::make_shared<ProviderHTTPSession>(c);
}

http::Response ProviderHTTPSession::send(http::Request request, std::stop_token stop) const {
    auto idle = configuration_.requestTimeoutSeconds;
    if (request.timeoutSeconds <= 0 || (idle > 0 && request.timeoutSeconds > idle)) request.timeoutSeconds = idle;
    request.totalTimeoutSeconds = configuration_.resourceTimeoutSeconds;
    auto& client = configuration_.client ? *configuration_.client : http::HttpClient::shared();
    return client.send(request, stop);
}

std::string sendProviderRequest(const ProviderHTTPSession& session, http::Request request,
                                const std::string& provider, std::stop_token stop) {
    auto response = session.send(std::move(request), stop);
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    throw LLMProviderError::httpFailure(provider, response.status, text::sanitizeUTF8(response.body));
}

std::vector<std::string> base64OfFiles(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& path : paths) {
        auto content = files::readFile(path);
        out.push_back(crypto::base64(crypto::Bytes(content.begin(), content.end())));
    }
    return out;
}

} // namespace tomelet::llm
