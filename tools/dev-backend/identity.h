// Accounts of the development backend: the sign-in service's REST endpoints in
// the form its local emulator serves them, and the ID tokens they issue,
// verified on every backend request.
#pragma once

#include "database.h"
#include "router.h"

#include <optional>
#include <string>

namespace devbackend {

class Identity {
public:
    Identity(Database& db, std::string secret, std::string projectID, std::string apiKey);

    // The user an "Authorization: Bearer …" token belongs to; nothing when the
    // token is malformed, forged or expired.
    std::optional<std::string> verify(const std::string& idToken) const;
    void deleteUser(const std::string& uid);

    void addRoutes(Router& router);

private:
    struct Session {
        std::string uid;
        std::string email;
    };
    nlohmann::json issue(const Session& session, bool emulatorForm);
    std::string makeIDToken(const Session& session) const;
    std::string makeRefreshToken(const std::string& uid);
    void requireKey(const Call& call) const;

    Database& db_;
    std::string secret_;
    std::string projectID_;
    std::string apiKey_;
    long long tokenLifetime_ = 3600;
};

} // namespace devbackend
