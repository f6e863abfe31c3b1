#include "llm/provider_http_session.h"

#include "diagnostics/redaction.h"
#include "llm/transient_retry.h"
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

namespace {

bool startsLikeJSON(std::string_view body) {
    auto first = body.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && body.substr(first, 3) == "\xEF\xBB\xBF") first += 3;
    return first != std::string_view::npos && (body[first] == '{' || body[first] == '[' || body[first] == '"');
}

// Whether a reply is plainly not the JSON every provider answers with: a
// type that names no JSON and a body that doesn't start like it.
bool isPlainlyNotJSON(const http::Response& response) {
    if (response.body.empty() || startsLikeJSON(response.body)) return false;
    auto type = text::lowercased(response.header("Content-Type").value_or(""));
    return type.find("json") == std::string::npos;
}

std::size_t findASCIINoCase(std::string_view text, std::string_view lowerNeedle, std::size_t from = 0) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = from; i + lowerNeedle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lowerNeedle.size() && lower(text[i + k]) == lowerNeedle[k]) ++k;
        if (k == lowerNeedle.size()) return i;
    }
    return std::string_view::npos;
}

// The text of an HTML page's title, or else the first line of the body,
// with markup and runs of blanks removed.
std::string firstWords(std::string_view body) {
    std::string_view source = body.substr(0, 64 * 1024);
    bool title = false;
    if (auto open = findASCIINoCase(source, "<title"); open != std::string_view::npos) {
        if (auto start = source.find('>', open); start != std::string_view::npos) {
            auto end = findASCIINoCase(source, "</title", start);
            source = source.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
            title = true;
        }
    }
    std::string out;
    bool inTag = false;
    for (char c : source) {
        if (c == '<') inTag = true;
        if (!inTag) {
            const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            if (c == '\n' && !title && !out.empty()) break;
            if (!blank) out += c;
            else if (!out.empty() && out.back() != ' ') out += ' ';
        }
        if (c == '>') inTag = false;
        if (out.size() > 400) break;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// "text/html: 502 Bad Gateway", redacted and short.
std::string answeredSummary(const http::Response& response) {
    auto type = text::trimmed(response.header("Content-Type").value_or("no Content-Type"));
    if (auto semicolon = type.find(';'); semicolon != std::string::npos) type = text::trimmed(type.substr(0, semicolon));
    auto words = firstWords(text::sanitizeUTF8(response.body));
    auto summary = words.empty() ? type : type + ": " + words;
    return text::graphemePrefix(redactOutsideText(summary), kAnsweredSummaryCharacters);
}

} // namespace

std::string sendProviderRequest(const ProviderHTTPSession& session, http::Request request,
                                const std::string& provider, std::stop_token stop) {
    // A provider that did not answer one of the run's calls in time is not
    // kept waiting on again for the next.
    throwIfUnansweredBefore(request.url);
    auto response = session.send(std::move(request), stop);
    // A web page (a proxy's error page, a login portal, the wrong address)
    // says nothing a retry or a parser could use: the failure names it.
    if (isPlainlyNotJSON(response)) {
        throw LLMProviderError::nonJSONResponse(provider, response.status, answeredSummary(response));
    }
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    // The body is the server's to write: it may echo the credentials it was sent.
    throw LLMProviderError::httpFailure(provider, response.status, redactOutsideText(response.body));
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
