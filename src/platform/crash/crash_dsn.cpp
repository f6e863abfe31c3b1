/*
 * Splits a DSN into key and project id and builds the envelope address from them, rejecting what
 * doesn't fit with nullopt. A DSN with a query or a fragment is refused too.
 */
#include "platform/crash/crash_dsn.h"

#include "platform/http/url.h"

#include <algorithm>

namespace tomelet::crash {

std::optional<CrashDSN> CrashDSN::parse(std::string_view text) {
    auto url = http::URL::parse(text);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return std::nullopt;
    if (url->query || url->fragment) return std::nullopt;
    // Without a colon, find gives npos and the whole user info is the key; a secret after the
    // colon is dropped.
    std::string key = url->userInfo.substr(0, url->userInfo.find(':'));
    if (key.empty()) return std::nullopt;
    std::string path = url->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // With the path "/team/42/", the project is "42" and the prefix "/team", giving
    // "/team/api/42/envelope/".
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string project = path.substr(slash + 1);
    std::string prefix = path.substr(0, slash);
    if (project.empty() || !std::all_of(project.begin(), project.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    CrashDSN dsn;
    dsn.publicKey = key;
    dsn.projectId = project;
    dsn.envelopeURL = url->scheme + "://" + url->authority() + prefix + "/api/" + project + "/envelope/";
    return dsn;
}

std::string CrashDSN::authHeader(std::string_view clientName) const {
    return "Sentry sentry_version=7, sentry_client=" + std::string(clientName) + ", sentry_key=" + publicKey;
}

} // namespace tomelet::crash
