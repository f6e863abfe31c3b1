// The address a crash client reports to ("DSN"):
// scheme://<public key>[:<secret>]@<host>[:<port>]/[<path>/]<project id>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tomelet::crash {

struct CrashDSN {
    std::string publicKey;
    std::string projectId;
    // scheme://host[:port][/path]/api/<project>/envelope/
    std::string envelopeURL;

    // nullopt for anything but an http or https URL with a public key, a
    // host and a numeric project id as its last path component.
    static std::optional<CrashDSN> parse(std::string_view text);
    // The authentication header value for `clientName` ("tomelet/0.1.0").
    std::string authHeader(std::string_view clientName) const;
};

} // namespace tomelet::crash
